#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIO/TensorFile.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ITensorSetSource.h"

#include <memory>
#include <string>
#include <vector>

namespace Veltrane::IO {

    /// Source of every tensor set of the tensor files "inputs" (a list of file names, default
    /// none), file by file in list order and each file's sets in file order, then the end of
    /// stream (a null set). configure() checks that every file exists; the files are opened
    /// one at a time when their first set is due and read set by set, so a malformed file is
    /// a run-time ValueError naming the file and the member.
    class TensorFileSource : public Aux::Logger, public ITensorSetSource, public IConfigurable {
      public:
        TensorFileSource();
        virtual ~TensorFileSource();

        bool operator()(output_pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        std::vector<std::string> m_inputs;
        bool m_configured{false}, m_ended{false};
        size_t m_file{0}; // the file being read, m_inputs.size() after the last
        size_t m_pos{0};  // the next set of that file
        std::unique_ptr<TensorFile::Reader> m_reader;
    };

} // namespace Veltrane::IO
