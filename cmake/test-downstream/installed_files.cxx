// Run from an empty directory with no VELTRANE_PATH or VELTRANE_PLUGIN_PATH: the installed
// libraries find the installed data, jobs and plug-ins under their prefix.
#include "VeltraneUtil/Installation.h"
#include "VeltraneUtil/Persist.h"
#include "VeltraneUtil/PluginManager.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

using namespace Veltrane;
namespace fs = std::filesystem;

namespace {

    int failures = 0;

    // Prints a mismatch to stderr and carries on, so one run can show several failures. Only main
    // turns the count into an exit status.
    void check(bool ok, const std::string& what) {
        if (ok) return;
        std::cerr << "installed_files: " << what << "\n";
        ++failures;
    }

} // namespace

int main() {
    // The checks below compare plain strings, so the prefix is first made absolute with its
    // symbolic links resolved. canonical throws when the path does not exist.
    const fs::path prefix = fs::canonical(VELTRANE_PREFIX);
    const fs::path share = prefix / "share/veltrane";
    check(Installation::data_directory() == (share / "data").string(),
          "data directory " + Installation::data_directory() + ", not under " + share.string());
    check(Installation::jobs_directory() == (share / "jobs").string(),
          "jobs directory " + Installation::jobs_directory() + ", not under " + share.string());
    check(Persist::resolve("detectors.jsonnet") == (share / "data/detectors.jsonnet").string(),
          "detectors.jsonnet found at \"" + Persist::resolve("detectors.jsonnet") + "\"");
    // A standard exception from these calls becomes one counted failure, and the checks after it
    // in the block are skipped.
    try {
        check(Persist::load("detectors.jsonnet").isMember("toy-small"), "no toy-small detector");
        check(PluginManager::instance().add("VeltraneGen") != nullptr, "no VeltraneGen");
        check(PluginManager::instance().add("VeltraneIO") != nullptr, "no VeltraneIO");
    }
    catch (const std::exception& err) {
        check(false, err.what());
    }
    // The count itself is not returned: POSIX keeps eight bits of an exit status, so 256 failures
    // would read as success.
    if (failures) return EXIT_FAILURE;
    std::cout << "installed_files: ok\n";
    return EXIT_SUCCESS;
}
