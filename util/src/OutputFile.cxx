#include "VeltraneUtil/OutputFile.h"

#include "VeltraneUtil/Exceptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace Veltrane::Output {

    namespace {
        std::string directory_of(const std::string& path) {
            const auto slash = path.rfind('/');
            if (slash == std::string::npos) return ".";
            if (slash == 0) return "/";
            return path.substr(0, slash);
        }

        /// The file a target names: a symlink to a regular file is followed (the link stays).
        std::string final_path(const std::string& path) {
            struct stat lst {};
            if (::lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return path;
            char buf[PATH_MAX];
            if (!::realpath(path.c_str(), buf)) return path;
            return buf;
        }

        std::string temp_name(const std::string& target) {
            static thread_local std::mt19937_64 rng{std::random_device{}()};
            const auto slash = target.rfind('/');
            const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
            const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
            return dir + "." + base + ".tmp" + std::to_string(::getpid()) + "-" +
                   std::to_string(rng() % 1000000000u);
        }
    } // namespace

    std::string why_not_target(const std::string& path) {
        if (path.empty()) return "empty file name";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return "it is a directory";
            if (!S_ISREG(st.st_mode)) return "it is not a regular file";
        }
        else {
            struct stat lst {};
            if (::lstat(path.c_str(), &lst) == 0) return "it is a dangling symlink";
        }
        const std::string dir = directory_of(final_path(path));
        struct stat dst {};
        if (::stat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
            return "no directory \"" + dir + "\"";
        if (::access(dir.c_str(), W_OK | X_OK) != 0)
            return "cannot create files in \"" + dir + "\": " + std::strerror(errno);
        return "";
    }

    void check_target(const std::string& path) {
        const std::string why = why_not_target(path);
        if (!why.empty()) raise<ValueError>("cannot write %s: %s", path, why);
    }

    AtomicFile::AtomicFile(const std::string& path) : m_path(path) {
        check_target(path);
        m_final = final_path(path);
        struct stat st {};
        const bool exists = ::stat(m_final.c_str(), &st) == 0;
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_temp = temp_name(m_final);
            m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST) break;
        }
        if (m_fd < 0) {
            raise<RuntimeError>("cannot write %s: cannot create a temporary file: %s", path,
                                std::strerror(errno));
        }
        // A replaced file keeps its permission bits.
        if (exists) (void)::fchmod(m_fd, st.st_mode & 07777);
    }

    AtomicFile::~AtomicFile() { abandon(); }

    void AtomicFile::write(const void* data, size_t size) {
        if (m_fd < 0) raise<RuntimeError>("cannot write %s: the file is closed", m_path);
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(m_fd, p, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                raise<RuntimeError>("cannot write %s: %s", m_path, std::strerror(errno));
            }
            p += n;
            size -= size_t(n);
        }
    }

    void AtomicFile::commit() {
        if (m_fd < 0) raise<RuntimeError>("cannot write %s: the file is closed", m_path);
        const int fd = m_fd;
        m_fd = -1;
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            const std::string why = std::strerror(errno);
            ::unlink(m_temp.c_str());
            m_temp.clear();
            raise<RuntimeError>("cannot write %s: %s", m_path, why);
        }
        if (::rename(m_temp.c_str(), m_final.c_str()) != 0) {
            const std::string why = std::strerror(errno);
            ::unlink(m_temp.c_str());
            m_temp.clear();
            raise<RuntimeError>("cannot write %s: %s", m_path, why);
        }
        m_temp.clear();
    }

    void AtomicFile::abandon() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (!m_temp.empty()) {
            ::unlink(m_temp.c_str());
            m_temp.clear();
        }
    }

    void remove_temporaries() noexcept {}

    void write_file(const std::string& path, std::string_view content) {
        AtomicFile file(path);
        file.write(content);
        file.commit();
    }

} // namespace Veltrane::Output
