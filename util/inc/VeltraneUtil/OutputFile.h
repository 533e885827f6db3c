#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// The writer policy of every file the toolkit writes: the target is checked before any work;
/// a target that exists and is not a regular file (a directory, device, FIFO, socket, or a
/// symlink to one), a dangling symlink and a write-protected file are refused; a symlink to a
/// regular file is followed, the file it names is replaced and the link stays; the new content
/// goes to a temporary file beside the file it replaces, is flushed and renamed over it, so a
/// reader sees the old file or the new one, never a partial one, and the target is never
/// removed first. A failed write, and SIGINT or SIGTERM once install_signal_cleanup() has run,
/// remove the temporary file and leave the target as it was.
namespace Veltrane::Output {

    /// Why the path cannot take a new file under the policy, or empty when it can: the target
    /// may be absent (in a directory where files can be created), a regular file that can be
    /// written, or a symlink to one.
    std::string why_not_target(const std::string& path);

    /// why_not_target() as a ValueError "cannot write PATH: WHY".
    void check_target(const std::string& path);

    /// A new file for a target, written to a temporary file beside the file it replaces and
    /// renamed over it by commit(). The temporary file is removed by abandon(), by the
    /// destructor of an uncommitted file and by remove_temporaries(). Not thread-safe; one
    /// writer per object.
    class AtomicFile {
      public:
        /// Checks the target and creates the temporary file; ValueError for a refused target,
        /// RuntimeError (naming the path and the system's reason) when it cannot be created.
        explicit AtomicFile(const std::string& path);
        ~AtomicFile();
        AtomicFile(const AtomicFile&) = delete;
        AtomicFile& operator=(const AtomicFile&) = delete;

        /// The target as given.
        const std::string& path() const { return m_path; }
        /// The temporary file being written (an absolute path; empty once committed or
        /// abandoned).
        const std::string& temp_path() const { return m_temp; }
        /// Its descriptor, for writers that need one (-1 after commit or abandon).
        int fd() const { return m_fd; }

        /// Write all bytes at the current offset; RuntimeError naming the path and the
        /// system's reason on failure, when the temporary file is removed.
        void write(const void* data, size_t size);
        void write(std::string_view text) { write(text.data(), text.size()); }

        /// Flush to the file system and rename over the target; RuntimeError naming the path
        /// and the reason on failure (also when the target has meanwhile become something
        /// the policy refuses), when the target is left as it was and the temporary file is
        /// removed.
        void commit();
        /// Remove the temporary file now, leaving the target as it was.
        void abandon();

      private:
        [[noreturn]] void fail(const std::string& why);

        std::string m_path, m_final, m_temp;
        int m_fd{-1};
        int m_slot{-1};
    };

    /// Write a whole file under the policy.
    void write_file(const std::string& path, std::string_view content);

    /// Unlink the temporary file of every live AtomicFile. Async-signal-safe (no allocation,
    /// no lock), for signal handlers; the files' owners then fail at commit().
    void remove_temporaries() noexcept;

    /// Handlers of SIGINT and SIGTERM that call remove_temporaries() and end the process with
    /// status 130 or 143, for programs that install no handlers of their own.
    void install_signal_cleanup();

} // namespace Veltrane::Output
