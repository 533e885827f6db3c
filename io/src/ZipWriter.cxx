/*
 * Writes a zip archive front to back through an Output::AtomicFile. add() puts out one member at a
 * time, a local header and then its data, stored at level 0 and otherwise deflated, and notes it
 * in m_entries; commit() turns these notes into the central directory and end records and then
 * puts the file in place. m_offset counts the bytes written and supplies the offsets in the
 * records. m_fd is -1 once the archive is committed or given up, and add() and commit() then
 * raise.
 */
#include "ZipWriter.h"

#include "HugeBuffer.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/OutputFile.h"

#include <libdeflate.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>

namespace Veltrane::IO {

    namespace {

        constexpr uint32_t u32max = 0xffffffffu;
        constexpr uint16_t flag_utf8 = 0x0800;
        constexpr uint16_t method_store = 0, method_deflate = 8;

        /// Little-endian record builder.
        struct Bytes {
            std::string s;
            // Higher bits are dropped without notice, which is why commit() puts 0xffff itself for
            // a large count. u16(0x0800) appends the bytes 00 08.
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

        /// CRC-32 of the pieces in order.
        uint32_t crc_of(const ZipWriter::pieces_t& pieces) {
            uint32_t crc = 0;
            for (const auto& [data, size] : pieces) {
                // For a null pointer libdeflate returns its start value, so passing on an empty
                // piece without data would lose the checksum so far.
                if (size) crc = libdeflate_crc32(crc, data, size);
            }
            return crc;
        }

        /// Copy the first count pieces, in order, to out.
        void copy_pieces(unsigned char* out, const ZipWriter::pieces_t& pieces, size_t count) {
            for (size_t ind = 0; ind < count; ++ind) {
                const auto& [data, size] = pieces[ind];
                if (size) std::memcpy(out, data, size);
                out += size;
            }
        }

    } // namespace

    ZipWriter::ZipWriter(const std::string& path, int level)
        : m_path(path), m_level(level), m_file(std::make_unique<Output::AtomicFile>(path)) {
        m_temp = m_file->temp_path();
        m_fd = m_file->fd();
        // Every member carries the DOS epoch (1980-01-01 00:00) rather than the time of the
        // write, so that the same job writes the same bytes whenever it runs.
        m_time = 0;
        m_date = uint16_t(1 << 5 | 1);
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
            // A call may take fewer bytes than asked, hence the loop. A return of 0 sets no errno,
            // so it is reported below as a full disk rather than tried forever.
            const ssize_t n = ::write(m_fd, pos, std::min<size_t>(size, size_t(1) << 30));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("write failed", n < 0 ? errno : ENOSPC);
            pos += n;
            size -= size_t(n);
            m_offset += uint64_t(n);
        }
    }

    void ZipWriter::FreeCompressor::operator()(libdeflate_compressor* one) const {
        libdeflate_free_compressor(one);
    }

    /// A member's deflated bytes.
    struct ZipWriter::Packed {
        bytes_t bytes;
        size_t size{0};
    };

    void ZipWriter::add(const std::string& name, const pieces_t& pieces) {
        if (m_fd < 0) raise<RuntimeError>("tensor file %s is closed", m_path);
        // The offset is taken before the header is written, as the central directory must point at
        // the header. The entry is recorded only once its data is out.
        Entry entry{name, 0, 0, 0, m_offset, m_level ? method_deflate : method_store};
        for (const auto& one : pieces)
            entry.usize += one.second;
        if (m_level) {
            add_deflated(entry, pieces);
        }
        else {
            add_stored(entry, pieces);
        }
        m_entries.push_back(std::move(entry));
    }

    void ZipWriter::add_stored(Entry& entry, const pieces_t& pieces) {
        entry.csize = entry.usize;
        // A large member is checksummed while it is written; its local header gets the
        // checksum afterwards.
        constexpr uint64_t overlap_min = uint64_t(8) << 20;
        const bool overlap = entry.usize >= overlap_min;
        // If a write below throws, the destructor of this future waits for the task, so the task
        // cannot outlive the pieces it reads by reference.
        std::future<uint32_t> pending;
        if (overlap) {
            pending = std::async(std::launch::async, [&pieces] { return crc_of(pieces); });
        }
        else {
            entry.crc = crc_of(pieces);
        }
        write_local_header(entry);
        for (const auto& [data, size] : pieces)
            write(data, size);
        if (!overlap) return;
        entry.crc = pending.get();
        Bytes crc;
        crc.u32(entry.crc);
        // The checksum sits 14 bytes into the local header, after the 4-byte signature and five
        // 2-byte fields. pwrite() leaves the file position alone, so the next member still goes to
        // the end and m_offset stays right.
        if (::pwrite(m_fd, crc.s.data(), 4, off_t(entry.offset + 14)) != 4) {
            fail("write failed", errno ? errno : EIO);
        }
    }

