/*
 * Tests writing files so that a target is replaced as a whole or left alone. Data goes to a
 * temporary file, and commit moves it over the target; destruction without commit, abandon, a
 * failed commit or a signal removes the temporary file instead. The tests run this against many
 * kinds of target, with several writers at once, in a child process that is signalled and with a
 * reader running alongside. TargetArea prepares a target and later reports any difference from the
 * expected outcome as text, so an empty string means that all is as it should be.
 */
#include "OutputTargets.h"
#include "TempFiles.h"
#include "TestHelpers.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/OutputFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

using namespace Veltrane;
using ::testing::HasSubstr;
using TestSupport::message_of;
using TestSupport::TargetArea;
using TestSupport::TargetKind;
using TestSupport::TargetOutcome;
using TestSupport::TempDir;

namespace {

    // A file that cannot be opened reads as an empty string, which the callers below count as
    // wrong content.
    std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    class OutputTargets : public ::testing::TestWithParam<TargetKind> {};

    // Why each refused kind is refused.
    const std::map<std::string, std::string> k_reasons{
        {"dangling symlink", "it is a dangling symlink"},
        {"symlink to directory", "it is a symlink to a directory"},
        {"FIFO", "it is a FIFO"},
        {"device", "it is a character device"},
        {"directory", "it is a directory"},
    };

} // namespace

TEST_P(OutputTargets, WrittenRefusedOrFailedLeavingNothingBehind) {
    const auto& kind = GetParam();
    TargetArea area(kind.name);
    // Some targets cannot be set up on every system, and those are skipped, not failed.
    if (!area.skip_reason().empty()) GTEST_SKIP() << area.skip_reason();
    const std::string content(100000, 'n');
    const std::string path = area.path();
    switch (kind.outcome) {
    case TargetOutcome::written:
        EXPECT_EQ(Output::why_not_target(path), "");
        Output::write_file(path, content);
        break;
    case TargetOutcome::refused: {
        // The reason asked for in advance must be the same one that the write later puts in its
        // error.
        const std::string why = Output::why_not_target(path);
        EXPECT_NE(why, "");
        // Kinds without an entry need some reason, but its wording is not fixed.
        if (k_reasons.count(kind.name)) {
            EXPECT_EQ(why, k_reasons.at(kind.name));
        }
        EXPECT_EQ(message_of<ValueError>([&] { Output::write_file(path, content); }),
                  "cannot write " + path + ": " + why);
        break;
    }
    case TargetOutcome::failed:
        // A refusal by policy is a ValueError, while a failure of the system during the write is a
        // RuntimeError carrying the system's own text.
        EXPECT_EQ(message_of<RuntimeError>([&] { Output::write_file(path, content); }),
                  "cannot write " + path + ": No space left on device");
        break;
    }
    // Runs for all three outcomes and also looks for leftovers beside the target.
    EXPECT_EQ(area.check(kind.outcome, content), "") << kind.name;
}

INSTANTIATE_TEST_SUITE_P(OutputFile, OutputTargets,
                         ::testing::ValuesIn(TestSupport::target_kinds()),
                         [](const auto& info) { return TestSupport::test_name(info.param); });

TEST(OutputFile, UncommittedFileLeavesTheTargetAsItWas) {
    TargetArea area("regular");
    {
        // Leaves scope without a commit, so the destructor has to clean up.
        Output::AtomicFile file(area.path());
        file.write("partial");
        EXPECT_TRUE(std::ifstream(file.temp_path()).good());
        EXPECT_EQ(file.temp_path().rfind('/', 0), 0u); // absolute
    }
    EXPECT_EQ(area.check(TargetOutcome::refused), "");
    Output::AtomicFile file(area.path());
    file.write("partial");
    // Abandoning closes the descriptor and rules out a later commit.
    file.abandon();
    EXPECT_EQ(file.fd(), -1);
    EXPECT_THROW(file.commit(), RuntimeError);
    EXPECT_EQ(area.check(TargetOutcome::refused), "");
}

