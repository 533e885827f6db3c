#include "ZipWriter.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/OutputFile.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <limits>
#include <thread>

namespace Veltrane::IO {

    namespace {

        constexpr uint32_t u32max = 0xffffffffu;
        constexpr uint16_t flag_utf8 = 0x0800;
        constexpr uint16_t method_store = 0, method_deflate = 8;

        /// Little-endian record builder.
        struct Bytes {
            std::string s;
            Bytes& u16(uint64_t v) {
                for (int b = 0; b < 2; ++b)
                    s += char((v >> (8 * b)) & 0xff);
                return *this;
            }
            Bytes& u32(uint64_t v) {
                for (int b = 0; b < 4; ++b)
                    s += char((v >> (8 * b)) & 0xff);
                return *this;
            }
            Bytes& u64(uint64_t v) {
                for (int b = 0; b < 8; ++b)
                    s += char((v >> (8 * b)) & 0xff);
                return *this;
            }
            Bytes& str(const std::string& v) {
                s += v;
                return *this;
            }
        };

        /// CRC-32 of one piece, on several threads for large pieces.
        uint32_t crc_piece(uint32_t crc, const unsigned char* data, size_t size) {
            constexpr size_t chunk_min = size_t(8) << 20;
            const size_t nthreads = std::min<size_t>(
                std::max(1u, std::min(8u, std::thread::hardware_concurrency())), size / chunk_min);
            if (nthreads < 2) return uint32_t(crc32_z(crc, data, size));
            const size_t chunk = size / nthreads;
            std::vector<uLong> crcs(nthreads);
            std::vector<std::thread> workers;
            for (size_t t = 1; t < nthreads; ++t) {
                const size_t len = t + 1 == nthreads ? size - t * chunk : chunk;
                workers.emplace_back(
                    [&crcs, t, data, chunk, len] { crcs[t] = crc32_z(0, data + t * chunk, len); });
            }
            crcs[0] = crc32_z(crc, data, chunk);
            for (auto& one : workers)
                one.join();
            uLong ret = crcs[0];
            for (size_t t = 1; t < nthreads; ++t) {
                const size_t len = t + 1 == nthreads ? size - t * chunk : chunk;
                ret = crc32_combine64(ret, crcs[t], z_off64_t(len));
            }
            return uint32_t(ret);
        }

    } // namespace

