// WireSchemaFile: the wire-schema service over a wire geometry file.
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IWireSchema.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/WireSchema.h"

namespace Veltrane::SigProc {

    /// Holds the store of the wire geometry file named by "filename" (found through
    /// VELTRANE_PATH); the empty store until configured.
    class WireSchemaFile : public IWireSchema, public IConfigurable {
      public:
        Configuration default_configuration() const override {
            Configuration cfg;
            cfg["filename"] = "";
            return cfg;
        }

        void configure(const Configuration& cfg) override {
            const std::string fname = get<std::string>(cfg, "filename", "");
            if (fname.empty()) {
                raise<ValueError>("WireSchemaFile: no wire geometry \"filename\" given");
            }
            m_store = WireSchema::load(fname);
        }

        const WireSchema::Store& store() const override { return m_store; }

      private:
        WireSchema::Store m_store;
    };

} // namespace Veltrane::SigProc

VELTRANE_FACTORY(WireSchemaFile, Veltrane::SigProc::WireSchemaFile, Veltrane::IWireSchema,
                 Veltrane::IConfigurable)
