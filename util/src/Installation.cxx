/*
 * Finds the installed directories at run time from the place of the loaded library. Each lookup
 * builds on the one before, from library to share to data and jobs, and an empty string, meaning
 * unknown, is passed down the chain. The first two are worked out once and then kept.
 */
#include "VeltraneUtil/Installation.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace Veltrane::Installation {

    namespace {
        std::string real_path(const std::string& path) {
            char buf[PATH_MAX];
            return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
        }
    } // namespace

    std::string library_directory() {
        static const std::string dir = [] {
            Dl_info info{};
            // Asks the dynamic loader which file holds this very function, so the answer follows
            // the library when it is moved.
            if (!::dladdr(reinterpret_cast<void*>(&library_directory), &info) || !info.dli_fname)
                return std::string();
            const std::string lib = real_path(info.dli_fname);
            return lib.empty() ? lib : fs::path(lib).parent_path().string();
        }();
        return dir;
    }

    std::string share_directory() {
        static const std::string dir = [] {
            const std::string lib = library_directory();
            if (lib.empty()) return lib;
            // A library still in its build directory uses the source tree. Both sides are real
            // paths, so symlinks do not matter; a build directory that does not exist gives an
            // empty string, which cannot match.
            if (lib == real_path(VELTRANE_BUILD_LIBDIR)) return std::string(VELTRANE_SOURCE_TREE);
            return (fs::path(lib) / VELTRANE_SHARE_FROM_LIBDIR).lexically_normal().string();
        }();
        return dir;
    }

    std::string data_directory() {
        const std::string share = share_directory();
        return share.empty() ? share : share + "/data";
    }

    std::string jobs_directory() {
        const std::string share = share_directory();
        return share.empty() ? share : share + "/jobs";
    }

} // namespace Veltrane::Installation