    void ZipWriter::add_deflated(Entry& entry, const pieces_t& pieces) {
        // The checksum covers the bytes before compression. The local header needs the deflated
        // size, so the whole member is compressed in memory before anything is written.
        entry.crc = crc_of(pieces);
        const Packed packed = deflate_pieces(pieces, entry.usize);
        entry.csize = packed.size;
        write_local_header(entry);
        write(packed.bytes.get(), packed.size);
    }

    ZipWriter::Packed ZipWriter::deflate_pieces(const pieces_t& pieces, uint64_t usize) {
        if (!m_compressor) m_compressor.reset(libdeflate_alloc_compressor(m_level));
        if (!m_compressor) fail("cannot start deflate", ENOMEM);
        // The compressor takes one contiguous buffer. Before a large last piece (an array
        // after its npy header) the leading pieces go as one stored, non-final block, so
        // that the array is compressed where it lies; the pieces of other members are
        // joined first.
        const size_t last = pieces.empty() ? 0 : pieces.back().second;
        const size_t lead = size_t(usize) - last;
        constexpr size_t stored_max = 0xffff, join_max = size_t(1) << 20;
        // A stored block holds at most 65535 bytes, so a longer lead has to be joined. A 128-byte
        // header and a 4000000-byte array stay apart, with lead 128 and prefix 133; with a
        // 1000-byte array they are joined.
        const bool join = pieces.size() > 1 && (usize <= join_max || lead > stored_max);
        const size_t prefix = join || !lead ? 0 : 5 + lead;
        bytes_t joined;
        if (join) {
            joined = allocate_bytes(size_t(usize));
            copy_pieces(reinterpret_cast<unsigned char*>(joined.get()), pieces, pieces.size());
        }
        const void* in = join ? joined.get() : pieces.empty() ? nullptr : pieces.back().first;
        const size_t nin = join ? size_t(usize) : last;

        Packed ret;
        const size_t bound = libdeflate_deflate_compress_bound(m_compressor.get(), nin);
        ret.bytes = allocate_bytes(prefix + bound);
        auto* out = reinterpret_cast<unsigned char*>(ret.bytes.get());
        if (prefix) {
            out[0] = 0; // BFINAL 0, BTYPE 00 (stored), padding to the byte
            // The block length and its complement, low byte first: 80 00 7f ff for a lead of 128.
            // A stored block ends on a byte boundary, so the compressor's own stream can follow
            // directly.
            out[1] = uint8_t(lead & 0xff);
            out[2] = uint8_t(lead >> 8);
            out[3] = uint8_t(~lead & 0xff);
            out[4] = uint8_t((~lead >> 8) & 0xff);
            copy_pieces(out + 5, pieces, pieces.size() - 1);
        }
        const size_t packed =
            libdeflate_deflate_compress(m_compressor.get(), in, nin, out + prefix, bound);
        if (!packed) fail("deflate failed", EIO);
        ret.size = prefix + packed;
        return ret;
    }

    void ZipWriter::write_local_header(const Entry& entry) {
        // The value 0xffffffff marks a size moved to the zip64 extra field, so a size of exactly
        // that needs the field too. The local field holds both sizes even if one is small: 4 + 16
        // = 20 bytes.
        const bool big = entry.usize >= u32max || entry.csize >= u32max;
        Bytes head;
        head.u32(0x04034b50).u16(big ? 45 : 20).u16(flag_utf8).u16(entry.method);
        head.u16(m_time).u16(m_date).u32(entry.crc);
        head.u32(big ? u32max : entry.csize).u32(big ? u32max : entry.usize);
        head.u16(entry.name.size()).u16(big ? 20 : 0).str(entry.name);
        if (big) head.u16(1).u16(16).u64(entry.usize).u64(entry.csize);
        write(head.s.data(), head.s.size());
    }

    void ZipWriter::commit() {
        if (m_fd < 0) raise<RuntimeError>("tensor file %s is closed", m_path);
        const uint64_t cd_offset = m_offset;
        Bytes cd;
        for (const auto& e : m_entries) {
            Bytes extra;
            // Here the sizes go in as a pair and the offset by itself, in this fixed order. A
            // small member at offset 5000000000 gets the offset alone, so its extra length is 8 +
            // 4 = 12.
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
        // One value at its limit switches all these fields of the end record to markers, and the
        // zip64 records carry the real values. An archive without members is just the 22-byte end
        // record.
        const bool big = count >= 0xffff || cd_offset >= u32max || cd_size >= u32max;
        Bytes tail;
        if (big) {
            const uint64_t eocd64 = cd_offset + cd_size;
            // The 44 counts the bytes of this record after its own size field. The locator that
            // follows gives its position, right behind the directory.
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
        // m_fd is cleared first, so that the writer counts as closed even if this throws.
        m_file->commit();
    }

} // namespace Veltrane::IO
