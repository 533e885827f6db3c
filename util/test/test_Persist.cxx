/*
 * Checks how Persist turns a file name into a path and the file into a Configuration. Tests write
 * small files into temporary directories, two of which the fixture puts on VELTRANE_PATH; a
 * relative name is then looked up in those two, the current directory and the data directory, in
 * that order. The variable and the current directory belong to the whole process, so tests change
 * them through scoped objects. For a name that can't be found, resolve returns an empty string
 * while load raises.
 */
#include "TempFiles.h"
#include "TestHelpers.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Installation.h"
#include "VeltraneUtil/Persist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

using namespace Veltrane;
using TestFiles::ScopedCwd;
using TestFiles::ScopedEnv;
using TestFiles::TempDir;
using ::testing::HasSubstr;
using Veltrane::Testing::message_of;

namespace {

    std::string cwd() { return std::filesystem::current_path().string(); }

    // The library runs from the build tree: its data directory is the source tree's.
    std::string data_dir() { return std::string(VELTRANE_SOURCE_DIR) + "/data"; }

    // Two search directories, first and second on VELTRANE_PATH.
    class PersistTest : public ::testing::Test {
      protected:
        TempDir first, second;
        // Must stay below the two directories: members are constructed in declaration order, and
        // this value is built from both paths.
        ScopedEnv env{"VELTRANE_PATH", first.str() + ":" + second.str()};
    };

} // namespace

TEST_F(PersistTest, LoadsJsonByAbsolutePath) {
    const auto path = first.write("a.json", R"({"a": [1, 2.5, "x"], "b": {"c": null}})");
    EXPECT_EQ(Persist::load(path),
              Testing::parse_json(R"({"a": [1, 2.5, "x"], "b": {"c": null}})"));
}

TEST_F(PersistTest, RelativeNameFoundInFirstDirectoryThatHoldsIt) {
    first.write("both.json", "1");
    second.write("both.json", "2");
    second.write("sub/only.json", "3");
    // The two files named both.json differ in content, so the value 1 shows that the first
    // directory won.
    EXPECT_EQ(Persist::load("both.json"), Configuration(1));
    EXPECT_EQ(Persist::load("sub/only.json"), Configuration(3));
    EXPECT_EQ(Persist::resolve("both.json"), (first.path() / "both.json").string());
    EXPECT_EQ(Persist::resolve("sub/only.json"), (second.path() / "sub/only.json").string());
}

TEST_F(PersistTest, CurrentDirectoryIsSearchedLast) {
    TempDir here;
    here.write("here.json", R"(["cwd"])");
    first.write("over.json", R"(["path"])");
    here.write("over.json", R"(["cwd"])");
    ScopedCwd chdir(here.path());
    EXPECT_EQ(Persist::load("here.json"), Testing::parse_json(R"(["cwd"])"));
    EXPECT_EQ(Persist::load("over.json"), Testing::parse_json(R"(["path"])"));
    {
        // Without the variable, neither fixture directory is searched, so the same name now
        // reaches the copy in the current directory.
        ScopedEnv unset("VELTRANE_PATH", std::nullopt);
        EXPECT_EQ(Persist::load("over.json"), Testing::parse_json(R"(["cwd"])"));
        EXPECT_EQ(Persist::search_path(), (std::vector<std::string>{cwd(), data_dir()}));
    }
}

// With no environment, a file of the toolkit's own data is found from any directory.
TEST_F(PersistTest, OwnDataDirectoryIsSearchedLast) {
    ScopedEnv unset("VELTRANE_PATH", std::nullopt);
    TempDir elsewhere;
    ScopedCwd chdir(elsewhere.path());
    EXPECT_EQ(Installation::data_directory(), data_dir());
    EXPECT_EQ(Installation::jobs_directory(), std::string(VELTRANE_SOURCE_DIR) + "/jobs");
    EXPECT_EQ(Persist::resolve("detectors.jsonnet"), data_dir() + "/detectors.jsonnet");
    EXPECT_TRUE(Persist::load("detectors.jsonnet").isMember("toy-small"));
    // The current directory comes before the data directory, so this file hides the toolkit's own
    // one of the same name.
    elsewhere.write("detectors.jsonnet", "{}");
    EXPECT_EQ(Persist::load("detectors.jsonnet"), Configuration(Json::objectValue));
}

