/*
 * Writes tensor sets into a zip archive of JSON and npy members and reads them back. The Writer
 * checks a whole set, streams its members through a ZipWriter and gathers the index in memory
 * until close() adds it last and commits. The Reader loads and checks that index in its
 * constructor; each read then rebuilds the member names from identifier and position. Array
 * members take one of two paths, stored ones read through libzip straight into the tensor and
 * deflated ones inflated in memory by libdeflate, and both end in the same header check.
 */
#include "VeltraneIO/TensorFile.h"

#include "HugeBuffer.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneIO/Npy.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/String.h"
#include "VeltraneUtil/Type.h"
#include "ZipWriter.h"

#include <libdeflate.h>
#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

namespace Veltrane::IO::TensorFile {

    const char* const index_member = "tensorfile_index.json";

    // Writer and Reader both get their names from these three functions, so a change to one of
    // them makes files already written unreadable.
    std::string set_metadata_member(int ident) {
        return "tensorset_" + std::to_string(ident) + "_metadata.json";
    }
    std::string tensor_metadata_member(int ident, size_t k) {
        return "tensor_" + std::to_string(ident) + "_" + std::to_string(k) + "_metadata.json";
    }
    std::string tensor_array_member(int ident, size_t k) {
        return "tensor_" + std::to_string(ident) + "_" + std::to_string(k) + "_array.npy";
    }

    namespace {

        constexpr const char* format_name = "tensorfile";
        // The Reader accepts exactly this number, so raising it shuts out files written with the
        // old one.
        constexpr int format_version = 1;
        // Deflate expands at most about 1032 to 1; a member claiming more is corrupt.
        constexpr uint64_t max_deflate_ratio = 1032;

        struct ElementType {
            const char* code;
            // A reference suffices because type_info objects live as long as the program.
            const std::type_info& type;
            size_t size;
        };
        // The codes have to agree with those of dtype() and of the table in Npy.cxx. There is no
        // entry for void, whose code is the empty string, so looking that up gives null.
        const ElementType element_types[] = {
            {"c", typeid(char), 1},
            {"B", typeid(std::byte), 1},
            {"i1", typeid(signed char), 1},
            {"i2", typeid(short), 2},
            {"i4", typeid(int), 4},
            {"i8", typeid(long), 8},
            {"u1", typeid(unsigned char), 1},
            {"u2", typeid(unsigned short), 2},
            {"u4", typeid(unsigned int), 4},
            {"u8", typeid(unsigned long), 8},
            {"f4", typeid(float), 4},
            {"f8", typeid(double), 8},
            {"c8", typeid(std::complex<float>), 8},
            {"c16", typeid(std::complex<double>), 16},
        };

        const ElementType* element_type_of(const std::string& code) {
            for (const auto& one : element_types) {
                if (code == one.code) return &one;
            }
            return nullptr;
        }

        using IO::bytes_t;
        // Zero bytes give a null pointer and no error; such a block is used with a count of zero.
        bytes_t allocate(size_t nbytes) { return allocate_bytes(nbytes); }

        /// A tensor read from a file: owns its bytes, which start at an offset into the block
        /// it holds.
        class FileTensor : public ITensor {
          public:
            /// Uninitialised bytes, to be read into.
            FileTensor(const ElementType& et, shape_t shape, size_t nbytes, Configuration md)
                : FileTensor(et, std::move(shape), allocate(nbytes), 0, nbytes, std::move(md)) {}
            /// The nbytes at offset of a block.
            FileTensor(const ElementType& et, shape_t shape, bytes_t block, size_t offset,
                       size_t nbytes, Configuration md)
                : m_type(et.type), m_size(et.size), m_shape(std::move(shape)), m_nbytes(nbytes),
                  m_block(std::move(block)), m_offset(offset), m_md(std::move(md)) {}

            const std::type_info& element_type() const override { return m_type; }
            size_t element_size() const override { return m_size; }
            shape_t shape() const override { return m_shape; }
            const std::byte* data() const override {
                // A tensor without elements, of shape {0, 4} say, reports null even if its block
                // still holds an npy header.
                return m_nbytes ? m_block.get() + m_offset : nullptr;
            }
            size_t size() const override { return m_nbytes; }
            Configuration metadata() const override { return m_md; }

