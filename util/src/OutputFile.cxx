/*
 * Writes files so that the target holds either its old content or the complete new one. An
 * AtomicFile checks its target, creates a temporary file beside it, takes the data through write()
 * and renames the file into place in commit(); a failure or destruction before that removes the
 * temporary file. Each live temporary file also has a slot in a global table, from which
 * remove_temporaries() can unlink it inside a signal handler. After commit() the object is closed
 * and refuses further writes.
 */
#include "VeltraneUtil/OutputFile.h"

#include "VeltraneUtil/Exceptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace Veltrane::Output {

    namespace {

        // The temporary files of live AtomicFile objects, for remove_temporaries(): a fixed
        // table that a signal handler reads without allocating or locking. A slot goes
        // free -> filling (its owner copies the path) -> live; remove_temporaries() takes a
        // live slot (taken), unlinks its path and marks it removed; the owner frees it.
        enum SlotState : int { k_free, k_filling, k_live, k_taken, k_removed };
        // Bounds how many files the process can write at the same time: with 128 open, the next
        // constructor raises.
        constexpr int k_slots = 128;
        struct Slot {
            std::atomic<int> state{k_free};
            char path[PATH_MAX];
        };
        // A lock hidden in the atomic could deadlock if the signal arrived while the interrupted
        // thread held it.
        static_assert(std::atomic<int>::is_always_lock_free);
        Slot g_slots[k_slots];

        /// A slot holding path, or -1 when none is free.
        int take_slot(const std::string& path) {
            for (int ind = 0; ind < k_slots; ++ind) {
                int expect = k_free;
                if (!g_slots[ind].state.compare_exchange_strong(expect, k_filling)) continue;
                // Copied with its ending zero while the slot is still filling, so a handler cannot
                // see half a path. The caller must keep the path shorter than PATH_MAX.
                std::memcpy(g_slots[ind].path, path.c_str(), path.size() + 1);
                g_slots[ind].state.store(k_live);
                return ind;
            }
            return -1;
        }

        /// Free a slot; true when remove_temporaries() had removed its file.
        bool free_slot(int ind) {
            auto& state = g_slots[ind].state;
            for (;;) {
                int now = state.load();
                if (now == k_taken) { // a handler on another thread is unlinking it
                    ::sched_yield();
                    continue;
                }
                // Fails if a handler takes the slot after the load above; the loop then looks
                // again. On success, now still holds the state before the slot was freed.
                if (state.compare_exchange_strong(now, k_free)) return now == k_removed;
            }
        }

        std::string directory_of(const std::string& path) {
            const auto slash = path.rfind('/');
            // So "a.txt" gives ".", "/a.txt" gives "/" and "/tmp/a.txt" gives "/tmp".
            if (slash == std::string::npos) return ".";
            if (slash == 0) return "/";
            return path.substr(0, slash);
        }

        std::string base_of(const std::string& path) {
            const auto slash = path.rfind('/');
            return slash == std::string::npos ? path : path.substr(slash + 1);
        }

        std::string real_path(const std::string& path) {
            char buf[PATH_MAX];
            // realpath() needs the path to exist, which is why final_path() resolves the directory
            // of a new file and not the file itself.
            return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
        }

        /// The absolute path of the file a target names: a symlink is followed (the link
        /// stays), otherwise the target's directory is made absolute. Empty when that fails.
        std::string final_path(const std::string& path) {
            struct stat lst {};
            if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return real_path(path);
            const std::string dir = real_path(directory_of(path));
            if (dir.empty()) return "";
            return (dir == "/" ? "" : dir) + "/" + base_of(path);
        }

        std::string temp_name(const std::string& final) {
            static thread_local std::mt19937_64 rng{std::random_device{}()};
            // The name stays within NAME_MAX whatever the target's.
            const std::string base = base_of(final).substr(0, 200);
            // In the target's own directory, because rename() does not work across file systems.
            // For /data/out.json, process 42 may get /data/.out.json.tmp42-1234.
            return directory_of(final) + "/." + base + ".tmp" + std::to_string(::getpid()) + "-" +
                   std::to_string(rng() % 1000000000u);
        }

        const char* kind_of(mode_t mode) {
            if (S_ISDIR(mode)) return "a directory";
            if (S_ISFIFO(mode)) return "a FIFO";
            if (S_ISCHR(mode)) return "a character device";
            if (S_ISBLK(mode)) return "a block device";
            if (S_ISSOCK(mode)) return "a socket";
            return "a special file";
        }

        /// Why an existing target is refused, or empty.
        std::string why_not_existing(const std::string& path, const struct stat& st) {
            // st describes what a symlink leads to; the lstat() below only decides whether the
            // message mentions the link.
            if (!S_ISREG(st.st_mode)) {
                struct stat lst {};
                const bool link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
                return std::string(link ? "it is a symlink to " : "it is ") + kind_of(st.st_mode);
            }
            // Renaming needs rights on the directory alone, so without this test a read-only file
            // would be replaced.
            if (::access(path.c_str(), W_OK) != 0)
                return std::string("it is not writable: ") + std::strerror(errno);
            return "";
        }

        // Exits with 128 plus the signal number, 130 for SIGINT. _exit() skips destructors and
        // exit handlers, which may not run inside a signal handler.
        void cleanup_and_exit(int sig) {
            remove_temporaries();
            ::_exit(128 + sig);
        }

    } // namespace

    std::string why_not_target(const std::string& path) {
        if (path.empty()) return "empty file name";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (auto why = why_not_existing(path, st); !why.empty()) return why;
        }
        else {
            const int err = errno;
            struct stat lst {};
            // Only a missing file may pass on; a path through a plain file or a closed directory
            // is reported in the system's words.
            if (err != ENOENT) return std::strerror(err);
            if (path.back() == '/') return "it names a directory";
            // stat() found nothing but the name exists, so it is a link whose destination is
            // missing.
            if (::lstat(path.c_str(), &lst) == 0) return "it is a dangling symlink";
        }
        const std::string final = final_path(path);
        // When the directory cannot be resolved, the message names it as the caller wrote it.
        const std::string dir = directory_of(final.empty() ? path : final);
        struct stat dst {};
        if (final.empty() || ::stat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
            return "no directory \"" + dir + "\"";
        // Creating an entry takes both write and search permission on the directory.
        if (::access(dir.c_str(), W_OK | X_OK) != 0)
            return "cannot create files in \"" + dir + "\": " + std::strerror(errno);
        return "";
    }

    void check_target(const std::string& path) {
        const std::string why = why_not_target(path);
        if (!why.empty()) raise<ValueError>("cannot write %s: %s", path, why);
    }

    // The destructor does not run for a constructor that throws, so each failure here must itself
    // leave no file and no slot behind.
    AtomicFile::AtomicFile(const std::string& path) : m_path(path) {
        check_target(path);
        // Resolved once to an absolute path, so a later change of the working directory does not
        // move the target.
        m_final = final_path(path);
        if (m_final.empty()) raise<RuntimeError>("cannot write %s: %s", path, std::strerror(errno));
        struct stat st {};
        const bool exists = ::stat(m_final.c_str(), &st) == 0;
        int err = EEXIST;
        // Tries another name only if the last one was taken; err starts as EEXIST to let the first
        // round run, and any other error ends the loop.
        for (int attempt = 0; attempt < 100 && m_fd < 0 && err == EEXIST; ++attempt) {
            m_temp = temp_name(m_final);
            // The slot's buffer has PATH_MAX bytes including the ending zero, so a path of exactly
            // that length is already too long.
            if (m_temp.size() >= PATH_MAX) {
                raise<RuntimeError>("cannot write %s: %s", path, std::strerror(ENAMETOOLONG));
            }
            // Registered before it exists, so that no signal finds it unregistered.
            m_slot = take_slot(m_temp);
            if (m_slot < 0) {
                m_temp.clear();
                raise<RuntimeError>("cannot write %s: more than %d files are being written", path,
                                    k_slots);
            }
            // O_EXCL refuses an existing file, so what is later removed is a file made here.
            // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
            m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            // Saved before other calls can change errno.
            err = errno;
            if (m_fd < 0) free_slot(std::exchange(m_slot, -1));
        }
        if (m_fd < 0) {
            m_temp.clear();
            raise<RuntimeError>("cannot write %s: cannot create a temporary file: %s", path,
                                std::strerror(err));
        }
        // remove_temporaries() may have run since the slot was taken, perhaps before open() made
        // the file. No handler would remove it any more, so the attempt is given up.
        if (g_slots[m_slot].state.load() != k_live) fail("interrupted");
        // A replaced file keeps its owner (where allowed) and its permission bits.
        if (exists) {
            // The owner goes first, since changing it may clear the set-user-ID and set-group-ID
            // bits, which fchmod() then puts back.
            if (::fchown(m_fd, st.st_uid, st.st_gid) != 0) {
                // Not ours to give away: the new file keeps our owner.
            }
            (void)::fchmod(m_fd, st.st_mode & 07777);
        }
    }

    AtomicFile::~AtomicFile() { abandon(); }

    void AtomicFile::fail(const std::string& why) {
        // Cleans up before raising, so the object is closed afterwards and a further write() or
        // commit() raises too.
        abandon();
        raise<RuntimeError>("cannot write %s: %s", m_path, why);
    }

    void AtomicFile::write(const void* data, size_t size) {
        if (m_fd < 0) raise<RuntimeError>("cannot write %s: the file is closed", m_path);
        const char* pos = static_cast<const char*>(data);
        while (size > 0) {
            // write() may take fewer bytes than asked, and the loop goes on from there. Pieces are
            // at most 1 GiB, so 3 GiB takes at least three calls.
            const ssize_t n = ::write(m_fd, pos, std::min<size_t>(size, size_t(1) << 30));
            if (n < 0 && errno == EINTR) continue;
            // A result of zero sets no errno, so it is reported as EIO; going on could loop
            // forever.
            if (n <= 0) fail(std::strerror(n < 0 ? errno : EIO));
            pos += n;
            size -= size_t(n);
        }
    }

    void AtomicFile::commit() {
        if (m_fd < 0) raise<RuntimeError>("cannot write %s: the file is closed", m_path);
        // The data must reach the disk before the rename, or a system crash could leave the
        // target's name on an incomplete file.
        if (::fsync(m_fd) != 0) fail(std::strerror(errno));
        // Forgotten before closing: if close() fails, abandon() must not close the number again,
        // as another file may have it by then.
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0) fail(std::strerror(errno));
        // The target may have changed since it was checked: never rename over anything the
        // policy refuses.
        struct stat lst {};
        // m_final had its symlinks resolved, so a link found here is new. A missing target is
        // fine.
        if (::lstat(m_final.c_str(), &lst) == 0 && !S_ISREG(lst.st_mode)) {
            fail(S_ISLNK(lst.st_mode) ? "it has become a symlink"
                                      : std::string("it has become ") + kind_of(lst.st_mode));
        }
        // Replaces the target in one step. If a handler has already unlinked the temporary file,
        // this fails and the target stays as it was.
        if (::rename(m_temp.c_str(), m_final.c_str()) != 0) fail(std::strerror(errno));
        // Freed only now: a signal before the rename still finds the temporary file.
        free_slot(std::exchange(m_slot, -1));
        m_temp.clear();
    }

    // May run repeatedly, and after commit() it finds nothing to do. The file is unlinked before
    // its slot is freed, so a signal in between still finds the path.
    void AtomicFile::abandon() {
        if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
        if (!m_temp.empty()) {
            ::unlink(m_temp.c_str());
            m_temp.clear();
        }
        if (m_slot >= 0) free_slot(std::exchange(m_slot, -1));
    }

    void write_file(const std::string& path, std::string_view content) {
        // If a later step throws, the destructor removes the temporary file and an existing target
        // is untouched.
        AtomicFile file(path);
        file.write(content);
        file.commit();
    }

    void remove_temporaries() noexcept {
        // The interrupted code may be about to read errno, so it is put back at the end.
        const int saved = errno;
        for (auto& slot : g_slots) {
            int expect = k_live;
            // Taking the slot keeps its owner from freeing and refilling it while the path is in
            // use. Slots still filling are passed over, as their file does not exist yet.
            if (!slot.state.compare_exchange_strong(expect, k_taken)) continue;
            ::unlink(slot.path);
            slot.state.store(k_removed);
        }
        errno = saved;
    }

    void install_signal_cleanup() {
        struct sigaction act {};
        act.sa_handler = cleanup_and_exit;
        // Both signals are held back while the handler runs, so a SIGTERM during the cleanup after
        // SIGINT cannot interrupt it.
        sigemptyset(&act.sa_mask);
        sigaddset(&act.sa_mask, SIGINT);
        sigaddset(&act.sa_mask, SIGTERM);
        for (int sig : {SIGINT, SIGTERM}) {
            if (::sigaction(sig, &act, nullptr) != 0) {
                raise<RuntimeError>("cannot install the handler of signal %d: %s", sig,
                                    std::strerror(errno));
            }
        }
    }

} // namespace Veltrane::Output
