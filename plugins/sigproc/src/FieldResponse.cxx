// FieldResponse: the field-response service over a field response file.
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFieldResponse.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/FieldResponseFile.h"
#include "VeltraneUtil/NamedFactory.h"

namespace Veltrane::SigProc {

    /// Holds the field responses of the file named by "filename" (found through
    /// VELTRANE_PATH); empty until configured.
    class FieldResponse : public IFieldResponse, public IConfigurable {
      public:
        Configuration default_configuration() const override {
            Configuration cfg;
            cfg["filename"] = "";
            return cfg;
        }

        void configure(const Configuration& cfg) override {
            const Configuration jfn = branch(cfg, "filename");
            if (!jfn.isString() || jfn.asString().empty()) {
                raise<ValueError>("FieldResponse: \"filename\" must name a field response file");
            }
            const std::string fname = jfn.asString();
            m_fr = Response::load(fname);
        }

        const Response::FieldResponse& field_response() const override { return m_fr; }

      private:
        Response::FieldResponse m_fr;
    };

} // namespace Veltrane::SigProc

VELTRANE_FACTORY(FieldResponse, Veltrane::SigProc::FieldResponse, Veltrane::IFieldResponse,
                 Veltrane::IConfigurable)
