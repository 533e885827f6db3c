#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIO/TensorFile.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ITensorSetSink.h"

#include <memory>
#include <string>

namespace Veltrane::IO {

    /// Sink that writes every tensor set it receives to one tensor file ("outname"; members
    /// deflated when "compress" is true, at "level" 1 (fastest, the default) to 12 (smallest)).
    /// The file is opened by configure() and written at the end of stream (a null set); sets
    /// after that raise RuntimeError. Configured again, the sink first writes the file of the
    /// sets it has (a file still without sets is dropped) and then opens the new one; a refused
    /// "outname" raises ValueError and leaves the open file as it was.
    class TensorFileSink : public Aux::Logger, public ITensorSetSink, public IConfigurable {
      public:
        TensorFileSink();
        virtual ~TensorFileSink();

        bool operator()(const ITensorSet::pointer& in) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        std::string m_outname{"tensorsets.zip"};
        bool m_compress{false};
        int m_level{TensorFile::default_level};
        std::unique_ptr<TensorFile::Writer> m_writer;
        size_t m_count{0};
    };

} // namespace Veltrane::IO
