/*
 * Builds the kinds of place an output file may be asked to go, and judges what a write attempt
 * left there. A TargetArea makes one kind inside its temporary directory and at once records a
 * textual description of it. After the attempt, check() describes the place again, compares the
 * two texts and looks for stray temporary files; an empty result means the outcome was as
 * expected. Kinds that need a mount or a device node may be impossible for the process, and then
 * m_skip holds the reason.
 */
#include "OutputTargets.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Veltrane::TestSupport {

    namespace {

        constexpr const char* k_old = "old content\n";

        /// The process's mounts become its own, once; false when it may not have them.
        bool private_mounts() {
            // The static runs both calls at most once per process. Marking the whole tree private
            // matters because a new namespace can inherit shared propagation, and later mounts
            // would then show up outside the process.
            static const bool ok =
                ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            return ok;
        }

        /// Fill the file system of dir until it has no space left.
        void fill(const std::string& dir) {
            const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) return;
            const std::string block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            // Near the end a whole block may no longer fit, so single bytes use up what is left.
            while (::write(fd, block.data(), 1) > 0) {
            }
            ::close(fd);
        }

        std::string describe(const std::string& path) {
            struct stat st {};
            // lstat looks at the link itself, so a symlink is not mistaken for its target.
            if (::lstat(path.c_str(), &st) != 0) return "absent";
            if (S_ISLNK(st.st_mode)) {
                char buf[4096];
                const ssize_t len = ::readlink(path.c_str(), buf, sizeof(buf));
                // readlink adds no terminating zero, so its length bounds the string; a failure,
                // -1, becomes an empty target.
                const std::string to(buf, size_t(std::max<ssize_t>(len, 0)));
                struct stat fst {};
                // stat follows the link. Text is read from regular files only, since opening a
                // FIFO for reading would block without a writer.
                const bool reg = ::stat(path.c_str(), &fst) == 0 && S_ISREG(fst.st_mode);
                return "symlink to " + to + (reg ? " holding " + file_text(path) : "");
            }
            if (S_ISREG(st.st_mode)) {
                std::ostringstream os;
                // check() searches for this exact wording: mode 0640 gives the prefix "file of
                // mode 640".
                os << "file of mode " << std::oct << (st.st_mode & 07777) << " holding "
                   << file_text(path);
                return os.str();
            }
            if (S_ISDIR(st.st_mode)) return "directory";
            if (S_ISFIFO(st.st_mode)) return "FIFO";
            if (S_ISCHR(st.st_mode)) return "character device";
            return "other";
        }

        /// Names of temporary files under dir.
        std::string leftovers(const fs::path& dir) {
            std::string ret;
            std::error_code ec;
            // Errors end the walk instead of throwing, so an unreadable directory adds no names.
            for (auto it = fs::recursive_directory_iterator(dir, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.find(".tmp") != std::string::npos) ret += " " + it->path().string();
            }
            return ret;
        }

    } // namespace

    const std::vector<TargetKind>& target_kinds() {
        using O = TargetOutcome;
        // The names are the keys make() compares with. "absent" has no branch there: nothing is
        // created for it, as for any unknown name.
        static const std::vector<TargetKind> kinds{
            {"absent", O::written},
            {"regular", O::written},
            {"symlink to file", O::written},
            {"dangling symlink", O::refused},
            {"symlink to directory", O::refused},
            {"FIFO", O::refused},
            {"device", O::refused},
            {"directory", O::refused},
            {"unwritable directory", O::refused},
            {"full filesystem", O::failed},
        };
        return kinds;
    }

    std::string test_name(const TargetKind& kind) {
        std::string ret = kind.name;
        // "symlink to file" becomes "symlink_to_file", as GoogleTest accepts only letters, digits
        // and underscores in parameter names.
        for (auto& ch : ret)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return ret;
    }

    TargetArea::TargetArea(const std::string& kind) {
        m_path = m_dir.str() + "/out";
        make(kind);
        m_before = state();
    }

    TargetArea::~TargetArea() {
        // Runs before the members are destroyed, so the mount is gone and "ro" is writable again
        // by the time m_dir goes. The detaching unmount also works while a file there is still
        // open.
        if (!m_mount.empty()) ::umount2(m_mount.c_str(), MNT_DETACH);
        if (m_chmodded) ::chmod((m_dir.str() + "/ro").c_str(), 0755);
    }

    bool TargetArea::mount_tmpfs(const std::string& dir, const std::string& options) {
        fs::create_directories(dir);
        if (!private_mounts()) {
            m_skip = "cannot have mounts of its own here: " + std::string(std::strerror(errno));
            return false;
        }
        // Read-only is passed as a mount flag; other options, such as "size=64k", go to tmpfs as
        // text.
        const bool ro = options == "ro";
        if (::mount("tmpfs", dir.c_str(), "tmpfs", ro ? MS_RDONLY : 0, ro ? "" : options.c_str()) !=
            0) {
            m_skip = "cannot mount a tmpfs here: " + std::string(std::strerror(errno));
            return false;
        }
        // Set only after success, so the destructor unmounts nothing that was not mounted.
        m_mount = dir;
        return true;
    }

    void TargetArea::make(const std::string& kind) {
        const std::string dir = m_dir.str();
        if (kind == "regular") {
            // The mode set next, 0640, lets check() notice a replacement file that lost its
            // permissions.
            m_dir.write("out", k_old);
            ::chmod(m_path.c_str(), 0640);
        }
        else if (kind == "symlink to file") {
            m_dir.write("real", k_old);
            fs::create_symlink("real", m_path);
        }
        else if (kind == "dangling symlink") {
            fs::create_symlink("missing", m_path);
        }
        else if (kind == "symlink to directory") {
            fs::create_directory(dir + "/sub");
            fs::create_symlink("sub", m_path);
        }
        else if (kind == "FIFO") {
            ::mkfifo(m_path.c_str(), 0644);
        }
        else if (kind == "device") {
            // The null device's numbers: harmless whatever is written to it.
            if (::mknod(m_path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                m_skip = "cannot make a device node: " + std::string(std::strerror(errno));
        }
        else if (kind == "directory") {
            fs::create_directory(m_path);
        }
        else if (kind == "unwritable directory") {
            m_path = dir + "/ro/out";
            fs::create_directory(dir + "/ro");
            // Permissions do not stop root: a read-only file system does.
            if (::geteuid() == 0) {
                mount_tmpfs(dir + "/ro", "ro");
            }
            else {
                m_chmodded = ::chmod((dir + "/ro").c_str(), 0555) == 0;
            }
        }
        else if (kind == "full filesystem") {
            m_path = dir + "/full/out";
            if (mount_tmpfs(dir + "/full", "size=64k")) {
                // The old content has to go in before fill() takes the remaining space.
                m_dir.write("full/out", k_old);
                fill(dir + "/full");
            }
        }
    }

    std::string TargetArea::state() const {
        std::string ret = describe(m_path);
        // The file behind the link is described too, whether or not the link still leads to it. A
        // dangling link gives "symlink to missing; real absent".
        if (fs::is_symlink(m_path)) ret += "; real " + describe(m_dir.str() + "/real");
        return ret;
    }

    std::string TargetArea::check(TargetOutcome outcome, const std::string& want) const {
        std::string ret;
        if (auto left = leftovers(m_dir.path()); !left.empty())
            ret += "temporary files left:" + left;
        const std::string now = state();
        // Refused and failed writes are judged alike: the description must be the same as before.
        if (outcome != TargetOutcome::written) {
            if (now != m_before) ret += "; was " + m_before + ", is " + now;
            return ret;
        }
        struct stat st {};
        if (::lstat(m_path.c_str(), &st) != 0) return ret + "; no file written";
        const bool was_link = m_before.rfind("symlink", 0) == 0;
        if (was_link != S_ISLNK(st.st_mode)) ret += "; was " + m_before + ", is " + now;
        const std::string got = file_text(m_path);
        // With an empty want the exact text does not matter, but it must be neither empty nor the
        // old content.
        if (want.empty() ? (got.empty() || got == k_old) : got != want)
            ret += "; holds \"" + got.substr(0, 80) + "\"";
        if (m_before.rfind("file of mode 640", 0) == 0 && now.rfind("file of mode 640", 0) != 0)
            ret += "; mode not kept: " + now.substr(0, 20);
        return ret;
    }

} // namespace Veltrane::TestSupport
