#pragma once
// The cluster JSON files of a stream: named from a pattern by the cluster ident, each written
// whole under the writer policy, none twice.

#include "VeltraneUtil/Configuration.h"

#include <set>
#include <string>

namespace Veltrane::Jobs {

    /// Files "outname" of one stream for the component who: "%d" (at most once) stands for
    /// the cluster ident and "%%" for "%".
    class ClusterJsonFiles {
      public:
        /// Check the pattern and the target of ident 0 and forget the files written: ValueError
        /// "<who>: "outname" ..." for an empty pattern, another use of "%" or a target the
        /// writer policy refuses.
        void configure(const std::string& who, const std::string& outname);

        /// Write the cluster JSON of the cluster ident (its text and a newline) and return its
        /// path. RuntimeError when this stream wrote the path already (the file is left as
        /// it was); ValueError for text that is not valid UTF-8.
        std::string write(const Configuration& jgraph, int ident);

        size_t written() const { return m_written.size(); }

      private:
        std::string m_who, m_outname;
        std::set<std::string> m_written;
    };

} // namespace Veltrane::Jobs
