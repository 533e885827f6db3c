#pragma once

#include "VeltraneIO/Npy.h"
#include "VeltraneIface/ITensorSet.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct zip;
struct zip_file;
struct libdeflate_decompressor;

namespace Veltrane::IO {
    class ZipWriter;
}

/// Streams of tensor sets as one zip archive of numpy arrays and JSON metadata, which
/// numpy.load opens. Members, for the set of identifier <ident> and its tensor at position
/// <k> (0, 1, ...):
///
///   tensorset_<ident>_metadata.json      the set's metadata
///   tensor_<ident>_<k>_metadata.json     the tensor's metadata
///   tensor_<ident>_<k>_array.npy         the tensor's elements, C order; absent for a
///                                        metadata-only tensor (element type void)
///   tensorfile_index.json                written last, at close: {"format": "tensorfile",
///                                        "version": 1, "sets": [{"ident": <ident>,
///                                        "tensors": [<element-type code or "">, ...]}, ...]}
///
/// Element types map to numpy as "c" '|S1', "B" '|b1', "i1" '|i1', "i2".."i8" '<i2'..'<i8',
/// "u1" '|u1', "u2".."u8" '<u2'..'<u8', "f4" '<f4', "f8" '<f8', "c8" '<c8', "c16" '<c16'.
/// Identifiers are unique within a file. A file without the index is incomplete.
namespace Veltrane::IO::TensorFile {

    /// Deflate levels: 1 is the fastest, 12 the smallest. The default, 1, makes frames no
    /// larger than numpy's savez_compressed does, in a fraction of its time.
    constexpr int min_level = 1, max_level = 12, default_level = 1;

    /// Name of the index member.
    extern const char* const index_member;
    /// Member names of a set and of its tensors.
    std::string set_metadata_member(int ident);
    std::string tensor_metadata_member(int ident, size_t k);
    std::string tensor_array_member(int ident, size_t k);

    /// Appends tensor sets to a new file under the writer policy (VeltraneUtil/OutputFile.h).
    /// Members are streamed to a temporary file beside the target, flushed and renamed over it
    /// by close(), so the path holds the old file or the new one, never a partial one; the
    /// writer keeps no set after append() returns. A writer destroyed without close() removes
    /// its temporary file and leaves the path as it was. One thread at a time.
    class Writer {
      public:
        /// A writer of path; compress stores members deflated at the level instead of
        /// uncompressed. ValueError for a target the policy refuses or a level outside
        /// [min_level, max_level], RuntimeError when the temporary file cannot be created.
        explicit Writer(const std::string& path, bool compress = false, int level = default_level);
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        /// Add one set. ValueError for a null set, an identifier already written, or a
        /// tensor whose element type has no code or whose bytes do not fill its shape; such
        /// a set adds nothing. RuntimeError when writing fails, which discards the file.
        void append(const ITensorSet::pointer& tset);
        /// Write the index and rename the file into place. RuntimeError when that fails or
        /// an earlier write failed; the path is then left as it was. Closing twice does
        /// nothing.
        void close();

        const std::string& path() const { return m_path; }
        /// Number of sets appended.
        size_t size() const { return m_index["sets"].size(); }

      private:
        std::string m_path;
        std::unique_ptr<ZipWriter> m_zip;
        Configuration m_index;
        std::map<int, size_t> m_idents;
        bool m_closed{false};
    };

    /// Reads the sets of a file, in file order or by identifier. The file stays open for
    /// the reader's life. Malformed input (not an archive, truncated, a missing member, a
    /// header that contradicts its data, metadata that is not JSON) raises ValueError and
    /// failed I/O RuntimeError, naming the file and the member; no allocation exceeds what
    /// the member's bytes can hold. One thread at a time.
    class Reader {
      public:
        explicit Reader(const std::string& path);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        const std::string& path() const { return m_path; }
        /// Number of sets.
        size_t size() const { return m_sets.size(); }
        /// The identifiers in file order.
        std::vector<int> idents() const;
        /// The set at a position in file order; ValueError beyond size().
        ITensorSet::pointer read(size_t pos);
        /// The set of an identifier; KeyError if the file has none.
        ITensorSet::pointer read_ident(int ident);

      private:
        struct SetEntry {
            int ident;
            std::vector<std::string> dtypes;
        };
        struct Member;
        struct Inflated;
        struct FreeDecompressor {
            void operator()(libdeflate_decompressor* one) const;
        };
        Member find_member(const std::string& name);
        zip_file* open_member(const Member& member);
        void check_end(zip_file* file, const Member& member);
        void read_exactly(zip_file* file, const Member& member, void* buf, size_t count);
        Inflated inflate(const Member& member);
        void check_crc(const Member& member, uint32_t crc);
        std::string read_member(const std::string& name);
        Configuration read_json(const std::string& name);
        ITensor::pointer read_tensor(int ident, size_t k, const std::string& dtype);
        ITensor::pointer read_stored_array(const Member& member, const std::string& dtype,
                                           Configuration md);
        ITensor::pointer read_deflated_array(const Member& member, const std::string& dtype,
                                             Configuration md);
        template <typename F> auto npy_step(const Member& member, F&& step);
        size_t check_array_header(const Member& member, const Npy::Header& head,
                                  const std::string& dtype);
        [[noreturn]] void bad(const std::string& name, const std::string& what) const;

        std::string m_path;
        zip* m_zip{nullptr};
        std::unique_ptr<libdeflate_decompressor, FreeDecompressor> m_inflater;
        size_t m_file_size{0};
        std::vector<SetEntry> m_sets;
        std::map<int, size_t> m_idents;
    };

} // namespace Veltrane::IO::TensorFile