    ZipWriter::ZipWriter(const std::string& path, bool deflate)
        : m_path(path), m_deflate(deflate), m_file(std::make_unique<Output::AtomicFile>(path)) {
        m_temp = m_file->temp_path();
        m_fd = m_file->fd();
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        m_time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
        m_date = uint16_t(std::max(0, tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    }

    ZipWriter::~ZipWriter() { discard(); }

    void ZipWriter::discard() {
        m_file->abandon();
        m_fd = -1;
    }

    void ZipWriter::fail(const std::string& what, int err) {
        discard();
        raise<RuntimeError>("cannot write tensor file %s: %s: %s", m_path, what,
                            std::strerror(err));
    }

    void ZipWriter::write(const void* data, size_t size) {
        const char* pos = static_cast<const char*>(data);
        while (size) {
            const ssize_t n = ::write(m_fd, pos, std::min<size_t>(size, size_t(1) << 30));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("write failed", n < 0 ? errno : ENOSPC);
            pos += n;
            size -= size_t(n);
            m_offset += uint64_t(n);
        }
    }

    void ZipWriter::add(const std::string& name, const pieces_t& pieces) {
        if (m_fd < 0) raise<RuntimeError>("tensor file %s is closed", m_path);
        Entry entry{name, 0, 0, 0, m_offset, m_deflate ? method_deflate : method_store};
        std::vector<unsigned char> packed;
        for (const auto& [data, size] : pieces) {
            entry.usize += size;
        }
        auto crc_all = [&pieces] {
            uint32_t crc = 0;
            for (const auto& [data, size] : pieces) {
                if (size) crc = crc_piece(crc, static_cast<const unsigned char*>(data), size);
            }
            return crc;
        };
        // A large stored member is checksummed while it is written; its local header gets
        // the checksum afterwards.
        constexpr uint64_t overlap_min = uint64_t(8) << 20;
        const bool overlap = !m_deflate && entry.usize >= overlap_min;
        std::future<uint32_t> pending;
        if (overlap) {
            pending = std::async(std::launch::async, crc_all);
        }
        else {
            entry.crc = crc_all();
        }
        if (m_deflate) {
            z_stream zs{};
            if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                             Z_DEFAULT_STRATEGY) != Z_OK) {
                fail("cannot start deflate", ENOMEM);
            }
            packed.resize(size_t(deflateBound(&zs, uLong(entry.usize))) + 64);
            zs.next_out = packed.data();
            int rc = Z_OK;
            for (size_t ind = 0; ind < pieces.size() || ind == 0; ++ind) {
                const bool has = ind < pieces.size();
                auto* next = has ? static_cast<const unsigned char*>(pieces[ind].first) : nullptr;
                size_t left = has ? pieces[ind].second : 0;
                const bool last = ind + 1 >= pieces.size();
                do {
                    const size_t step = std::min<size_t>(left, std::numeric_limits<uInt>::max());
                    zs.next_in = const_cast<unsigned char*>(next);
                    zs.avail_in = uInt(step);
                    const int flush = last && step == left ? Z_FINISH : Z_NO_FLUSH;
                    // The output holds deflateBound() bytes: each call consumes all input.
                    zs.avail_out = uInt(std::min<size_t>(packed.size() - zs.total_out,
                                                         std::numeric_limits<uInt>::max()));
                    rc = deflate(&zs, flush);
                    if (rc == Z_STREAM_ERROR || zs.avail_in) break;
                    next += step;
                    left -= step;
                } while (left);
            }
            if (rc != Z_STREAM_END) {
                deflateEnd(&zs);
                fail("deflate failed", EIO);
            }
            entry.csize = zs.total_out;
            deflateEnd(&zs);
        }
        else {
            entry.csize = entry.usize;
        }

        const bool big = entry.usize >= u32max || entry.csize >= u32max;
        Bytes head;
        head.u32(0x04034b50).u16(big ? 45 : 20).u16(flag_utf8).u16(entry.method);
        head.u16(m_time).u16(m_date).u32(entry.crc);
        head.u32(big ? u32max : entry.csize).u32(big ? u32max : entry.usize);
        head.u16(name.size()).u16(big ? 20 : 0).str(name);
        if (big) head.u16(1).u16(16).u64(entry.usize).u64(entry.csize);
        write(head.s.data(), head.s.size());
        if (m_deflate) {
            write(packed.data(), entry.csize);
        }
        else {
            for (const auto& [data, size] : pieces)
                write(data, size);
        }
        if (overlap) {
            entry.crc = pending.get();
            Bytes crc;
            crc.u32(entry.crc);
            if (::pwrite(m_fd, crc.s.data(), 4, off_t(entry.offset + 14)) != 4) {
                fail("write failed", errno ? errno : EIO);
            }
        }
        m_entries.push_back(std::move(entry));
    }

    void ZipWriter::commit() {
        if (m_fd < 0) raise<RuntimeError>("tensor file %s is closed", m_path);
        const uint64_t cd_offset = m_offset;
        Bytes cd;
        for (const auto& e : m_entries) {
            Bytes extra;
            if (e.usize >= u32max || e.csize >= u32max) extra.u64(e.usize).u64(e.csize);
            if (e.offset >= u32max) extra.u64(e.offset);
            const bool big = !extra.s.empty();
            cd.u32(0x02014b50).u16(3 << 8 | 45).u16(big ? 45 : 20).u16(flag_utf8).u16(e.method);
            cd.u16(m_time).u16(m_date).u32(e.crc);
            const bool big_sizes = e.usize >= u32max || e.csize >= u32max;
            cd.u32(big_sizes ? u32max : e.csize).u32(big_sizes ? u32max : e.usize);
            cd.u16(e.name.size()).u16(big ? extra.s.size() + 4 : 0).u16(0).u16(0).u16(0);
            cd.u32(uint32_t(0100644) << 16).u32(e.offset >= u32max ? u32max : e.offset);
            cd.str(e.name);
            if (big) cd.u16(1).u16(extra.s.size()).str(extra.s);
        }
        const uint64_t cd_size = cd.s.size();
        const uint64_t count = m_entries.size();
        const bool big = count >= 0xffff || cd_offset >= u32max || cd_size >= u32max;
        Bytes tail;
        if (big) {
            const uint64_t eocd64 = cd_offset + cd_size;
            tail.u32(0x06064b50).u64(44).u16(3 << 8 | 45).u16(45).u32(0).u32(0);
            tail.u64(count).u64(count).u64(cd_size).u64(cd_offset);
            tail.u32(0x07064b50).u32(0).u64(eocd64).u32(1);
        }
        tail.u32(0x06054b50).u16(0).u16(0);
        tail.u16(big ? 0xffff : count).u16(big ? 0xffff : count);
        tail.u32(big ? u32max : cd_size).u32(big ? u32max : cd_offset).u16(0);
        write(cd.s.data(), cd.s.size());
        write(tail.s.data(), tail.s.size());
        // Flushed and renamed over the target, which stays whole until then.
        m_fd = -1;
        m_file->commit();
    }

} // namespace Veltrane::IO