            // Writable view of the bytes that data() returns, for filling the tensor before it is
            // handed out.
            std::byte* store() { return m_nbytes ? m_block.get() + m_offset : nullptr; }

          private:
            const std::type_info& m_type;
            size_t m_size;
            shape_t m_shape;
            size_t m_nbytes;
            bytes_t m_block;
            // Zero for a block made for the tensor; the header's length, 128 for instance, when
            // the tensor keeps a whole inflated member.
            size_t m_offset;
            Configuration m_md;
        };

        /// Closes a member being read.
        struct MemberFile {
            zip_file_t* file{nullptr};
            // Runs when a read step throws as well, so the error paths need no zip_fclose() of
            // their own.
            ~MemberFile() {
                if (file) zip_fclose(file);
            }
        };

        uint32_t crc32(uint32_t crc, const void* data, size_t size) {
            // An empty buffer may be a null pointer, so it leaves the running checksum alone
            // instead of reaching libdeflate.
            return size ? libdeflate_crc32(crc, data, size) : crc;
        }

    } // namespace

    // ---------------------------------------------------------------- Writer

    Writer::Writer(const std::string& path, bool compress, int level) : m_path(path) {
        // The level is checked even when compress is false, and before the ZipWriter exists, so a
        // refused level has no file to undo.
        if (level < min_level || level > max_level) {
            raise<ValueError>("cannot write tensor file %s: deflate level %d is not in [%d, %d]",
                              path, level, min_level, max_level);
        }
        // Level 0 stands for uncompressed members; it lies below min_level, so a caller cannot ask
        // for it by way of level.
        m_zip = std::make_unique<ZipWriter>(path, compress ? level : 0);
        m_index["format"] = format_name;
        m_index["version"] = format_version;
        // Set explicitly so that a file without sets gets an empty array: a null here would be
        // refused by the Reader as not an array.
        m_index["sets"] = Json::arrayValue;
    }

    // Defined here because destroying the unique_ptr needs the complete ZipWriter type, which the
    // header just forward declares.
    Writer::~Writer() = default;

    void Writer::append(const ITensorSet::pointer& tset) {
        if (!m_zip->open()) raise<RuntimeError>("tensor file %s is closed", m_path);
        if (!tset) raise<ValueError>("tensor file %s: null tensor set", m_path);
        const int ident = tset->ident();
        // Member names are built from the identifier, so a second set with the same one would
        // repeat them within the archive.
        if (m_idents.count(ident)) {
            raise<ValueError>("tensor file %s: tensor set ident %d is already written", m_path,
                              ident);
        }
        auto tens = tset->tensors();
        // A set whose tensor list is null is written like a set with no tensors.
        const size_t ntens = tens ? tens->size() : 0;

        // Check every tensor before adding any member, so a refused set leaves no trace.
        check_utf8(tset->metadata(),
                   String::format("tensor file %s: set %d metadata", m_path, ident));
        // An entry left empty marks a metadata-only tensor: the second loop then writes no array
        // member and the index gets "".
        std::vector<std::string> dtypes(ntens);
        for (size_t k = 0; k < ntens; ++k) {
            const auto& ten = (*tens)[k];
            if (!ten)
                raise<ValueError>("tensor file %s: set %d has a null tensor %d", m_path, ident, k);
            check_utf8(ten->metadata(), String::format("tensor file %s: set %d tensor %d metadata",
                                                       m_path, ident, k));
            // Comes after the metadata check because the metadata of such a tensor is written too.
            if (ten->element_type() == typeid(void)) continue;
            const std::string code = ten->dtype();
            const ElementType* et = element_type_of(code);
            // The size is compared as well as the code, since the byte count below is worked out
            // from the table's size.
            if (!et || et->size != ten->element_size()) {
                raise<ValueError>("tensor file %s: set %d tensor %d has unsupported element "
                                  "type %s",
                                  m_path, ident, k, demangle(ten->element_type().name()));
            }
            size_t nbytes = et->size;
            for (size_t extent : ten->shape()) {
                // Dividing the limit tests for overflow without causing it. A zero extent is let
                // through to avoid dividing by zero and turns the product into 0. For "f4" and
                // shape {3, 4} the product goes 4, 12, 48.
                if (extent && nbytes > std::numeric_limits<size_t>::max() / extent) {
                    raise<ValueError>("tensor file %s: set %d tensor %d shape overflows", m_path,
                                      ident, k);
                }
                nbytes *= extent;
            }
            if (nbytes != ten->size()) {
                raise<ValueError>("tensor file %s: set %d tensor %d holds %d bytes, its shape "
                                  "needs %d",
                                  m_path, ident, k, ten->size(), nbytes);
            }
            dtypes[k] = code;
        }

        // add() receives pointer and length pairs, so the dumped text is kept in a named local for
        // the length of the call.
        const std::string smd = dump_json(tset->metadata());
        m_zip->add(set_metadata_member(ident), {{smd.data(), smd.size()}});
        Configuration entry;
        entry["ident"] = ident;
        entry["tensors"] = Json::arrayValue;
        for (size_t k = 0; k < ntens; ++k) {
            const auto& ten = (*tens)[k];
            const std::string md = dump_json(ten->metadata());
            m_zip->add(tensor_metadata_member(ident, k), {{md.data(), md.size()}});
            if (!dtypes[k].empty()) {
                const std::string head = Npy::header(dtypes[k], ten->shape());
                // Header and elements go in as two parts of one member, which spares joining them
                // in a buffer first.
                m_zip->add(tensor_array_member(ident, k),
                           {{head.data(), head.size()}, {ten->data(), ten->size()}});
            }
            entry["tensors"].append(dtypes[k]);
        }
        // Reached after every member has been added, so a set that failed halfway is not listed.
        // The size is taken before the append below and is therefore the new set's position, 0 for
        // the first.
        m_idents[ident] = m_index["sets"].size();
        m_index["sets"].append(entry);
    }

