// veltrane-aux: command-line jobs over the auxiliary library.
#include "Commands.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/PluginManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <unistd.h>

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

    namespace {
        /// Empty if the file can be written (existing and writable, or creatable in an existing
        /// writable directory), else why not.
        std::string why_not_writable(const std::string& path) {
            namespace fs = std::filesystem;
            std::error_code ec;
            const fs::path file{path};
            if (path.empty()) return "empty file name";
            const auto st = fs::status(file, ec);
            if (fs::exists(st)) {
                if (fs::is_directory(st)) return "\"" + path + "\" is a directory";
                if (::access(path.c_str(), W_OK) != 0)
                    return "cannot write \"" + path + "\": " + std::strerror(errno);
                return "";
            }
            fs::path dir = file.parent_path();
            if (dir.empty()) dir = ".";
            if (!fs::is_directory(dir, ec)) return "no directory \"" + dir.string() + "\"";
            if (::access(dir.c_str(), W_OK | X_OK) != 0)
                return "cannot create \"" + path + "\": " + std::strerror(errno);
            return "";
        }

        /// One line for standard error.
        std::string one_line(std::string text) {
            std::replace(text.begin(), text.end(), '\n', ' ');
            return text;
        }
    } // namespace

    const CLI::Validator& writable_file() {
        static const CLI::Validator check{why_not_writable, "FILE", "writable file"};
        return check;
    }

} // namespace Veltrane::App

int main(int argc, char** argv) {
    using namespace Veltrane::App;
    CLI::App app{"veltrane-aux: jobs over the Veltrane auxiliary plug-in"};
    app.set_version_flag("--version", "veltrane-aux " VELTRANE_VERSION);
    app.require_subcommand(1);
    for (auto& install : commands()) {
        install(app);
    }
    try {
        app.parse(argc, argv);
    }
    catch (const ExitStatus& status) {
        return status.code;
    }
    catch (const CLI::Success& done) {
        return app.exit(done); // --help, --version
    }
    catch (const CLI::RuntimeError& err) {
        std::cerr << "veltrane-aux: " << one_line(err.what()) << std::endl;
        return k_exit_error;
    }
    catch (const CLI::ParseError& err) {
        std::cerr << "veltrane-aux: " << one_line(err.what()) << " (see --help)" << std::endl;
        return k_exit_usage;
    }
    catch (const std::exception& err) {
        std::cerr << "veltrane-aux: " << one_line(Veltrane::error_message(err)) << std::endl;
        return k_exit_error;
    }
    return 0;
}
