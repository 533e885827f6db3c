// veltrane-aux: command-line jobs over the auxiliary library.
#include "Commands.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Heap.h"
#include "VeltraneUtil/Logging.h"
#include "VeltraneUtil/OutputFile.h"
#include "VeltraneUtil/Persist.h"
#include "VeltraneUtil/PluginManager.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <new>

namespace Veltrane::App {

    // The list is a function-local static, built on the first call, so code that adds installers
    // during static initialization never meets an unconstructed vector. main runs the installers
    // in list order.
    std::vector<installer_t>& commands() {
        static std::vector<installer_t> cmds;
        return cmds;
    }

    // Names are added in the order given; an exception from add leaves the earlier ones added and
    // the rest untried.
    void load_plugins(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            PluginManager::instance().add(name);
        }
    }

    // The space for a break is written only when the next kept character arrives, so a run of
    // breaks gives one space, and breaks at the start or end give none: "a\n\n  b\n" becomes "a
    // b". Blanks before a break stay.
    std::string one_line_of(std::string text) {
        std::string ret;
        bool joined = false; // after a line break: its indentation goes
        for (char ch : text) {
            if (ch == '\n') {
                joined = true;
            }
            else if (!(joined && (ch == ' ' || ch == '\t'))) {
                if (joined && !ret.empty()) ret += ' ';
                joined = false;
                ret += ch;
            }
        }
        return ret;
    }

    namespace {
        // CLI11 reads an empty string from a validator as a pass and other text as the error, so
        // an empty reason goes back without the prefix.
        std::string why_not_writable(const std::string& path) {
            const std::string why = Output::why_not_target(path);
            return why.empty() ? why : "cannot write " + path + ": " + why;
        }

        std::string why_not_findable(const std::string& name) {
            // An empty name skips the lookup and goes straight to the explanation.
            if (!name.empty() && !Persist::resolve(name).empty()) return "";
            return Persist::why_not_found(name);
        }

        /// Bytes of the process's address space and of its data segment, from /proc.
    } // namespace

    const CLI::Validator& writable_file() {
        static const CLI::Validator check{why_not_writable, "FILE", "writable file"};
        return check;
    }

    const CLI::Validator& findable_file() {
        static const CLI::Validator check{why_not_findable, "FILE", "findable file"};
        return check;
    }

    // ValidationError is a ParseError, so a failure of check reaches main's usage handler and ends
    // with k_exit_usage instead of k_exit_error. Exceptions of other types pass through unchanged.
    void usage_check(const std::function<void()>& check, const std::string& option) {
        try {
            check();
        }
        catch (const Exception& err) {
            const std::string msg = one_line_of(error_message(err));
            throw CLI::ValidationError(option.empty() ? msg : option + ": " + msg);
        }
    }

    void check_memory(const std::string& what, uint64_t need) {
        const uint64_t have = Heap::usable_memory();
        // Zero from usable_memory turns the check off; a need equal to the limit passes. GB here
        // is 1e9 bytes, so a need of 12500000000 prints as 12.5.
        if (have && need > have) {
            raise<ValueError>(
                "%s: the job needs about %.1f GB, more than the %.1f GB this process may use", what,
                need / 1e9, have / 1e9);
        }
    }

} // namespace Veltrane::App

namespace {

    using namespace Veltrane::App;

    /// The subcommands, by name.
    std::string subcommand_names(CLI::App& app) {
        std::string ret;
        // With a filter, get_subcommands walks the defined subcommands; without one it returns
        // only those parsed from the command line.
        for (const auto* sub : app.get_subcommands([](CLI::App*) { return true; }))
            ret += (ret.empty() ? "" : ", ") + sub->get_name();
        return ret;
    }

    /// --log-level on the program and on every subcommand.
    void add_log_level(CLI::App& app) {
        static const std::vector<std::string> levels{"trace", "debug", "info",
                                                     "warn",  "error", "off"};
        auto set = [](const std::string& level) { Veltrane::Log::set_level(level); };
        const std::string help = "Log level: trace, debug, info, warn, error or off (default: "
                                 "SPDLOG_LEVEL of the environment, else info)";
        app.add_option_function<std::string>("--log-level", set, help)
            ->check(CLI::IsMember(levels));
        // Only subcommands that already exist get the option, so this has to run after the
        // installers.
        for (auto* sub : app.get_subcommands([](CLI::App*) { return true; })) {
            sub->add_option_function<std::string>("--log-level", set, help)
                ->check(CLI::IsMember(levels));
        }
    }

    /// The message of a parse error; an unknown or missing subcommand lists the subcommands.
    std::string usage_message(CLI::App& app, const CLI::ParseError& err) {
        const std::string what = one_line_of(err.what());
        // Once a subcommand has been matched, the parser's own text is the useful one.
        if (!app.get_subcommands().empty()) return what;
        // This comes before the RequiredError test because an unmatched word also leaves the
        // subcommand missing, and the general message would hide the word. A leftover starting
        // with a dash is an option, not a subcommand name.
        if (!app.remaining().empty() && app.remaining().front().rfind("-", 0) != 0) {
            return "unknown subcommand \"" + app.remaining().front() + "\"; the subcommands are " +
                   subcommand_names(app);
        }
        if (dynamic_cast<const CLI::RequiredError*>(&err)) {
            return "a subcommand is required: " + subcommand_names(app);
        }
        return what;
    }

} // namespace

int main(int argc, char** argv) {
    // Nothing but the return follows a successful app.parse, so jobs run from callbacks inside it
    // and the handlers must be in place earlier.
    Veltrane::Output::install_signal_cleanup();
    CLI::App app{"veltrane-aux: jobs over the Veltrane auxiliary plug-in"};
    app.set_version_flag("--version", "veltrane-aux " VELTRANE_VERSION);
    app.require_subcommand(1);
    for (auto& install : commands()) {
        install(app);
    }
    add_log_level(app);
    try {
        app.parse(argc, argv);
    }
    catch (const ExitStatus& status) {
        // A command can end the program with its own status by throwing ExitStatus; nothing is
        // printed here.
        return status.code;
    }
    catch (const CLI::Success& done) {
        // Success and RuntimeError both derive from ParseError, so their handlers must stay above
        // that one, or --help would be reported as a usage error.
        return app.exit(done); // --help, --version
    }
    catch (const CLI::RuntimeError& err) {
        std::cerr << "veltrane-aux: " << one_line_of(err.what()) << std::endl;
        return k_exit_error;
    }
    catch (const CLI::ParseError& err) {
        std::cerr << "veltrane-aux: " << usage_message(app, err) << " (see --help)" << std::endl;
        return k_exit_usage;
    }
    catch (const std::bad_alloc&) {
        // bad_alloc is also a std::exception, so it is caught first; the fixed text needs no
        // string built while memory is short.
        std::cerr << "veltrane-aux: out of memory" << std::endl;
        return k_exit_error;
    }
    catch (const std::exception& err) {
        std::cerr << "veltrane-aux: " << one_line_of(Veltrane::error_message(err)) << std::endl;
        return k_exit_error;
    }
    return 0;
}
