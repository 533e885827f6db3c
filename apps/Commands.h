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

    /// Restrict an option to a fixed set of values: any other value is a usage error that lists
    /// them (for an option with a delimiter, each value is checked).
    inline CLI::Option* one_of(CLI::Option* opt, std::vector<std::string> values) {
        return opt->check(CLI::IsMember(std::move(values)));
    }

    /// Check of an output file option: a path that cannot be created or written is a usage error,
    /// found before any work starts. Nothing is created.
    const CLI::Validator& writable_file();

    /// Thrown by a command that has reported its outcome itself and ends with this status.
    struct ExitStatus {
        int code;
    };

    /// Exit status of a usage error (unknown option, value outside its set, missing argument).
    constexpr int k_exit_usage = 2;
    /// Exit status of any other error.
    constexpr int k_exit_error = 1;

} // namespace Veltrane::App
