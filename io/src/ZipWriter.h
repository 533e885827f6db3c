#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct libdeflate_compressor;

namespace Veltrane::Output {
    class AtomicFile;
}

namespace Veltrane::IO {

    /// Writes a zip archive member by member under the writer policy (Output::AtomicFile): the
    /// target is checked first (ValueError when refused), members stream to a temporary file
    /// beside it, commit() flushes the archive and renames it over the target, and an archive
    /// that is not committed is removed.
    /// Members are stored (level 0) or deflated at a level of 1 (fastest) to 12 (smallest),
    /// each as one raw deflate stream; ZIP64 records are used where sizes, offsets or the
    /// member count need them. Raises RuntimeError naming the path on any failed write.
    class ZipWriter {
      public:
        using pieces_t = std::vector<std::pair<const void*, size_t>>;

        ZipWriter(const std::string& path, int level);
        ~ZipWriter();
        ZipWriter(const ZipWriter&) = delete;
        ZipWriter& operator=(const ZipWriter&) = delete;

        /// Add a member holding the pieces in order.
        void add(const std::string& name, const pieces_t& pieces);
        /// Write the central directory and rename the archive into place.
        void commit();
        /// Remove the temporary file; nothing is written to the path.
        void discard();
        bool open() const { return m_fd >= 0; }

      private:
        struct Entry {
            std::string name;
            uint32_t crc;
            uint64_t csize, usize, offset;
            uint16_t method;
        };
        struct Packed;
        struct FreeCompressor {
            void operator()(libdeflate_compressor* one) const;
        };
        void add_stored(Entry& entry, const pieces_t& pieces);
        void add_deflated(Entry& entry, const pieces_t& pieces);
        Packed deflate_pieces(const pieces_t& pieces, uint64_t usize);
        void write_local_header(const Entry& entry);
        void write(const void* data, size_t size);
        [[noreturn]] void fail(const std::string& what, int err);

        std::string m_path, m_temp;
        int m_level;
        std::unique_ptr<libdeflate_compressor, FreeCompressor> m_compressor;
        std::unique_ptr<Output::AtomicFile> m_file;
        int m_fd{-1}; // m_file's descriptor while the archive is open
        uint64_t m_offset{0};
        uint16_t m_time{0}, m_date{0};
        std::vector<Entry> m_entries;
    };

} // namespace Veltrane::IO
