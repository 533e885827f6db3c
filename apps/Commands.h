#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace Veltrane::App {

    /// A subcommand adds itself to the program's parser; its callback runs the job.
    using installer_t = std::function<void(CLI::App& app)>;

    /// Subcommands register themselves at load time, one per source file.
    std::vector<installer_t>& commands();

    struct Register {
        explicit Register(installer_t installer) { commands().push_back(std::move(installer)); }
    };

    /// Load the named plug-ins through the plug-in manager, as the host does.
    void load_plugins(const std::vector<std::string>& names);

} // namespace Veltrane::App
