// The tensor-file writer: a tensor set of any element types, shapes, bytes and metadata
// (strings of any bytes, numbers of any bits, nested lists and objects) built from the bytes
// is refused with ValueError, or written and read back equal.
#include "RawTensor.h"

#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneIO/TensorFile.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"

#include <unistd.h>

#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

using namespace Veltrane;
namespace TF = Veltrane::IO::TensorFile;

namespace {

    // Bytes hands out the input piece by piece, and metadata() and tensor() build values from it
    // in a fixed order: ident, set metadata, tensor count, then for each tensor its type, shape,
    // payload and metadata. The set is appended to a file and read back for comparison. Changing
    // the order or number of bytes drawn changes what existing corpus inputs mean.
    class Bytes {
      public:
        Bytes(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
        // Past the end this yields zeros, so any input, even an empty one, builds a complete set:
        // a zero picks null metadata and a count of 0.
        uint8_t byte() {
            if (!m_left) return 0;
            --m_left;
            return *m_data++;
        }
        // Copying through a buffer avoids misaligned access. The bytes keep memory order: on a
        // little-endian machine 3, 0, 0, 0 give the int 3.
        template <typename T> T raw() {
            unsigned char buf[sizeof(T)] = {};
            for (auto& one : buf)
                one = byte();
            T val;
            std::memcpy(&val, buf, sizeof(T));
            return val;
        }
        // The first byte gives the length, from 0 to max inclusive: with max 12, a byte of 14
        // gives 14 % 13 = 1 character. The characters may be NUL or invalid UTF-8.
        std::string text(size_t max) {
            std::string ret(byte() % (max + 1), '\0');
            for (auto& chr : ret)
                chr = char(byte());
            return ret;
        }

      private:
        const uint8_t* m_data;
        size_t m_left;
    };

    // Lists and objects are the last two choices and drop out once depth exceeds 3. They can thus
    // occur at depths 0 to 3, with at most three children each, and values at depth 4 are leaves,
    // which bounds the recursion.
    Configuration metadata(Bytes& in, int depth) {
        switch (in.byte() % (depth > 3 ? 6 : 8)) {
        case 0:
            return Configuration();
        case 1:
            return Configuration(bool(in.byte() & 1));
        case 2:
            return Configuration(Json::Int64(in.raw<std::int64_t>()));
        case 3:
            return Configuration(Json::UInt64(in.raw<std::uint64_t>()));
        case 4:
            // The eight bytes are used as raw bits, so NaN, infinities and negative zero can
            // occur.
            return Configuration(in.raw<double>());
        case 5:
            return Configuration(in.text(12));
        case 6: {
            Configuration ret = Json::arrayValue;
            for (int ind = in.byte() % 4; ind > 0; --ind)
                ret.append(metadata(in, depth + 1));
            return ret;
        }
        default: {
            Configuration ret = Json::objectValue;
            for (int ind = in.byte() % 4; ind > 0; --ind) {
                // The key is drawn in its own statement because an assignment evaluates its right
                // side first, which would draw the value before the key. A repeated key replaces
                // the earlier value, so the object may end up with fewer members than were drawn.
                const std::string key = in.text(6);
                ret[key] = metadata(in, depth + 1);
            }
            return ret;
        }
        }
    }

    struct ElementType {
        // Objects returned by typeid live until the program ends, so the reference stays valid.
        const std::type_info& type;
        size_t size;
    };
    // A row's position is part of the input format: byte 10 picks float, and so does 25, as 25 %
    // 15 = 10. Each size must equal the type's sizeof; 8 for long holds on 64-bit Linux.
    const ElementType element_types[] = {
        {typeid(char), 1},
        {typeid(std::byte), 1},
        {typeid(signed char), 1},
        {typeid(short), 2},
        {typeid(int), 4},
        {typeid(long), 8},
        {typeid(unsigned char), 1},
        {typeid(unsigned short), 2},
        {typeid(unsigned int), 4},
        {typeid(unsigned long), 8},
        {typeid(float), 4},
        {typeid(double), 8},
        {typeid(std::complex<float>), 8},
        {typeid(std::complex<double>), 16},
        {typeid(void), 0}, // metadata only
    };
    constexpr size_t ntypes = sizeof(element_types) / sizeof(element_types[0]);

    ITensor::pointer tensor(Bytes& in) {
        const auto& et = element_types[in.byte() % ntypes];
        // Rank runs from 0 to 3. Rank 0 leaves count at 1, a single element.
        ITensor::shape_t shape(in.byte() % 4);
        size_t count = 1;
        for (auto& extent : shape) {
            // Extents run from 0 to 4, and one zero makes the tensor empty. The largest payload is
            // 4 * 4 * 4 elements of 16 bytes, 1024 bytes.
            extent = in.byte() % 5;
            count *= extent;
        }
        // A void tensor has no elements, so its shape is dropped after its extents have been
        // drawn; the size of 0 also makes the payload empty.
        if (!et.size) shape.clear();
        std::vector<std::byte> bytes(et.size * count);
        for (auto& one : bytes)
            one = std::byte(in.byte());
        return std::make_shared<TestSupport::RawTensor>(et.type, et.size, shape, std::move(bytes),
                                                        metadata(in, 0));
    }

    void check(bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "fuzz_TensorFileRoundTrip: %s\n", what);
            std::abort();
        }
    }

    /// Metadata as text: the file keeps JSON text, not the integer kinds of its values.
    bool same_metadata(const Configuration& a, const Configuration& b) {
        return dump_json(a) == dump_json(b);
    }

    void check_equal(const ITensorSet& want, const ITensorSet& got) {
        check(want.ident() == got.ident(), "ident differs");
        check(same_metadata(want.metadata(), got.metadata()), "set metadata differs");
        const auto& wt = *want.tensors();
        const auto& gt = *got.tensors();
        check(wt.size() == gt.size(), "tensor count differs");
        for (size_t k = 0; k < wt.size(); ++k) {
            const auto& x = *wt[k];
            const auto& y = *gt[k];
            // Comparing dtype instead of element_type accepts a different C++ type on reading,
            // provided both share one dtype.
            check(x.dtype() == y.dtype(), "element type differs");
            // The shape of a void tensor is left out of the comparison; its size and metadata are
            // still compared.
            check(x.element_type() == typeid(void) || x.shape() == y.shape(), "shape differs");
            check(x.size() == y.size(), "size differs");
            check(!x.size() || std::memcmp(x.data(), y.data(), x.size()) == 0, "bytes differ");
            check(same_metadata(x.metadata(), y.metadata()), "tensor metadata differs");
        }
    }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir ? dir : "/tmp") + "/fuzz_TensorFileRoundTrip." +
               std::to_string(getpid()) + ".zip";
    }();
    Bytes in(data, size);
    const int ident = in.raw<int>();
    const Configuration md = metadata(in, 0);
    auto tens = std::make_shared<ITensor::vector>();
    for (int ind = in.byte() % 4; ind > 0; --ind)
        tens->push_back(tensor(in));
    const auto tset = std::make_shared<Aux::SimpleTensorSet>(ident, md, tens);
    {
        TF::Writer writer(path);
        try {
            writer.append(tset);
        }
        catch (const ValueError&) {
            // Only ValueError from append counts as a refusal. Once append accepts the set, an
            // exception from close or from the reader escapes as a failure.
            return 0;
        }
        writer.close();
    }
    TF::Reader reader(path);
    check(reader.size() == 1, "set count differs");
    check_equal(*tset, *reader.read(0));
    return 0;
}
