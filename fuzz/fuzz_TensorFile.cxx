// Tensor files from arbitrary bytes: the reader either raises an exception of the toolkit's
// family or returns sets that, written again and read back, are equal to themselves.
#include "VeltraneIO/TensorFile.h"
#include "VeltraneUtil/Exceptions.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Veltrane;
namespace TF = Veltrane::IO::TensorFile;

namespace {

    // Stores the input as a file, reads every set from it, writes the sets to a second file and
    // compares what that file gives back. Only the first reading may fail: an exception from the
    // writer or the second reader is not caught and ends the run as a failure. Both paths are made
    // once per process and reused for each input.
    std::string temp_name(const char* what) {
        const char* dir = std::getenv("TMPDIR");
        // The process id keeps fuzzers running in parallel from overwriting each other's files.
        return std::string(dir ? dir : "/tmp") + "/fuzz_TensorFile." + std::to_string(getpid()) +
               "." + what + ".zip";
    }

    void check(bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "fuzz_TensorFile: %s\n", what);
            std::abort();
        }
    }

    void check_equal(const ITensorSet& a, const ITensorSet& b) {
        check(a.ident() == b.ident(), "ident differs");
        check(a.metadata() == b.metadata(), "set metadata differs");
        auto ta = a.tensors();
        auto tb = b.tensors();
        check(ta->size() == tb->size(), "tensor count differs");
        for (size_t k = 0; k < ta->size(); ++k) {
            const auto& x = *ta->at(k);
            const auto& y = *tb->at(k);
            check(x.element_type() == y.element_type(), "element type differs");
            check(x.shape() == y.shape(), "shape differs");
            check(x.size() == y.size(), "size differs");
            // An empty tensor skips memcmp, which must not be given a null pointer even for zero
            // bytes.
            check(!x.size() || std::memcmp(x.data(), y.data(), x.size()) == 0, "bytes differ");
            check(x.metadata() == y.metadata(), "tensor metadata differs");
        }
    }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = temp_name("in");
    static const std::string out = temp_name("out");
    FILE* fp = std::fopen(in.c_str(), "wb");
    if (!fp) return 0;
    std::fwrite(data, 1, size, fp);
    // Closing flushes the buffered bytes, which the reader needs as it opens the file by name.
    std::fclose(fp);

    std::vector<ITensorSet::pointer> sets;
    try {
        TF::Reader reader(in);
        // All sets are read before any is written, so one unreadable set drops the whole input.
        for (size_t pos = 0; pos < reader.size(); ++pos)
            sets.push_back(reader.read(pos));
    }
    catch (const Exception&) {
        return 0;
    }

    TF::Writer writer(out);
    for (const auto& one : sets)
        writer.append(one);
    // The writer is still in scope when the file is read back, so its destructor cannot be relied
    // on to finish the file.
    writer.close();
    TF::Reader again(out);
    check(again.size() == sets.size(), "set count differs");
    for (size_t pos = 0; pos < sets.size(); ++pos)
        check_equal(*again.read(pos), *sets[pos]);
    return 0;
}