TEST_F(PersistTest, EmptyPathEntriesAreSkipped) {
    // Splitting at the colons gives two empty entries, the second directory and one more empty
    // entry; just the directory remains.
    ScopedEnv env2("VELTRANE_PATH", "::" + second.str() + ":");
    EXPECT_EQ(Persist::search_path(), (std::vector<std::string>{second.str(), cwd(), data_dir()}));
}

TEST_F(PersistTest, JsonnetGetsExternalVariablesCodeAndImportPaths) {
    // The helper and the file importing it are in different directories, so the import has to go
    // through the search path.
    second.write("lib/helper.libsonnet", "{ k: 'imported' }");
    first.write("cfg.jsonnet", R"(
        local h = import "lib/helper.libsonnet";
        { v: std.extVar("name"), c: std.extVar("code") + 1, imp: h.k })");
    // The code variable is evaluated before use: [41][0] is 41, and adding 1 gives 42. Passed as
    // plain text, it would be joined with the 1 into a string.
    const auto got = Persist::load("cfg.jsonnet", {{"name", "value"}}, {{"code", "[41][0]"}});
    EXPECT_EQ(got, Testing::parse_json(R"({"v": "value", "c": 42, "imp": "imported"})"));
    EXPECT_EQ(Persist::load("lib/helper.libsonnet"), Testing::parse_json(R"({"k": "imported"})"));
}

TEST_F(PersistTest, MissingRelativeFileNamesItAndTheSearchPath) {
    // The message lists the directories in search order, so changing that order or the wording
    // breaks this exact comparison.
    const auto msg = message_of<RuntimeError>([] { Persist::load("nope.json"); });
    EXPECT_EQ(msg, "Persist::load: no file \"nope.json\" in any of the directories searched (" +
                       first.str() + ", " + second.str() + ", " + cwd() + ", " + data_dir() +
                       "; VELTRANE_PATH adds directories)");
    EXPECT_EQ(Persist::resolve("nope.json"), "");
}

TEST_F(PersistTest, MissingAbsoluteFileNamesIt) {
    const auto path = (first.path() / "gone.json").string();
    // An absolute path is not searched for, so the message names no directories.
    EXPECT_EQ(message_of<RuntimeError>([&] { Persist::load(path); }),
              "Persist::load: no such file \"" + path + "\"");
    EXPECT_EQ(Persist::resolve(path), "");
}

TEST_F(PersistTest, EmptyFileNameIsRejected) {
    EXPECT_EQ(message_of<ValueError>([] { Persist::load(""); }), "Persist::load: empty file name");
    EXPECT_EQ(Persist::resolve(""), "");
}

TEST_F(PersistTest, DirectoryIsNotAFile) {
    // The name exists on the search path, but a match has to be a file.
    std::filesystem::create_directories(first.path() / "dir.json");
    EXPECT_EQ(Persist::resolve("dir.json"), "");
}

// The kind is the phrase the error message has between "failed to" and the quoted path.
struct BadFile {
    std::string name, text, kind;
};

// Lets the test framework print a failing parameter by its file name.
std::ostream& operator<<(std::ostream& os, const BadFile& bad) { return os << bad.name; }

class PersistBadFile : public PersistTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(PersistBadFile, RaisesValueErrorNamingTheFile) {
    const auto& bad = GetParam();
    const auto path = first.write(bad.name, bad.text);
    const auto msg = message_of<ValueError>([&] { Persist::load(bad.name); });
    // Just the start is compared, because the parser's own text follows the colon.
    EXPECT_THAT(msg, HasSubstr("Persist::load: failed to " + bad.kind + " \"" + path + "\": "));
}

// The extension decides which phrase is expected. Jsonnet that parses but fails while running, as
// with error or an undefined external variable, is reported like a syntax error. The 5000 open
// brackets must end in an exception, not in exhausted stack.
INSTANTIATE_TEST_SUITE_P(
    Files, PersistBadFile,
    ::testing::Values(BadFile{"open.json", "{\"a\": 1", "parse JSON file"},
                      BadFile{"empty.json", "", "parse JSON file"},
                      BadFile{"trailing.json", "[1, 2] [3]", "parse JSON file"},
                      BadFile{"text.json", "not json", "parse JSON file"},
                      BadFile{"deep.json", std::string(5000, '['), "parse JSON file"},
                      BadFile{"syntax.jsonnet", "{ a: }", "evaluate Jsonnet file"},
                      BadFile{"error.jsonnet", "error 'boom'", "evaluate Jsonnet file"},
                      BadFile{"novar.jsonnet", "std.extVar('missing')", "evaluate Jsonnet file"}));
