#pragma once
// Scratch files, environment variables and working directory for tests, each restored
// when its guard goes out of scope.

#include <filesystem>
#include <optional>
#include <string>

namespace Veltrane::TestSupport {

    namespace fs = std::filesystem;

    /// A fresh directory under the system's temporary directory, removed with its contents.
    class TempDir {
      public:
        TempDir();
        ~TempDir();
        TempDir(const TempDir&) = delete;
        TempDir& operator=(const TempDir&) = delete;

        const fs::path& path() const { return m_path; }
        std::string str() const { return m_path.string(); }

        /// Write text to the relative name (making its directories); returns the full path.
        std::string write(const std::string& name, const std::string& text) const;

      private:
        fs::path m_path;
    };

    /// The whole content of a file, "" when it cannot be read.
    std::string file_text(const std::string& path);

    /// Sets, or with nullopt unsets, an environment variable for the scope.
    class ScopedEnv {
      public:
        ScopedEnv(std::string name, const std::optional<std::string>& value);
        ~ScopedEnv();
        ScopedEnv(const ScopedEnv&) = delete;
        ScopedEnv& operator=(const ScopedEnv&) = delete;

      private:
        void apply(const std::optional<std::string>& value);
        std::string m_name;
        std::optional<std::string> m_old;
    };

    /// Changes the working directory for the scope.
    class ScopedCwd {
      public:
        explicit ScopedCwd(const fs::path& dir);
        ~ScopedCwd();
        ScopedCwd(const ScopedCwd&) = delete;
        ScopedCwd& operator=(const ScopedCwd&) = delete;

      private:
        fs::path m_old;
    };

} // namespace Veltrane::TestSupport

// Names the tests used before the helpers were shared.
namespace TestFiles {
    using Veltrane::TestSupport::ScopedCwd;
    using Veltrane::TestSupport::ScopedEnv;
    using Veltrane::TestSupport::TempDir;
} // namespace TestFiles
