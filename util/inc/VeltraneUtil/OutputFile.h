#pragma once

#include <string>
#include <string_view>

namespace Veltrane::Output {

    /// Why the path cannot take a new file under the writer policy, or empty when it can: the
    /// target may be absent (in a writable directory), a regular file, or a symlink to one;
    /// anything else (directory, device, FIFO, socket, a symlink to one) is refused.
    std::string why_not_target(const std::string& path);

    /// why_not_target() as a ValueError "cannot write PATH: WHY".
    void check_target(const std::string& path);

    /// A new file for a target: written to a temporary file beside the target (beside the file
    /// a symlink names), flushed and renamed over it by commit(), so that readers see the old
    /// file or the new one, never a partial one. The temporary file is removed when the
    /// object dies uncommitted. Not thread-safe; one writer per object.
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
        /// The temporary file being written.
        const std::string& temp_path() const { return m_temp; }
        /// Its descriptor, for writers that need one (-1 after commit or abandon).
        int fd() const { return m_fd; }

        /// Write all bytes at the current offset; RuntimeError naming the path on failure.
        void write(const void* data, size_t size);
        void write(std::string_view text) { write(text.data(), text.size()); }

        /// Flush to the file system and rename over the target; RuntimeError naming the path
        /// and the reason on failure, when the target is left as it was.
        void commit();
        /// Remove the temporary file now, leaving the target as it was.
        void abandon();

      private:
        std::string m_path, m_final, m_temp;
        int m_fd{-1};
    };

    /// Remove the temporary file of every live AtomicFile (async-signal-safe).
    void remove_temporaries() noexcept;

    /// Write a whole file under the policy.
    void write_file(const std::string& path, std::string_view content);

} // namespace Veltrane::Output