// A target replaced by something the policy refuses while the file was written is not
// renamed over.
TEST(OutputFile, CommitRefusesATargetThatChanged) {
    TargetArea area("absent");
    Output::AtomicFile file(area.path());
    file.write("new");
    // The target was absent when the writer was opened, so the first check passed. The FIFO
    // appears only now, which means that commit has to check again before it renames.
    ASSERT_EQ(::mkfifo(area.path().c_str(), 0644), 0);
    EXPECT_EQ(message_of<RuntimeError>([&] { file.commit(); }),
              "cannot write " + area.path() + ": it has become a FIFO");
    struct stat st {};
    // Uses lstat to look at the entry itself without following a link.
    ASSERT_EQ(::lstat(area.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The failed commit has already dropped its temporary file, and the path is cleared with it.
    EXPECT_EQ(file.temp_path(), "");
}

// What a signal handler of another program (a job host) does: the temporary files of every
// live writer go, their commits fail and their targets stay as they were.
TEST(OutputFile, RemoveTemporariesRemovesEveryLiveTemporaryFile) {
    TargetArea one("regular"), two("absent"), three("symlink to file");
    std::vector<std::unique_ptr<Output::AtomicFile>> files;
    for (const auto* area : {&one, &two, &three}) {
        files.push_back(std::make_unique<Output::AtomicFile>(area->path()));
        files.back()->write("partial");
    }
    // The writers are still alive here and hold open descriptors, yet their files vanish; each one
    // finds this out at commit.
    Output::remove_temporaries();
    for (auto& file : files) {
        EXPECT_FALSE(std::ifstream(file->temp_path()).good()) << file->temp_path();
        EXPECT_THROW(file->commit(), RuntimeError);
    }
    for (const auto* area : {&one, &two, &three})
        EXPECT_EQ(area->check(TargetOutcome::failed), "");
    // The table has room again.
    Output::write_file(two.path(), "new");
    EXPECT_EQ(two.check(TargetOutcome::written, "new"), "");
}

TEST(OutputFile, TooManyFilesAtOnceAreRefusedNotUnprotected) {
    TempDir dir;
    std::vector<std::unique_ptr<Output::AtomicFile>> files;
    std::string msg;
    // Opens writers until one is refused. The bound of 1000 ends the loop even if no refusal
    // comes, and the empty message then fails the test.
    for (int ind = 0; ind < 1000 && msg.empty(); ++ind) {
        const std::string path = dir.str() + "/f" + std::to_string(ind);
        try {
            files.push_back(std::make_unique<Output::AtomicFile>(path));
        }
        catch (const RuntimeError& err) {
            msg = error_message(err);
        }
    }
    EXPECT_THAT(msg, HasSubstr("files are being written"));
    EXPECT_GE(files.size(), 64u);
    // Dropping one writer frees one place, and that is enough for the next write.
    files.pop_back();
    EXPECT_NO_THROW(Output::write_file(dir.str() + "/again", "x"));
}

struct SignalCase {
    int signal;
    int status;
};

class OutputSignals : public ::testing::TestWithParam<SignalCase> {};

// A signal mid-write: the child has written part of the new file when it is signalled.
TEST_P(OutputSignals, RemoveTheTemporaryFileAndExitWithTheSignalsStatus) {
    TargetArea area("regular");
    // The pipe carries the path of the temporary file from the child to the parent and also tells
    // the parent when to send the signal.
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipefd[0]);
        try {
            // Installed in the child only, so the signal handling of the test process stays as it
            // was.
            Output::install_signal_cleanup();
            Output::AtomicFile file(area.path());
            file.write(std::string(10000, 'p'));
            // The newline marks the end of the path for the parent, which reads byte by byte.
            const std::string temp = file.temp_path() + "\n";
            // Leaves through _exit, so the child does not run the exit handlers copied from the
            // test process.
            if (::write(pipefd[1], temp.data(), temp.size()) < 0) ::_exit(98);
            // Waits for the signal; the loop covers a pause that returns early.
            for (;;)
                ::pause();
        }
        catch (...) {
            ::_exit(99);
        }
    }
    ::close(pipefd[1]);
    std::string temp;
    char ch;
    // Blocks until the child has written its partial data, so the signal cannot come too soon. If
    // the child dies first, the read ends and the path stays empty.
    while (::read(pipefd[0], &ch, 1) == 1 && ch != '\n')
        temp += ch;
    ::close(pipefd[0]);
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(slurp(temp).size(), 10000u);
    ::kill(pid, GetParam().signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The handler must end the process with an exit status. A process killed by the signal itself
    // would not count as exited.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
    EXPECT_FALSE(std::ifstream(temp).good());
    EXPECT_EQ(area.check(TargetOutcome::failed), "");
}

// The statuses follow the shell convention of 128 plus the signal number: 2 for SIGINT gives 130
// and 15 for SIGTERM gives 143.
INSTANTIATE_TEST_SUITE_P(OutputFile, OutputSignals,
                         ::testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}),
                         [](const auto& info) {
                             return info.param.signal == SIGINT ? "SIGINT" : "SIGTERM";
                         });

// A reader polling the target while it is replaced again and again finds it every time,
// always whole: the old content or the new.
TEST(OutputFileThreaded, ReadersSeeTheOldOrTheNewFileNeverAPartialOne) {
    TargetArea area("absent");
    // The two contents differ in both length and letter, so a cut or mixed file equals neither.
    const std::string first(50000, 'a'), second(70000, 'b');
    // The target must exist before the reader starts, since a missing file would count as a bad
    // read.
    Output::write_file(area.path(), first);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        while (!done) {
            const std::string got = slurp(area.path());
            if (got != first && got != second) ++bad;
            ++reads;
        }
    });
    // Even rounds write the second content and odd rounds the first, so each write changes the
    // file.
    for (int round = 0; round < 40; ++round)
        Output::write_file(area.path(), round % 2 ? first : second);
    // Must be set before the join, or the reader would loop forever.
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}
