#pragma once
// The targets a writer may be given, each made in a scratch directory, for the tests of the
// writer policy through the library and through the command line.

#include "TempFiles.h"

#include <ostream>
#include <string>
#include <vector>

namespace Veltrane::TestSupport {

    /// What the policy does with a target.
    enum class TargetOutcome {
        written, ///< the new content is in the file the path names
        refused, ///< refused before anything is written: a usage error
        failed,  ///< the write fails: a runtime error
    };

    struct TargetKind {
        std::string name;
        TargetOutcome outcome;
    };

    /// Its name, for test output.
    inline std::ostream& operator<<(std::ostream& os, const TargetKind& kind) {
        return os << kind.name;
    }

    /// Every kind: "absent", "regular", "symlink to file", "dangling symlink", "symlink to
    /// directory", "FIFO", "device", "directory", "unwritable directory", "full filesystem".
    const std::vector<TargetKind>& target_kinds();

    /// The kind's name as a test name: "symlink to file" gives "symlink_to_file".
    std::string test_name(const TargetKind& kind);

    /// A scratch directory holding one target of a kind. The device, the unwritable directory
    /// (for root, a read-only mount) and the full filesystem (a small tmpfs) need privileges
    /// that the process may lack: skip_reason() then says why the target could not be made.
    /// Mounts are made in a mount namespace of the process's own, so that none outlives it.
    class TargetArea {
      public:
        explicit TargetArea(const std::string& kind);
        ~TargetArea();
        TargetArea(const TargetArea&) = delete;
        TargetArea& operator=(const TargetArea&) = delete;

        /// The path to give the writer.
        const std::string& path() const { return m_path; }
        /// Empty when the target was made.
        const std::string& skip_reason() const { return m_skip; }

        /// Empty when the area is as the outcome wants after a write attempt, else what is
        /// wrong: written, the file the path names holds want (any new non-empty content when
        /// want is empty) and a symlink stays a link; refused or failed, the target is as it
        /// was. In every case no temporary file is left.
        std::string check(TargetOutcome outcome, const std::string& want = "") const;

        /// The type and content of the target (and of the file a link names).
        std::string state() const;

      private:
        void make(const std::string& kind);
        bool mount_tmpfs(const std::string& dir, const std::string& options);

        TempDir m_dir;
        std::string m_path, m_skip, m_before, m_mount;
        bool m_chmodded{false};
    };

} // namespace Veltrane::TestSupport