    void Writer::close() {
        if (m_closed) return;
        // A writer that was closed normally has returned above, so an archive no longer open at
        // this point means a failure during an earlier call.
        if (!m_zip->open()) {
            raise<RuntimeError>("tensor file %s is not written: an earlier write failed", m_path);
        }
        const std::string index = dump_json_pretty(m_index);
        // Added after all sets, because the Reader takes the presence of the index as the sign of
        // a complete file.
        m_zip->add(index_member, {{index.data(), index.size()}});
        m_zip->commit();
        // Set after commit() has returned, so a close() that threw is not taken for a finished one
        // by the next call.
        m_closed = true;
    }

    // ---------------------------------------------------------------- Reader

    Reader::Reader(const std::string& path) : m_path(path) {
        // stat() runs before libzip opens the file: it gives a plain system error for a missing
        // path, turns away directories and pipes, and supplies the file size that find_member()
        // uses as a limit.
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            raise<RuntimeError>("cannot open tensor file %s: %s", path, std::strerror(errno));
        }
        if (!S_ISREG(st.st_mode)) raise<RuntimeError>("tensor file %s is not a file", path);
        m_file_size = size_t(st.st_size);
        int err = 0;
        // ZIP_CHECKCONS makes libzip run additional consistency checks on the archive and refuse
        // to open it when they fail.
        m_zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        if (!m_zip) {
            zip_error_t error;
            zip_error_init_with_code(&error, err);
            // Copied into a string because zip_error_fini() releases the text that
            // zip_error_strerror() returned.
            const std::string msg = zip_error_strerror(&error);
            zip_error_fini(&error);
            // These codes mean that the file could not be read, hence RuntimeError; the remaining
            // ones are put down to its content and become ValueError.
            if (err == ZIP_ER_OPEN || err == ZIP_ER_READ || err == ZIP_ER_SEEK ||
                err == ZIP_ER_MEMORY) {
                raise<RuntimeError>("cannot open tensor file %s: %s", path, msg);
            }
            raise<ValueError>("tensor file %s is not a readable zip archive: %s", path, msg);
        }
        if (zip_name_locate(m_zip, index_member, 0) < 0) {
            // The destructor does not run when a constructor throws, so the archive has to be
            // closed by hand, here and in the catch block below.
            zip_close(m_zip);
            m_zip = nullptr;
            raise<ValueError>("tensor file %s, member %s: missing, the file is incomplete", path,
                              index_member);
        }
        try {
            const Configuration index = read_json(index_member);
            // Hides the member function bad() within this block and fills in the index member's
            // name.
            auto bad = [&](const char* what) {
                raise<ValueError>("tensor file %s, member %s: %s", m_path, index_member, what);
            };
            // isObject() has to come first, as jsoncpp throws when a number or string is indexed
            // by key. A missing key of a const value reads as null, which the type tests then
            // refuse.
            if (!index.isObject() || !index["format"].isString() ||
                index["format"].asString() != format_name) {
                bad("not a tensor file index");
            }
            if (!index["version"].isInt() || index["version"].asInt() != format_version) {
                bad("unsupported version");
            }
            const Configuration& sets = index["sets"];
            if (!sets.isArray()) bad("\"sets\" is not an array");
            const auto nentries = uint64_t(zip_get_num_entries(m_zip, 0));
            uint64_t nmembers = 0;
            for (const auto& one : sets) {
                if (!one.isObject() || !one["ident"].isInt() || !one["tensors"].isArray()) {
                    bad("a set entry lacks an integer \"ident\" or a \"tensors\" array");
                }
                SetEntry entry{one["ident"].asInt(), {}};
                // Each set needs one metadata member and each tensor at least one more, so the
                // running total is a lower bound. A file with one set of one array has four
                // entries, index included, and counts 2 here. The test stops an index that claims
                // more than the archive could hold before its lists are copied.
                nmembers += 1 + one["tensors"].size();
                if (nmembers > nentries) bad("lists more members than the archive holds");
                for (const auto& code : one["tensors"]) {
                    if (!code.isString() ||
                        (!code.asString().empty() && !element_type_of(code.asString()))) {
                        raise<ValueError>("tensor file %s, member %s: unknown element type %s "
                                          "in set %d",
                                          m_path, index_member, dump_json(code), entry.ident);
                    }
                    entry.dtypes.push_back(code.asString());
                }
                // The current size is the position this entry gets from the push_back() below, so
                // the two must stay in this order. emplace() reports false when the identifier is
                // already there.
                if (!m_idents.emplace(entry.ident, m_sets.size()).second) {
                    raise<ValueError>("tensor file %s, member %s: set ident %d appears twice",
                                      m_path, index_member, entry.ident);
                }
                m_sets.push_back(std::move(entry));
            }
        }
        catch (...) {
            zip_close(m_zip);
            m_zip = nullptr;
            throw;
        }
    }

    Reader::~Reader() {
        if (m_zip) zip_close(m_zip);
    }

    std::vector<int> Reader::idents() const {
        std::vector<int> ret;
        for (const auto& one : m_sets)
            ret.push_back(one.ident);
        return ret;
    }

    /// A member as the archive's directory declares it.
    struct Reader::Member {
        std::string name;
        zip_int64_t index;
        // Inflated size and size within the archive. Both are the directory's claims:
        // find_member() tests them for plausibility, and reading the data shows whether they hold.
        uint64_t size, comp_size;
        // Checksum of the uncompressed bytes, compared by check_crc() for deflated members; for
        // stored ones libzip does that work.
        uint32_t crc;
        bool stored; ///< stored, or else deflated
    };

    /// A deflated member's bytes.
    struct Reader::Inflated {
        bytes_t bytes;
        // Bytes the stream really produced, which can be fewer than the block has room for.
        size_t size;
    };

    void Reader::FreeDecompressor::operator()(libdeflate_decompressor* one) const {
        libdeflate_free_decompressor(one);
    }

    // Declared [[noreturn]], so callers go on without a return or an else after it.
    void Reader::bad(const std::string& name, const std::string& what) const {
        raise<ValueError>("tensor file %s, member %s: %s", m_path, name, what);
    }

    // Looks a member up and vets its directory entry before memory is sized by it, so the
    // functions that take a Member can rely on its sizes being plausible.
    Reader::Member Reader::find_member(const std::string& name) {
        const zip_int64_t idx = zip_name_locate(m_zip, name.c_str(), 0);
        if (idx < 0) bad(name, "missing");
        zip_stat_t st;
        zip_stat_init(&st);
        constexpr zip_uint64_t need =
            ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        if (zip_stat_index(m_zip, idx, 0, &st) != 0) bad(name, zip_strerror(m_zip));
        // libzip marks in valid which fields it filled in; without this test a size or checksum
        // could be just the initial value.
        if ((st.valid & need) != need) bad(name, "the archive's directory entry is incomplete");
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            bad(name, "encrypted");
        }
        if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
            bad(name, String::format("compression method %d, neither stored nor deflated",
                                     st.comp_method));
        }
        const bool stored = st.comp_method == ZIP_CM_STORE;
        // The packed size is held against the file size first, which also keeps the product below
        // it small. The added 1024 gives short members some slack: 10 deflated bytes may claim up
        // to 10 * 1032 + 1024 = 11344.
        if (st.comp_size > m_file_size ||
            (stored ? st.size != st.comp_size
                    : st.size > st.comp_size * max_deflate_ratio + 1024)) {
            bad(name, String::format("declared size %d does not fit the member's %d stored bytes",
                                     st.size, st.comp_size));
        }
        return Member{name, idx, st.size, st.comp_size, st.crc, stored};
    }

    // The result is not null, since a failure throws, and the caller must close it; the callers
    // here put it straight into a MemberFile.
    zip_file_t* Reader::open_member(const Member& member) {
        // A deflated member's stream as it lies, for libdeflate; a stored member's bytes
        // through libzip's checksum.
        zip_file_t* file =
            zip_fopen_index(m_zip, member.index, member.stored ? 0 : ZIP_FL_COMPRESSED);
        if (!file) bad(member.name, zip_strerror(m_zip));
        return file;
    }

    void Reader::read_exactly(zip_file_t* file, const Member& member, void* buf, size_t count) {
        size_t got = 0;
        while (got < count) {
            // zip_fread() may return fewer bytes than asked for, hence the loop. Zero means the
            // member has ended, which before count bytes is reported as truncation. With a count
            // of zero buf is not touched and may be null.
            const zip_int64_t n = zip_fread(file, static_cast<char*>(buf) + got, count - got);
            if (n < 0) bad(member.name, zip_file_strerror(file));
            if (n == 0) break;
            got += size_t(n);
        }
        if (got != count)
            bad(member.name, String::format("truncated at %d of %d bytes", got, count));
    }

    // To be called once all declared bytes of a stored member have been read; a result of 0 from
    // the extra read is the good case.
    void Reader::check_end(zip_file_t* file, const Member& member) {
        // libzip verifies a stored member's checksum on the read that finds its end.
        char extra;
        const zip_int64_t n = zip_fread(file, &extra, 1);
        if (n < 0) bad(member.name, zip_file_strerror(file));
        if (n > 0) bad(member.name, "longer than declared");
    }

    void Reader::check_crc(const Member& member, uint32_t crc) {
        if (crc != member.crc) bad(member.name, "CRC error: the bytes differ from their checksum");
    }

    Reader::Inflated Reader::inflate(const Member& member) {
        // Made for the first deflated member and reused for later ones, so a file of stored
        // members does without it. It is working state shared between calls, which is why two
        // threads must not read through one Reader at once.
        if (!m_inflater) m_inflater.reset(libdeflate_alloc_decompressor());
        if (!m_inflater) throw std::bad_alloc();
        // The stored bytes lie within the file (find_member checks).
        const bytes_t packed = allocate(size_t(member.comp_size));
        {
            MemberFile mf{open_member(member)};
            read_exactly(mf.file, member, packed.get(), member.comp_size);
        }
        // The output grows, from a few times the stored bytes, until the stream fits: a
        // declared size that lies costs at most twice the bytes really there.
        size_t cap = size_t(std::min(member.size, 8 * member.comp_size + 65536));
        for (;;) {
            // Each try gets a new block and decodes from the beginning, as this libdeflate call
            // does not resume; the previous block is freed when its round ends.
            Inflated out{allocate(cap), 0};
            const auto rc = libdeflate_deflate_decompress(
                m_inflater.get(), packed.get(), member.comp_size, out.bytes.get(), cap, &out.size);
            if (rc == LIBDEFLATE_SUCCESS) {
                // The stream ended properly but gave fewer bytes than the directory declares.
                if (out.size != member.size) {
                    bad(member.name,
                        String::format("truncated at %d of %d bytes", out.size, member.size));
                }
                // Needed because opening the member as raw deflated data bypasses libzip's own
                // checksum test.
                check_crc(member, crc32(0, out.bytes.get(), out.size));
                return out;
            }
            if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) bad(member.name, "not a valid deflate stream");
            // At full declared size a lack of space means that the stream holds more than it
            // should. This is also what ends the loop, since cap grows to member.size and no
            // further.
            if (cap == member.size) bad(member.name, "longer than declared");
            cap = size_t(std::min(member.size, 2 * uint64_t(cap)));
        }
    }

    std::string Reader::read_member(const std::string& name) {
        const Member member = find_member(name);
        if (!member.stored) {
            const Inflated in = inflate(member);
            return std::string(reinterpret_cast<const char*>(in.bytes.get()), in.size);
        }
        // For a stored member find_member() has matched this size with bytes that fit in the file,
        // so the allocation is bounded by the file's length.
        std::string ret(size_t(member.size), '\0');
        MemberFile mf{open_member(member)};
        read_exactly(mf.file, member, ret.data(), ret.size());
        check_end(mf.file, member);
        return ret;
    }

    Configuration Reader::read_json(const std::string& name) {
        const std::string text = read_member(name);
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        // Makes text after the JSON value an error instead of ignoring it; repeated keys, by the
        // next setting, are let through.
        builder["failIfExtra"] = true;
        builder["rejectDupKeys"] = false;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Configuration ret;
        std::string errs;
        bool ok = false;
        try {
            ok = reader->parse(text.data(), text.data() + text.size(), &ret, &errs);
        }
        catch (const std::exception& err) {
            errs = err.what();
        }
        if (!ok) {
            raise<ValueError>("tensor file %s, member %s: not JSON: %s", m_path, name, errs);
        }
        return ret;
    }

    ITensor::pointer Reader::read_tensor(int ident, size_t k, const std::string& dtype) {
        Configuration md = read_json(tensor_metadata_member(ident, k));
        const std::string name = tensor_array_member(ident, k);
        if (dtype.empty()) {
            // The index says there are no elements, so an array member under this name contradicts
            // it and is refused rather than ignored.
            if (zip_name_locate(m_zip, name.c_str(), 0) >= 0) {
                bad(name, "array of a metadata-only tensor");
            }
            return std::make_shared<Aux::SimpleTensor>(md);
        }
        const Member member = find_member(name);
        // Both paths check the same header rules; they differ in where the bytes are decoded and
        // who verifies the checksum.
        return member.stored ? read_stored_array(member, dtype, std::move(md))
                             : read_deflated_array(member, dtype, std::move(md));
    }

    /// Run a step of npy header parsing; its errors name the member.
    template <typename F> auto Reader::npy_step(const Member& member, F&& step) {
        try {
            return step();
        }
        catch (const ValueError& err) {
            bad(member.name, error_message(err));
        }
    }

    size_t Reader::check_array_header(const Member& member, const Npy::Header& head,
                                      const std::string& dtype) {
        // Compared as codes, not as strings, so a header with '<i1' is as good as one with '|i1'
        // for the code "i1".
        const std::string got_dtype = Npy::dtype_of(head.descr);
        if (got_dtype.empty()) bad(member.name, "unknown dtype '" + head.descr + "'");
        if (got_dtype != dtype) {
            bad(member.name, "dtype '" + head.descr + "' where the index says \"" + dtype + "\"");
        }
        if (head.fortran_order) bad(member.name, "Fortran order where the layout is C order");
        // Callers must have made sure that the header fits in the member, or this subtraction
        // would wrap; both do so before parsing it.
        const size_t avail = size_t(member.size) - head.size;
        // The lookup cannot give null: the constructor refused unknown codes, and read_tensor()
        // deals with the empty one before coming here.
        size_t nbytes = element_type_of(dtype)->size;
        for (size_t extent : head.shape) {
            if (extent && nbytes > std::numeric_limits<size_t>::max() / extent) {
                bad(member.name, "shape overflows");
            }
            nbytes *= extent;
        }
        // The sizes must match exactly. For "f4", shape {3, 4} and a header of 128 bytes the
        // member has to hold 176, which leaves the 48 that the shape needs.
        if (nbytes != avail) {
            bad(member.name,
                String::format("shape needs %d data bytes, member holds %d", nbytes, avail));
        }
        return nbytes;
    }

    ITensor::pointer Reader::read_stored_array(const Member& member, const std::string& dtype,
                                               Configuration md) {
        MemberFile mf{open_member(member)};
        std::byte prefix[Npy::prefix_size];
        // A member shorter than the prefix is read whole, and header_size() then refuses it if the
        // bytes do not suffice.
        const size_t nprefix = std::min<size_t>(Npy::prefix_size, member.size);
        read_exactly(mf.file, member, prefix, nprefix);
        const size_t hsize = npy_step(member, [&] { return Npy::header_size(prefix, nprefix); });
        // Tested before the text buffer is allocated, since a header can claim a length of up to 4
        // GiB.
        if (hsize > member.size) {
            bad(member.name,
                String::format("npy header of %d bytes in a member of %d", hsize, member.size));
        }
        // A version 1 header may claim 10 or 11 bytes while 12 have already been read; the
        // remaining count below would then wrap.
        if (hsize < nprefix) bad(member.name, String::format("npy header of %d bytes", hsize));
        std::string text(hsize, '\0');
        std::memcpy(text.data(), prefix, nprefix);
        read_exactly(mf.file, member, text.data() + nprefix, hsize - nprefix);
        const Npy::Header head = npy_step(member, [&] {
            return Npy::parse_header(reinterpret_cast<const std::byte*>(text.data()), hsize);
        });
        // Must precede the allocation: it ties the byte count of the shape to what the member
        // holds, so a false shape cannot ask for a huge block.
        const size_t nbytes = check_array_header(member, head, dtype);
        auto ten = std::make_shared<FileTensor>(*element_type_of(dtype), head.shape, nbytes,
                                                std::move(md));
        // The stream now stands at the first element, so the data go straight into the tensor
        // without a buffer in between.
        read_exactly(mf.file, member, ten->store(), nbytes);
        // Has to run before the tensor is returned, as this is the read that brings out a checksum
        // error.
        check_end(mf.file, member);
        return ten;
    }

    ITensor::pointer Reader::read_deflated_array(const Member& member, const std::string& dtype,
                                                 Configuration md) {
        // The whole member is inflated and its checksum verified before the header is looked at.
        Inflated in = inflate(member);
        const std::byte* bytes = in.bytes.get();
        const size_t nprefix = std::min<size_t>(Npy::prefix_size, in.size);
        const size_t hsize = npy_step(member, [&] { return Npy::header_size(bytes, nprefix); });
        if (hsize > in.size) {
            bad(member.name,
                String::format("npy header of %d bytes in a member of %d", hsize, in.size));
        }
        const Npy::Header head = npy_step(member, [&] { return Npy::parse_header(bytes, hsize); });
        const size_t nbytes = check_array_header(member, head, dtype);
        const ElementType& et = *element_type_of(dtype);
        // Data at a multiple of 64 bytes, where numpy and our writer put them, are aligned
        // for every element type: the tensor keeps the inflated block.
        if (hsize % 64 == 0) {
            // The parsed header holds copies, not pointers into the block, so the block can be
            // moved into the tensor. The npy header stays in memory in front of the data for as
            // long as the tensor lives.
            return std::make_shared<FileTensor>(et, head.shape, std::move(in.bytes), hsize, nbytes,
                                                std::move(md));
        }
        auto ten = std::make_shared<FileTensor>(et, head.shape, nbytes, std::move(md));
        // For an empty array store() is null, which memcpy() must not be given even with a length
        // of zero.
        if (nbytes) std::memcpy(ten->store(), bytes + hsize, nbytes);
        return ten;
    }

    // Reads from the archive on each call and keeps nothing, so reading one position twice makes
    // two separate sets. If a member fails, the exception discards the tensors read so far.
    ITensorSet::pointer Reader::read(size_t pos) {
        if (pos >= m_sets.size()) {
            raise<ValueError>("tensor file %s: no set at position %d of %d", m_path, pos,
                              m_sets.size());
        }
        const auto& entry = m_sets[pos];
        Configuration md = read_json(set_metadata_member(entry.ident));
        auto tens = std::make_shared<ITensor::vector>();
        tens->reserve(entry.dtypes.size());
        // The position in the index entry selects both the element code and the member names, so
        // the tensors come back in the order in which they were appended.
        for (size_t k = 0; k < entry.dtypes.size(); ++k)
            tens->push_back(read_tensor(entry.ident, k, entry.dtypes[k]));
        return std::make_shared<Aux::SimpleTensorSet>(entry.ident, std::move(md), tens);
    }

    ITensorSet::pointer Reader::read_ident(int ident) {
        auto it = m_idents.find(ident);
        if (it == m_idents.end()) {
            raise<KeyError>("tensor file %s: no set of ident %d", m_path, ident);
        }
        // The map holds positions in m_sets, filled in step with it by the constructor, so the
        // range check in read() passes here.
        return read(it->second);
    }

} // namespace Veltrane::IO::TensorFile
