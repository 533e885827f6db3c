// What the program's commands write, and what they leave, through the command line: every
// output under the writer policy, signals mid-write, the log level.
#include "OutputTargets.h"
#include "RunCommand.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using Veltrane::TestSupport::run_command;
using Veltrane::TestSupport::TargetArea;
using Veltrane::TestSupport::TargetKind;
using Veltrane::TestSupport::TargetOutcome;

namespace {

    const std::string k_app = std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane-aux";

    // Each command that writes a file, small; OUT stands for the file.
    const std::vector<std::string> k_writers{
        "noise --channels 4 --ticks 16 --out OUT",
        "noise --channels 4 --ticks 16 --save OUT",
        "cluster --blobs 5 --json OUT",
        "dft-wisdom --sizes 8 --ops fwd1d --out OUT",
    };

    std::string with_path(std::string args, const std::string& path) {
        args.replace(args.find("OUT"), 3, "'" + path + "'");
        return args;
    }

    using WriterCase = std::tuple<std::string, TargetKind>;

    class CliOutputs : public ::testing::TestWithParam<WriterCase> {};

    /// "noise_out_FIFO", "cluster_json_absent", ...: the command, its output option, the kind.
    std::string writer_case_name(const ::testing::TestParamInfo<WriterCase>& info) {
        const std::string& cmd = std::get<0>(info.param);
        const auto opt_end = cmd.rfind(" OUT"), opt_begin = cmd.rfind("--", opt_end) + 2;
        std::string name =
            cmd.substr(0, cmd.find(' ')) + "_" + cmd.substr(opt_begin, opt_end - opt_begin);
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name + "_" + Veltrane::TestSupport::test_name(std::get<1>(info.param));
    }

} // namespace

// Written: status 0. Refused: status 2 before any work, one line naming the path. Failed
// (a full file system): status 1, one line naming the path and the system's reason. The
// target is as it was and no temporary file is left unless written.
TEST_P(CliOutputs, EveryWriterFollowsThePolicy) {
    const auto& [command, kind] = GetParam();
    TargetArea area(kind.name);
    if (!area.skip_reason().empty()) GTEST_SKIP() << area.skip_reason();
    const auto res = run_command(k_app + " " + with_path(command, area.path()), true);
    const int want = kind.outcome == TargetOutcome::written   ? 0
                     : kind.outcome == TargetOutcome::refused ? 2
                                                              : 1;
    EXPECT_EQ(res.status, want) << command << "\n" << res.err;
    // The error is the last line (a failed write may follow progress lines).
    const auto last = res.err.rfind('\n', res.err.size() > 1 ? res.err.size() - 2 : 0);
    const std::string line = res.err.substr(last == std::string::npos ? 0 : last + 1);
    if (kind.outcome == TargetOutcome::refused) {
        EXPECT_EQ(line, res.err);
        EXPECT_NE(line.find("cannot write " + area.path() + ": "), std::string::npos) << line;
    }
    if (kind.outcome == TargetOutcome::failed) {
        EXPECT_NE(line.find("cannot write "), std::string::npos) << line;
        EXPECT_NE(line.find(area.path() + ": "), std::string::npos) << line;
        EXPECT_NE(line.find("No space left on device"), std::string::npos) << line;
    }
    if (kind.outcome != TargetOutcome::written) {
        // A command that runs a job reports a failure of its run as `run` does.
        const std::string job_error =
            "veltrane-aux " + command.substr(0, command.find(' ')) + ": error: ";
        EXPECT_TRUE(line.rfind("veltrane-aux: ", 0) == 0 ||
                    (kind.outcome == TargetOutcome::failed && line.rfind(job_error, 0) == 0))
            << line;
    }
    EXPECT_EQ(area.check(kind.outcome), "") << command;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliOutputs,
    ::testing::Combine(::testing::ValuesIn(k_writers),
                       ::testing::ValuesIn(Veltrane::TestSupport::target_kinds())),
    writer_case_name);

