#include "VeltraneIO/TensorFile.h"

#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneIO/Npy.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/String.h"
#include "VeltraneUtil/Type.h"
#include "ZipWriter.h"

#include <zip.h>

#include <sys/mman.h>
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
        constexpr int format_version = 1;
        // Deflate expands at most about 1032 to 1; a member claiming more is corrupt.
        constexpr uint64_t max_deflate_ratio = 1032;

        struct ElementType {
            const char* code;
            const std::type_info& type;
            size_t size;
        };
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

        /// A tensor read from a file: owns its bytes, left uninitialised until read into.
        class FileTensor : public ITensor {
          public:
            FileTensor(const ElementType& et, shape_t shape, size_t nbytes, Configuration md)
                : m_type(et.type), m_size(et.size), m_shape(std::move(shape)), m_nbytes(nbytes),
                  m_bytes(allocate(nbytes)), m_md(std::move(md)) {}

            const std::type_info& element_type() const override { return m_type; }
            size_t element_size() const override { return m_size; }
            shape_t shape() const override { return m_shape; }
            const std::byte* data() const override { return m_bytes.get(); }
            size_t size() const override { return m_nbytes; }
            Configuration metadata() const override { return m_md; }

            std::byte* store() { return m_bytes.get(); }

          private:
            struct Free {
                void operator()(std::byte* ptr) const { std::free(ptr); }
            };
            using bytes_t = std::unique_ptr<std::byte, Free>;

            /// Large arrays go in huge pages where the system offers them: far fewer page
            /// faults while the bytes are read in.
            static bytes_t allocate(size_t nbytes) {
                constexpr size_t huge = size_t(2) << 20;
                void* ptr = nullptr;
                if (nbytes >= 2 * huge) {
                    ptr = std::aligned_alloc(huge, (nbytes + huge - 1) / huge * huge);
                    if (ptr) ::madvise(ptr, (nbytes + huge - 1) / huge * huge, MADV_HUGEPAGE);
                }
                else if (nbytes) {
                    ptr = std::malloc(nbytes);
                }
                if (nbytes && !ptr) throw std::bad_alloc();
                return bytes_t(static_cast<std::byte*>(ptr));
            }

            const std::type_info& m_type;
            size_t m_size;
            shape_t m_shape;
            size_t m_nbytes;
            bytes_t m_bytes;
            Configuration m_md;
        };

        /// Read up to count bytes of a member into out, which grows with what is read, so that
        /// a declared size that lies costs at most twice the bytes really there. False with
        /// err set on a read error.
        bool read_growing(zip_file_t* file, size_t count, std::string& out, std::string& err) {
            out.assign(std::min<size_t>(count, size_t(1) << 20), '\0');
            size_t got = 0;
            while (got < count) {
                if (got == out.size()) out.resize(std::min(count, 2 * out.size()));
                const zip_int64_t n = zip_fread(file, out.data() + got, out.size() - got);
                if (n < 0) {
                    err = zip_file_strerror(file);
                    return false;
                }
                if (n == 0) break;
                got += size_t(n);
            }
            out.resize(got);
            return true;
        }

        /// Closes a member being read.
        struct MemberFile {
            zip_file_t* file{nullptr};
            ~MemberFile() {
                if (file) zip_fclose(file);
            }
        };

    } // namespace

    // ---------------------------------------------------------------- Writer

    Writer::Writer(const std::string& path, bool compress) : m_path(path) {
        m_zip = std::make_unique<ZipWriter>(path, compress);
        m_index["format"] = format_name;
        m_index["version"] = format_version;
        m_index["sets"] = Json::arrayValue;
    }

    Writer::~Writer() = default;

    void Writer::append(const ITensorSet::pointer& tset) {
        if (!m_zip->open()) raise<RuntimeError>("tensor file %s is closed", m_path);
        if (!tset) raise<ValueError>("tensor file %s: null tensor set", m_path);
        const int ident = tset->ident();
        if (m_idents.count(ident)) {
            raise<ValueError>("tensor file %s: tensor set ident %d is already written", m_path,
                              ident);
        }
        auto tens = tset->tensors();
        const size_t ntens = tens ? tens->size() : 0;

        // Check every tensor before adding any member, so a refused set leaves no trace.
        check_utf8(tset->metadata(),
                   String::format("tensor file %s: set %d metadata", m_path, ident));
        std::vector<std::string> dtypes(ntens);
        for (size_t k = 0; k < ntens; ++k) {
            const auto& ten = (*tens)[k];
            if (!ten)
                raise<ValueError>("tensor file %s: set %d has a null tensor %d", m_path, ident, k);
            check_utf8(ten->metadata(), String::format("tensor file %s: set %d tensor %d metadata",
                                                       m_path, ident, k));
            if (ten->element_type() == typeid(void)) continue;
            const std::string code = ten->dtype();
            const ElementType* et = element_type_of(code);
            if (!et || et->size != ten->element_size()) {
                raise<ValueError>("tensor file %s: set %d tensor %d has unsupported element "
                                  "type %s",
                                  m_path, ident, k, demangle(ten->element_type().name()));
            }
            size_t nbytes = et->size;
            for (size_t extent : ten->shape()) {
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
                m_zip->add(tensor_array_member(ident, k),
                           {{head.data(), head.size()}, {ten->data(), ten->size()}});
            }
            entry["tensors"].append(dtypes[k]);
        }
        m_idents[ident] = m_index["sets"].size();
        m_index["sets"].append(entry);
    }

    void Writer::close() {
        if (m_closed) return;
        if (!m_zip->open()) {
            raise<RuntimeError>("tensor file %s is not written: an earlier write failed", m_path);
        }
        const std::string index = dump_json_pretty(m_index);
        m_zip->add(index_member, {{index.data(), index.size()}});
        m_zip->commit();
        m_closed = true;
    }

    // ---------------------------------------------------------------- Reader

    Reader::Reader(const std::string& path) : m_path(path) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            raise<RuntimeError>("cannot open tensor file %s: %s", path, std::strerror(errno));
        }
        if (!S_ISREG(st.st_mode)) raise<RuntimeError>("tensor file %s is not a file", path);
        m_file_size = size_t(st.st_size);
        int err = 0;
        m_zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        if (!m_zip) {
            zip_error_t error;
            zip_error_init_with_code(&error, err);
            const std::string msg = zip_error_strerror(&error);
            zip_error_fini(&error);
            if (err == ZIP_ER_OPEN || err == ZIP_ER_READ || err == ZIP_ER_SEEK ||
                err == ZIP_ER_MEMORY) {
                raise<RuntimeError>("cannot open tensor file %s: %s", path, msg);
            }
            raise<ValueError>("tensor file %s is not a readable zip archive: %s", path, msg);
        }
        if (zip_name_locate(m_zip, index_member, 0) < 0) {
            zip_close(m_zip);
            m_zip = nullptr;
            raise<ValueError>("tensor file %s, member %s: missing, the file is incomplete", path,
                              index_member);
        }
        try {
            const Configuration index = read_json(index_member);
            auto bad = [&](const char* what) {
                raise<ValueError>("tensor file %s, member %s: %s", m_path, index_member, what);
            };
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

    void Reader::check_end(zip_file_t* file, const std::string& name) {
        // The checksum is verified by the read that finds the end of the member.
        char extra;
        const zip_int64_t n = zip_fread(file, &extra, 1);
        if (n < 0) {
            raise<ValueError>("tensor file %s, member %s: %s", m_path, name,
                              zip_file_strerror(file));
        }
        if (n > 0) {
            raise<ValueError>("tensor file %s, member %s: longer than declared", m_path, name);
        }
    }

    std::string Reader::read_member(const std::string& name) {
        const zip_int64_t idx = zip_name_locate(m_zip, name.c_str(), 0);
        if (idx < 0) raise<ValueError>("tensor file %s, member %s: missing", m_path, name);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, idx, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            !(st.valid & ZIP_STAT_COMP_SIZE)) {
            raise<ValueError>("tensor file %s, member %s: %s", m_path, name, zip_strerror(m_zip));
        }
        const bool stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
        if (st.comp_size > m_file_size ||
            (stored ? st.size != st.comp_size
                    : st.size > st.comp_size * max_deflate_ratio + 1024)) {
            raise<ValueError>("tensor file %s, member %s: declared size %d does not fit the "
                              "member's %d stored bytes",
                              m_path, name, st.size, st.comp_size);
        }
        MemberFile mf;
        mf.file = zip_fopen_index(m_zip, idx, 0);
        if (!mf.file) {
            raise<ValueError>("tensor file %s, member %s: %s", m_path, name, zip_strerror(m_zip));
        }
        std::string ret, err;
        if (!read_growing(mf.file, size_t(st.size), ret, err)) {
            raise<ValueError>("tensor file %s, member %s: %s", m_path, name, err);
        }
        if (ret.size() != st.size) {
            raise<ValueError>("tensor file %s, member %s: truncated, %d of %d bytes", m_path, name,
                              ret.size(), st.size);
        }
        check_end(mf.file, name);
        return ret;
    }

    Configuration Reader::read_json(const std::string& name) {
        const std::string text = read_member(name);
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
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
        if (dtype.empty()) {
            if (zip_name_locate(m_zip, tensor_array_member(ident, k).c_str(), 0) >= 0) {
                raise<ValueError>("tensor file %s, member %s: array of a metadata-only tensor",
                                  m_path, tensor_array_member(ident, k));
            }
            auto ten = std::make_shared<Aux::SimpleTensor>(md);
            return ten;
        }
        const std::string name = tensor_array_member(ident, k);
        const ElementType& et = *element_type_of(dtype);
        auto fail = [&](const std::string& what) {
            raise<ValueError>("tensor file %s, member %s: %s", m_path, name, what);
        };

        const zip_int64_t idx = zip_name_locate(m_zip, name.c_str(), 0);
        if (idx < 0) fail("missing");
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, idx, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            !(st.valid & ZIP_STAT_COMP_SIZE)) {
            fail(zip_strerror(m_zip));
        }
        const bool stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
        if (st.comp_size > m_file_size ||
            (stored ? st.size != st.comp_size
                    : st.size > st.comp_size * max_deflate_ratio + 1024)) {
            fail(String::format("declared size %d does not fit the member's %d stored bytes",
                                st.size, st.comp_size));
        }
        MemberFile mf;
        mf.file = zip_fopen_index(m_zip, idx, 0);
        if (!mf.file) fail(zip_strerror(m_zip));
        auto read_exactly = [&](void* buf, size_t count) {
            size_t got = 0;
            while (got < count) {
                const zip_int64_t n =
                    zip_fread(mf.file, static_cast<char*>(buf) + got, count - got);
                if (n < 0) fail(zip_file_strerror(mf.file));
                if (n == 0) break;
                got += size_t(n);
            }
            if (got != count) fail(String::format("truncated at %d of %d bytes", got, count));
        };

        Npy::Header head;
        try {
            std::byte prefix[Npy::prefix_size];
            const size_t nprefix = std::min<size_t>(Npy::prefix_size, st.size);
            read_exactly(prefix, nprefix);
            const size_t hsize = Npy::header_size(prefix, nprefix);
            if (hsize > st.size) {
                fail(String::format("npy header of %d bytes in a member of %d", hsize, st.size));
            }
            std::string text(hsize, '\0');
            std::memcpy(text.data(), prefix, nprefix);
            read_exactly(text.data() + nprefix, hsize - nprefix);
            head = Npy::parse_header(reinterpret_cast<const std::byte*>(text.data()), hsize);
        }
        catch (const ValueError& err) {
            const std::string msg = error_message(err);
            if (msg.rfind("tensor file ", 0) == 0) throw;
            fail(msg);
        }
        const std::string got_dtype = Npy::dtype_of(head.descr);
        if (got_dtype.empty()) fail("unknown dtype '" + head.descr + "'");
        if (got_dtype != dtype) {
            fail("dtype '" + head.descr + "' where the index says \"" + dtype + "\"");
        }
        if (head.fortran_order) fail("Fortran order where the layout is C order");
        const size_t avail = st.size - head.size;
        size_t nbytes = et.size;
        for (size_t extent : head.shape) {
            if (extent && nbytes > std::numeric_limits<size_t>::max() / extent) {
                fail("shape overflows");
            }
            nbytes *= extent;
        }
        if (nbytes != avail) {
            fail(String::format("shape needs %d data bytes, member holds %d", nbytes, avail));
        }
        std::string packed, err;
        if (!stored) {
            // Inflated into a buffer that grows with the bytes really there.
            if (!read_growing(mf.file, nbytes, packed, err)) fail(err);
            if (packed.size() != nbytes) {
                fail(String::format("truncated at %d of %d bytes", packed.size(), nbytes));
            }
        }
        auto ten = std::make_shared<FileTensor>(et, head.shape, nbytes, std::move(md));
        if (stored) {
            read_exactly(ten->store(), nbytes);
        }
        else if (nbytes) {
            std::memcpy(ten->store(), packed.data(), nbytes);
        }
        check_end(mf.file, name);
        return ten;
    }

    ITensorSet::pointer Reader::read(size_t pos) {
        if (pos >= m_sets.size()) {
            raise<ValueError>("tensor file %s: no set at position %d of %d", m_path, pos,
                              m_sets.size());
        }
        const auto& entry = m_sets[pos];
        Configuration md = read_json(set_metadata_member(entry.ident));
        auto tens = std::make_shared<ITensor::vector>();
        tens->reserve(entry.dtypes.size());
        for (size_t k = 0; k < entry.dtypes.size(); ++k)
            tens->push_back(read_tensor(entry.ident, k, entry.dtypes[k]));
        return std::make_shared<Aux::SimpleTensorSet>(entry.ident, std::move(md), tens);
    }

    ITensorSet::pointer Reader::read_ident(int ident) {
        auto it = m_idents.find(ident);
        if (it == m_idents.end()) {
            raise<KeyError>("tensor file %s: no set of ident %d", m_path, ident);
        }
        return read(it->second);
    }

} // namespace Veltrane::IO::TensorFile
