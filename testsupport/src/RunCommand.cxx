/*
 * Runs a shell command and returns its exit status, its standard output and, on request, its error
 * output. Only one stream comes through the pipe, so the error output takes a detour through a
 * temporary file, or goes to the null device.
 */
#include "RunCommand.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace Veltrane::TestSupport {

    CommandResult run_command(const std::string& command, bool capture_err) {
        // Process id and counter together keep concurrent calls from sharing an error file.
        static std::atomic<int> count{0};
        const std::string errfile = capture_err
                                        ? (std::filesystem::temp_directory_path() /
                                           ("veltrane-stderr-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(++count)))
                                              .string()
                                        : std::string("/dev/null");
        FILE* pipe = ::popen((command + " 2>" + errfile).c_str(), "r");
        if (!pipe) return {-1, "", ""};
        CommandResult res{-1, "", ""};
        std::array<char, 4096> buf;
        size_t got;
        // Reading to the end before pclose keeps the command from stalling on a full pipe.
        while ((got = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
            res.out.append(buf.data(), got);
        const int status = ::pclose(pipe);
        res.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (capture_err) {
            std::ifstream in(errfile);
            std::stringstream err;
            err << in.rdbuf();
            res.err = err.str();
            std::remove(errfile.c_str());
        }
        return res;
    }

} // namespace Veltrane::TestSupport