namespace {

    struct SignalCase {
        int signal;
        int status;
    };

    class CliSignals : public ::testing::TestWithParam<SignalCase> {};

} // namespace

// A signal while the tensor file is being written: the temporary file goes, the old file
// stays, the status is the signal's.
TEST_P(CliSignals, MidWriteRemoveTheTemporaryFile) {
    TargetArea area("regular");
    const std::string dir = area.path().substr(0, area.path().rfind('/'));
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string out = area.path();
        ::execl(k_app.c_str(), k_app.c_str(), "noise", "--channels", "1000", "--ticks", "6000",
                "--save", out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The first file made in the directory is the temporary file: the write has begun.
    // (A program that ends without writing is found out by the time limit.)
    alignas(inotify_event) char buf[4096];
    pollfd ready{watch, POLLIN, 0};
    const ssize_t got = ::poll(&ready, 1, 30000) == 1 ? ::read(watch, buf, sizeof(buf)) : -1;
    ::kill(pid, GetParam().signal);
    ::close(watch);
    ASSERT_GT(got, 0);
    const std::string made = reinterpret_cast<inotify_event*>(buf)->name;
    EXPECT_NE(made.find(".tmp"), std::string::npos) << made;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
    EXPECT_EQ(area.check(TargetOutcome::failed), "");
}

INSTANTIATE_TEST_SUITE_P(Cli, CliSignals,
                         ::testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}),
                         [](const auto& info) {
                             return info.param.signal == SIGINT ? "SIGINT" : "SIGTERM";
                         });

namespace {

    struct LevelCase {
        std::string env;    // SPDLOG_LEVEL, or empty
        std::string option; // --log-level, or empty
        bool debug_shown;
    };

    class CliLogLevel : public ::testing::TestWithParam<LevelCase> {};

} // namespace

// --log-level on every command, over SPDLOG_LEVEL; SPDLOG_LEVEL alone still works.
TEST_P(CliLogLevel, OptionOverTheEnvironment) {
    const auto& c = GetParam();
    Veltrane::TestSupport::ScopedEnv env(
        "SPDLOG_LEVEL", c.env.empty() ? std::nullopt : std::optional<std::string>(c.env));
    for (const std::string command : {"components", "detector", "dft-wisdom --sizes 8 --out /"}) {
        const std::string option = c.option.empty() ? "" : " --log-level " + c.option;
        const auto res = run_command(k_app + " " + command + option, true);
        // The plug-in manager says at debug level where it loaded a plug-in from (the
        // command's own; VeltraneIO is made known before the options are read); the wisdom
        // command, refused, loads none.
        if (command.rfind("dft", 0) == 0) {
            EXPECT_EQ(res.status, 2) << res.err;
            continue;
        }
        EXPECT_EQ(res.status, 0) << command << option << "\n" << res.err;
        if (command != "components") continue;
        EXPECT_EQ(res.err.find("loaded plugin \"VeltraneAux\"") != std::string::npos, c.debug_shown)
            << c.env << " " << c.option << "\n"
            << res.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliLogLevel,
                         ::testing::Values(LevelCase{"", "", false}, LevelCase{"debug", "", true},
                                           LevelCase{"", "debug", true},
                                           LevelCase{"debug", "warn", false},
                                           LevelCase{"off", "trace", true}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// Long runs report progress: a line per plan when standard error is not a terminal.
TEST(Cli, DftWisdomReportsEachPlan) {
    Veltrane::TestSupport::TempDir dir;
    const auto res = run_command(
        k_app + " dft-wisdom --sizes 8 --ops fwd1d,inv1d --out " + dir.str() + "/w", true);
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_NE(res.err.find("measuring 6 plans"), std::string::npos) << res.err;
    EXPECT_NE(res.err.find("dft-wisdom: [6/6] inv1d 8 real out of place"), std::string::npos)
        << res.err;
}
