// veltrane-aux: command-line jobs over the auxiliary library.
#include "Commands.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/PluginManager.h"

#include <iostream>

namespace Veltrane::App {

    std::vector<installer_t>& commands() {
        static std::vector<installer_t> cmds;
        return cmds;
    }

    void load_plugins(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            PluginManager::instance().add(name);
        }
    }

} // namespace Veltrane::App

int main(int argc, char** argv) {
    CLI::App app{"veltrane-aux: jobs over the Veltrane auxiliary plug-in"};
    app.require_subcommand(1);
    for (auto& install : Veltrane::App::commands()) {
        install(app);
    }
    try {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& err) {
        return app.exit(err);
    }
    catch (const std::exception& err) {
        std::cerr << "veltrane-aux: " << Veltrane::error_message(err) << std::endl;
        return 1;
    }
    return 0;
}
