// Tensor files against plain I/O of the same bytes in the same directory: writing and
// reading the tensor set of a 2560 x 6000 frame in the unified layout, stored and deflated.
// Two frames: "adc", 12-bit counts (as digitised), and "noise", continuous normal noise (as
// after signal processing), which deflate compresses far less.
//
// --keep DIR keeps the tensor files (adc.zip stored, adc-deflated.zip, noise-deflated.zip) for
// the numpy peer (compare_tensor_file.py); --dir DIR chooses the directory of the timed files
// (default: the system's temporary directory); --level N the deflate level (default 1).
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneIO/TensorFile.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

using namespace Veltrane;
using namespace Veltrane::Aux;
namespace TF = Veltrane::IO::TensorFile;

namespace {

    constexpr int kChannels = 2560, kTicks = 6000;
    std::string g_dir = std::filesystem::temp_directory_path().string();
    std::string g_keep;
    std::map<std::string, double> g_seconds;

    int g_level = TF::default_level;

    enum Kind { adc = 0, noise = 1 };
    const char* const kind_names[] = {"adc", "noise"};

    ITensorSet::pointer make_tensorset(Kind kind) {
        ITrace::vector traces;
        unsigned seed = 12345;
        std::mt19937 gen(seed);
        std::normal_distribution<float> normal(0.0f, 3.0f);
        for (int ch = 0; ch < kChannels; ++ch) {
            ITrace::ChargeSequence charge(kTicks);
            for (auto& q : charge) {
                if (kind == noise) {
                    q = normal(gen);
                    continue;
                }
                seed = seed * 1664525u + 1013904223u;
                q = float(int(seed >> 20) - 2048) * 0.25f;
            }
            traces.push_back(std::make_shared<SimpleTrace>(ch, 0, charge));
        }
        auto frame = std::make_shared<SimpleFrame>(1, 0.0, traces, 0.5);
        auto tens = TensorDM::as_tensors(frame, "frames/1", TensorDM::FrameTensorMode::unified);
        return TensorDM::as_tensorset(tens, 1);
    }

    const ITensorSet::pointer& tensorset(Kind kind = adc) {
        static const ITensorSet::pointer tsets[] = {make_tensorset(adc), make_tensorset(noise)};
        return tsets[kind];
    }

    /// The bytes a plain write stores: every tensor's bytes and metadata text.
    const std::string& plain_bytes() {
        static const std::string bytes = [] {
            std::string ret;
            for (const auto& ten : *tensorset()->tensors()) {
                ret.append(reinterpret_cast<const char*>(ten->data()), ten->size());
                ret += ten->metadata().toStyledString();
            }
            return ret;
        }();
        return bytes;
    }

    std::string path_of(const std::string& name) { return g_dir + "/bench_tensor_file." + name; }

