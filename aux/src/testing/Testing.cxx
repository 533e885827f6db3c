/*
 * Gives tests ready-made components from the named factory. Where a component needs settings, its
 * defaults plus a few overrides go in through IConfigurable, and the same type and name are then
 * looked up as the interface the caller wants. For anodes the order counts: the wire schema must
 * be configured before its store is read, since the detectors and anode idents found there decide
 * which planes are built.
 */
#include "VeltraneAux/Testing.h"

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IWireSchema.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/String.h"
#include "VeltraneUtil/Testing.h"
#include "VeltraneUtil/WireSchema.h"

Veltrane::IDFT::pointer Veltrane::Testing::get_dft() {
    return Factory::lookup<IDFT>("FftwDFT", "", true, false);
}

Veltrane::IRandom::pointer Veltrane::Testing::get_random(const std::string& name) {
    Testing::load_plugins({"VeltraneGen"});
    // The name serves both as instance name and as generator setting, so two different names
    // configure two separate instances.
    auto icfg = Factory::lookup<IConfigurable>("Random", name, true, false);
    auto cfg = icfg->default_configuration();
    cfg["generator"] = name;
    icfg->configure(cfg);
    return Factory::lookup<IRandom>("Random", name, false, false);
}

Veltrane::IAnodePlane::vector Veltrane::Testing::anodes(std::string detector) {
    Testing::load_plugins({"VeltraneGen", "VeltraneSigProc"});
    const Configuration table = Testing::detectors("detectors.jsonnet");
    const Configuration det = table[detector];
    if (det.isNull()) {
        raise<ValueError>("unknown detector \"%s\"", detector);
    }
    if (!det.isObject()) {
        raise<ValueError>("detector \"%s\" of the detector table is not an object", detector);
    }
    {
        auto icfg = Factory::lookup<IConfigurable>("WireSchemaFile", "", true, false);
        auto cfg = icfg->default_configuration();
        cfg["filename"] = det["wires"];
        icfg->configure(cfg);
    }
    {
        auto icfg = Factory::lookup<IConfigurable>("FieldResponse", "", true, false);
        Configuration fields = det["fields"];
        if (fields.isNull()) {
            raise<ValueError>("unknown fields file for detector \"%s\"", detector);
        }
        // When several field files are listed, only the first is used.
        if (fields.isArray()) {
            fields = fields[0];
        }
        auto cfg = icfg->default_configuration();
        cfg["filename"] = fields;
        icfg->configure(cfg);
    }
    const auto iws = Factory::lookup_tn<IWireSchema>("WireSchemaFile", true, false);
    const WireSchema::Store& store = iws->store();

    IAnodePlane::vector ret;
    for (const auto& detrec : store.detectors()) {
        for (int pos : detrec.anodes) {
            // The detector record holds positions in store.anodes(), not idents; an ident of 3
            // found there yields the instance AnodePlane:3.
            const int ident = store.anodes()[pos].ident;
            const std::string tn = String::format("AnodePlane:%d", ident);
            auto icfg = Factory::lookup_tn<IConfigurable>(tn, true, false);
            auto cfg = icfg->default_configuration();
            cfg["ident"] = ident;
            // Refers to the instance configured above, which was given this detector's wires file.
            cfg["wire_schema"] = "WireSchemaFile";
            cfg["faces"][0]["anode"] = 94.0;
            cfg["faces"][0]["response"] = 94.0;
            cfg["faces"][0]["cathode"] = 2560.4;
            icfg->configure(cfg);
            ret.push_back(Factory::lookup_tn<IAnodePlane>(tn, false, false));
        }
    }
    return ret;
}
