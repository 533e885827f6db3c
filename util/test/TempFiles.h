#pragma once
// Scratch files, environment variables and working directory for tests, each restored
// when its guard goes out of scope.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace TestFiles {

    namespace fs = std::filesystem;

    /// A fresh directory under the system's temporary directory, removed with its contents.
    class TempDir {
      public:
        TempDir() {
            std::string templ = (fs::temp_directory_path() / "veltrane-test-XXXXXX").string();
            if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
            m_path = templ;
        }
        ~TempDir() {
            std::error_code ec;
            fs::remove_all(m_path, ec);
        }
        TempDir(const TempDir&) = delete;
        TempDir& operator=(const TempDir&) = delete;

        const fs::path& path() const { return m_path; }
        std::string str() const { return m_path.string(); }

        /// Write text to the relative name (making its directories); returns the full path.
        std::string write(const std::string& name, const std::string& text) const {
            const fs::path full = m_path / name;
            fs::create_directories(full.parent_path());
            std::ofstream out(full, std::ios::binary);
            out << text;
            return full.string();
        }

      private:
        fs::path m_path;
    };

    /// Sets, or with nullopt unsets, an environment variable for the scope.
    class ScopedEnv {
      public:
        ScopedEnv(std::string name, const std::optional<std::string>& value)
            : m_name(std::move(name)) {
            if (const char* old = std::getenv(m_name.c_str())) m_old = old;
            apply(value);
        }
        ~ScopedEnv() { apply(m_old); }
        ScopedEnv(const ScopedEnv&) = delete;
        ScopedEnv& operator=(const ScopedEnv&) = delete;

      private:
        void apply(const std::optional<std::string>& value) {
            if (value) {
                ::setenv(m_name.c_str(), value->c_str(), 1);
            }
            else {
                ::unsetenv(m_name.c_str());
            }
        }
        std::string m_name;
        std::optional<std::string> m_old;
    };

    /// Changes the working directory for the scope.
    class ScopedCwd {
      public:
        explicit ScopedCwd(const fs::path& dir) : m_old(fs::current_path()) {
            fs::current_path(dir);
        }
        ~ScopedCwd() {
            std::error_code ec;
            fs::current_path(m_old, ec);
        }
        ScopedCwd(const ScopedCwd&) = delete;
        ScopedCwd& operator=(const ScopedCwd&) = delete;

      private:
        fs::path m_old;
    };

} // namespace TestFiles