    /// Time a reference and a job alternately, one call each per iteration, so that a busy
    /// machine or the kernel's write-back weighs on both alike; the results are released
    /// after the clock stops.
    template <typename R, typename J>
    void paired(benchmark::State& state, const std::string& rname, R&& ref,
                const std::string& jname, J&& job) {
        ref(); // steady state: the files exist, the heap has grown
        job();
        double tref = 0, tjob = 0, bref = 1e30, bjob = 1e30;
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            auto rres = ref();
            const auto t1 = std::chrono::steady_clock::now();
            auto jres = job();
            const auto t2 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(rres);
            benchmark::DoNotOptimize(jres);
            const double sref = std::chrono::duration<double>(t1 - t0).count();
            const double sjob = std::chrono::duration<double>(t2 - t1).count();
            state.SetIterationTime(sref + sjob);
            tref += sref;
            tjob += sjob;
            bref = std::min(bref, sref);
            bjob = std::min(bjob, sjob);
        }
        const double n = double(state.iterations());
        g_seconds[rname] = tref / n;
        g_seconds[jname] = tjob / n;
        state.counters[rname + "_ms"] = 1e3 * tref / n;
        state.counters[jname + "_ms"] = 1e3 * tjob / n;
        state.counters["ratio"] = tjob / tref;
        // The best times, for peers timed by their best (compare_tensor_file.py).
        state.counters[rname + "_best_ms"] = 1e3 * bref;
        state.counters[jname + "_best_ms"] = 1e3 * bjob;
    }

    size_t plain_write() {
        const auto& bytes = plain_bytes();
        const std::string path = path_of("plain");
        // A new file, as the tensor file is: overwriting in place would add the flush that
        // some file systems start when a truncated file is closed.
        ::unlink(path.c_str());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) throw std::runtime_error("cannot open " + path);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("cannot write " + path);
            done += size_t(n);
        }
        // Flushed to the disk, as the tensor file is before it replaces its target.
        if (::fsync(fd) != 0) throw std::runtime_error("cannot flush " + path);
        ::close(fd);
        return done;
    }

    void write_file(const std::string& path, Kind kind, bool compress) {
        TF::Writer writer(path, compress, g_level);
        writer.append(tensorset(kind));
        writer.close();
    }

    size_t tensor_file_write() {
        write_file(path_of("zip"), adc, false);
        return 1;
    }

    std::unique_ptr<char[]> plain_read() {
        const std::string path = path_of("plain");
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) throw std::runtime_error("cannot open " + path);
        struct stat st;
        ::fstat(fd, &st);
        auto buf = std::unique_ptr<char[]>(new char[st.st_size]);
        size_t done = 0;
        while (done < size_t(st.st_size)) {
            const ssize_t n = ::read(fd, buf.get() + done, size_t(st.st_size) - done);
            if (n <= 0) throw std::runtime_error("cannot read " + path);
            done += size_t(n);
        }
        ::close(fd);
        return buf;
    }

    ITensorSet::pointer tensor_file_read() {
        TF::Reader reader(path_of("zip"));
        return reader.read(0);
    }

    void BM_write(benchmark::State& state) {
        tensorset();
        plain_bytes();
        paired(state, "plain_write", plain_write, "tensor_file_write", tensor_file_write);
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain_bytes().size()));
    }

    void BM_read(benchmark::State& state) {
        plain_write();
        tensor_file_write();
        paired(state, "plain_read", plain_read, "tensor_file_read", tensor_file_read);
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain_bytes().size()));
    }

    /// Deflated files of one kind of frame, against the plain write and read of the adc
    /// frame's bytes.
    void BM_write_deflated(benchmark::State& state) {
        const auto kind = Kind(state.range(0));
        const std::string path = path_of(std::string(kind_names[kind]) + "-deflated.zip");
        tensorset(kind);
        paired(state, std::string("plain_write_") + kind_names[kind], plain_write,
               std::string("deflated_write_") + kind_names[kind], [&] {
                   write_file(path, kind, true);
                   return 1;
               });
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain_bytes().size()));
    }

    void BM_read_deflated(benchmark::State& state) {
        const auto kind = Kind(state.range(0));
        const std::string path = path_of(std::string(kind_names[kind]) + "-deflated.zip");
        plain_write();
        write_file(path, kind, true);
        paired(state, std::string("plain_read_") + kind_names[kind], plain_read,
               std::string("deflated_read_") + kind_names[kind], [&] {
                   TF::Reader reader(path);
                   return reader.read(0);
               });
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain_bytes().size()));
    }
} // namespace

BENCHMARK(BM_write)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_deflated)
    ->UseManualTime()
    ->MinTime(3.0)
    ->Arg(adc)
    ->Arg(noise)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_deflated)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Arg(adc)
    ->Arg(noise)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int ind = 1; ind < argc; ++ind) {
        const std::string arg = argv[ind];
        if ((arg == "--keep" || arg == "--dir") && ind + 1 < argc) {
            (arg == "--keep" ? g_keep : g_dir) = argv[++ind];
            continue;
        }
        if (arg == "--level" && ind + 1 < argc) {
            g_level = std::atoi(argv[++ind]);
            continue;
        }
        std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto ratio = [](const std::string& a, const std::string& b) {
        if (!g_seconds.count(a) || !g_seconds.count(b) || g_seconds[b] <= 0) return -1.0;
        return g_seconds[a] / g_seconds[b];
    };
    std::printf("\nSummary (%d x %d unified frame, %.1f MB, time ratios measured in this run):\n",
                kChannels, kTicks, plain_bytes().size() / 1e6);
    std::printf("  tensor file write %6.2fx plain write  [goal <= 1.5x]\n",
                ratio("tensor_file_write", "plain_write"));
    std::printf("  tensor file read  %6.2fx plain read   [goal <= 1.5x]\n",
                ratio("tensor_file_read", "plain_read"));
    for (const char* kind : kind_names) {
        const std::string k = kind;
        if (!g_seconds.count("deflated_write_" + k)) continue;
        std::printf("  deflated %-5s write %8.2f ms, read %8.2f ms (level %d; numpy's times: "
                    "compare_tensor_file.py)\n",
                    kind, 1e3 * g_seconds["deflated_write_" + k],
                    1e3 * g_seconds["deflated_read_" + k], g_level);
    }
    if (!g_keep.empty()) {
        write_file(g_keep + "/adc.zip", adc, false);
        write_file(g_keep + "/adc-deflated.zip", adc, true);
        write_file(g_keep + "/noise-deflated.zip", noise, true);
    }
    for (const char* kind : kind_names)
        std::remove(path_of(std::string(kind) + "-deflated.zip").c_str());
    std::remove(path_of("plain").c_str());
    std::remove(path_of("zip").c_str());
    return 0;
}
