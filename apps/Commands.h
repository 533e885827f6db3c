#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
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

    /// Check of an output file option under the writer policy (VeltraneUtil/OutputFile.h): a
    /// target the policy refuses is a usage error, "cannot write PATH: WHY", found before any
    /// work starts. Nothing is created.
    const CLI::Validator& writable_file();

    /// Thrown by a command that has reported its outcome itself and ends with this status.
    struct ExitStatus {
        int code;
    };

    /// Check of an input file option: a file found neither as given nor on the search path
    /// (VELTRANE_PATH, the current directory, the program's data directory) is a usage error
    /// naming every directory searched.
    const CLI::Validator& findable_file();

    /// Run a command's check step, before its job: a toolkit exception it raises becomes a
    /// usage error (exit status 2) with the exception's message, after "OPTION: " when the
    /// option the check is about is given.
    void usage_check(const std::function<void()>& check, const std::string& option = "");

    /// A ValueError "WHAT: the job needs about N GB, more than the M GB this process may use"
    /// when need bytes exceed Heap::usable_memory(); for check steps.
    void check_memory(const std::string& what, uint64_t need);

    /// A message as one line for standard error: the lines of a message of several lines (a
    /// parser's) are all kept, joined.
    std::string one_line_of(std::string text);

    /// Exit status of a usage error (unknown option, value outside its set, missing argument).
    constexpr int k_exit_usage = 2;
    /// Exit status of any other error.
    constexpr int k_exit_error = 1;

} // namespace Veltrane::App
