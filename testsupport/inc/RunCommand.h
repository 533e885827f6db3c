#pragma once
// Running a program of the build, as a user runs it from the shell, for the command-line tests.

#include <string>

namespace Veltrane::TestSupport {

    struct CommandResult {
        int status;      ///< exit status; -1 when the command did not exit normally
        std::string out; ///< standard output
        std::string err; ///< standard error, when captured
    };

    /// Run a shell command line and capture its standard output, and its standard error
    /// with capture_err (otherwise it is discarded).
    CommandResult run_command(const std::string& command, bool capture_err = false);

} // namespace Veltrane::TestSupport
