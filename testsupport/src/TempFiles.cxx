/*
 * Gives tests temporary files, environment values and working directories that are undone when the
 * owning object is destroyed. Each destructor restores or removes what its constructor recorded,
 * so nested objects must end in reverse order of creation.
 */
#include "TempFiles.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace Veltrane::TestSupport {

    TempDir::TempDir() {
        // mkdtemp overwrites the six X characters in place, hence the modifiable string.
        std::string templ = (fs::temp_directory_path() / "veltrane-test-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        m_path = templ;
    }

    TempDir::~TempDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }

    std::string TempDir::write(const std::string& name, const std::string& text) const {
        const fs::path full = m_path / name;
        fs::create_directories(full.parent_path());
        std::ofstream out(full, std::ios::binary);
        out << text;
        return full.string();
    }

    ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
        : m_name(std::move(name)) {
        // An unset variable leaves m_old without a value, and apply() then unsets it again instead
        // of making it empty.
        if (const char* old = std::getenv(m_name.c_str())) m_old = old;
        apply(value);
    }

    ScopedEnv::~ScopedEnv() { apply(m_old); }

    void ScopedEnv::apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(m_name.c_str(), value->c_str(), 1);
        }
        else {
            ::unsetenv(m_name.c_str());
        }
    }

    ScopedCwd::ScopedCwd(const fs::path& dir) : m_old(fs::current_path()) { fs::current_path(dir); }

    ScopedCwd::~ScopedCwd() {
        std::error_code ec;
        fs::current_path(m_old, ec);
    }

    std::string file_text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

} // namespace Veltrane::TestSupport
