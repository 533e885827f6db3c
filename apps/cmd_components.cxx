// veltrane-aux components: list the registered component classes.
#include "Commands.h"

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

#include <iostream>
#include <memory>

using namespace Veltrane;

namespace {

    struct Options {
        std::vector<std::string> plugins{"VeltraneAux"};
        bool json{false};
    };

    Configuration describe(const std::string& classname, const Factory::ClassEntry& entry) {
        Configuration one;
        one["class"] = classname;
        one["interfaces"] = Json::arrayValue;
        for (const auto& iface : entry.interfaces)
            one["interfaces"].append(iface);
        // An entry without a lookup function is treated like a lookup that finds nothing. Both
        // raise, so one such class ends the whole listing.
        INamedFactory* factory = entry.lookup ? entry.lookup(classname) : nullptr;
        if (!factory) {
            raise<FactoryException>("No factory for class %s", classname);
        }
        // The defaults can be asked only of an object, so one with an empty name is created for
        // that purpose. A class that is not IConfigurable gets no default_configuration key, which
        // the text output tests for.
        auto cfgable = std::dynamic_pointer_cast<IConfigurable>(factory->create(""));
        if (cfgable) {
            one["default_configuration"] = cfgable->default_configuration();
        }
        return one;
    }

    void run(const Options& opts) {
        // The program links VeltraneAux and VeltraneJobs, so their classes are in the
        // catalog: load them as the host does, whichever plug-ins are named.
        App::load_plugins({"VeltraneAux", "VeltraneJobs"});
        App::load_plugins(opts.plugins);
        Configuration all = Json::arrayValue;
        // The whole catalog is described before any output starts, so a class that raises leaves
        // nothing half printed.
        for (const auto& [classname, entry] : Factory::catalog()) {
            all.append(describe(classname, entry));
        }
        if (opts.json) {
            // Comes before the first byte is written, so an exception here leaves no partial
            // document on standard output.
            check_utf8(all, "component list");
            std::cout << dump_json_pretty(all) << std::endl;
            return;
        }
        for (const auto& one : all) {
            std::cout << one["class"].asString() << "\n  interfaces:";
            for (const auto& iface : one["interfaces"])
                std::cout << " " << iface.asString();
            std::cout << "\n";
            if (one.isMember("default_configuration")) {
                std::cout << "  default configuration: " << dump_json(one["default_configuration"])
                          << "\n";
            }
        }
    }

    App::Register reg([](CLI::App& app) {
        auto opts = std::make_shared<Options>();
        auto* sub = app.add_subcommand("components", "List the registered component classes");
        // Values given on the command line replace the default list instead of extending it; run()
        // loads VeltraneAux in either case.
        sub->add_option("--plugin", opts->plugins, "Plug-in to load by name (repeatable)")
            ->capture_default_str();
        sub->add_flag("--json", opts->json, "Print one JSON document");
        sub->callback([opts] { run(*opts); });
    });

} // namespace
