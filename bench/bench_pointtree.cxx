// Point-cloud tree tensors written and read back, against a memcpy of the trees' point
// bytes, with peak heap use counted by the global allocation functions of this program.
#include "VeltraneAux/TensorDMpointtree.h"

#include "ColdTiming.h"
#include "HeapCount.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

using namespace Veltrane;
using namespace Veltrane::Aux;
using namespace Veltrane::Aux::TensorDM;
using node_t = PointCloud::Tree::Points::node_t;

namespace {

    // ---- inputs --------------------------------------------------------------------------

    const char* const kNames[] = {"3d", "2dp0", "2dp1"};
    // make_tree splits these as 34 + 33 + 33, so a node holds 100 points of three doubles, or 2400
    // point bytes.
    constexpr size_t kPointsPerNode = 100; // over the three names

    /// A tree of nnodes nodes, root -> clusters of 100 blobs each, every node with the three
    /// local point clouds (arrays "x", "y", "z" of doubles) that share its points.
    struct Tree {
        // Owns the whole tree, so the node references and byte pointers taken by the benchmarks
        // hold only while this object lives.
        std::unique_ptr<node_t> root;
        // nnodes includes the root. nbytes counts the coordinate values alone, without nodes, maps
        // or array objects, and is the unit for the heap figures and the byte rates.
        size_t nnodes{0}, npoints{0}, nbytes{0};
    };

    /// Heap, over the point bytes, of: the input tree, the tensors written, the tree read
    /// back, and the peak of write + read (each call's results held until the end).
    struct Memory {
        // The -1 marks a figure that has not been measured: tree is set by tree_of when it builds
        // the input, the other three by BM_roundtrip.
        double tree{-1}, tensors{-1}, readback{-1}, peak{-1};
    };
    // Entries are created on first access, and a std::map keeps references to them valid as other
    // sizes are added, which BM_roundtrip and main rely on.
    std::map<size_t, Memory>& memory() {
        static std::map<size_t, Memory> mem;
        return mem;
    }

    // Builds the shape first and fills the nodes afterwards in depth order, so the running values
    // in x and y follow that traversal. The seed is fixed, so a given nnodes yields the same data
    // in every run.
    Tree make_tree(size_t nnodes) {
        Tree tree;
        tree.root = std::make_unique<node_t>();
        unsigned seed = 4242;
        double val = 0;
        auto fill = [&](node_t& node) {
            for (int k = 0; k < 3; ++k) {
                // The step runs once per node and name, with unsigned wrap-around, so all z values
                // of one cloud are equal while x keeps counting across the whole tree.
                seed = seed * 1664525u + 1013904223u;
                // 33 or 34 points per name, 100 per node.
                const size_t npts = kPointsPerNode / 3 + (k == 0 ? kPointsPerNode % 3 : 0);
                std::vector<double> xs(npts), ys(npts), zs(npts);
                for (size_t i = 0; i < npts; ++i) {
                    xs[i] = val;
                    ys[i] = val + 0.5;
                    zs[i] = double(seed >> 8);
                    val += 1;
                }
                PointCloud::Dataset ds;
                ds.add("x", PointCloud::Array(xs));
                ds.add("y", PointCloud::Array(ys));
                ds.add("z", PointCloud::Array(zs));
                node.value().local_pcs()[kNames[k]] = std::move(ds);
                tree.npoints += npts;
                // The 34 points of the first name add 816 bytes and the 33 of each other name 792,
                // together 2400 for the node.
                tree.nbytes += 3 * npts * sizeof(double);
            }
        };
        fill(*tree.root);
        tree.nnodes = 1;
        node_t* cluster = nullptr;
        while (tree.nnodes < nnodes) {
            // A new cluster starts once the current one has 99 children, so a full cluster and its
            // children are 100 nodes. For nnodes = 10000 the root is followed by 99 full clusters
            // (9900 nodes) and a last one with 98 children (99 nodes).
            if (!cluster || cluster->nchildren() == 99) {
                cluster = tree.root->insert(PointCloud::Tree::Points());
            }
            else {
                cluster->insert(PointCloud::Tree::Points());
            }
            ++tree.nnodes;
        }
        for (auto& node : tree.root->depth()) {
            // The root was filled before the loop; filling it again would count its points twice
            // in npoints and nbytes.
            if (&node != tree.root.get()) fill(node);
        }
        return tree;
    }

    // Builds the tree for a size on the first request and keeps it until the program ends, so the
    // benchmarks of one size share the same input and its construction stays out of their timed
    // bodies.
    const Tree& tree_of(size_t nnodes) {
        static std::map<size_t, Tree> trees;
        auto& tree = trees[nnodes];
        if (!tree.root) {
            // Read after the map entry exists and before the build, so the difference covers what
            // make_tree leaves allocated and not its freed temporaries.
            const long base = HeapCount::now();
            tree = make_tree(nnodes);
            memory()[nnodes].tree = double(HeapCount::now() - base) / double(tree.nbytes);
        }
        return tree;
    }

    std::map<std::string, double> g_seconds; // per-iteration time of each benchmark
    /// Time each call of body alone (see TestSupport::timed_loop).
    template <typename F>
    void timed_loop(benchmark::State& state, const std::string& name, F&& body) {
        // The library may call a benchmark function several times while it settles the iteration
        // count; each call overwrites the entry, so the summary uses the last one.
        g_seconds[name] = TestSupport::timed_loop(state, std::forward<F>(body));
    }

    // Key into g_seconds, such as "write_10000". main builds the same keys for its summary, so
    // both sides must go through this function.
    std::string name_of(const char* what, size_t nnodes) {
        return std::string(what) + "_" + std::to_string(nnodes);
    }

    // ---- reference -----------------------------------------------------------------------

    /// Copy every array's point bytes, found beforehand, into one new buffer.
    void BM_memcpy(benchmark::State& state) {
        const size_t nnodes = size_t(state.range(0));
        const Tree& tree = tree_of(nnodes);
        // Gathered before timing so that the tree walk is not part of the reference. Each node
        // gives nine chunks, three arrays for each of three names, of 264 or 272 bytes.
        std::vector<std::pair<const std::byte*, size_t>> chunks;
        for (const auto& node : tree.root->depth()) {
            for (const auto& [name, ds] : node.value().local_pcs()) {
                for (const auto& arr : ds.keys()) {
                    auto one = ds.get(arr);
                    chunks.emplace_back(one->bytes(), one->size_bytes());
                }
            }
        }
        timed_loop(state, name_of("memcpy", nnodes), [&] {
            // Plain new[] leaves the bytes uninitialised, so the reference pays for one write of
            // each byte and not for zeroing too. The chunk sizes add up to tree.nbytes, which is
            // why the buffer needs no bounds check.
            std::unique_ptr<std::byte[]> dst(new std::byte[tree.nbytes]);
            std::byte* out = dst.get();
            for (const auto& [src, size] : chunks) {
                std::memcpy(out, src, size);
                out += size;
            }
            benchmark::ClobberMemory();
            // Handing the buffer back keeps its release out of the body; the other bodies return
            // their results likewise.
            return dst;
        });
        state.SetBytesProcessed(int64_t(state.iterations() * tree.nbytes));
    }

    // ---- write and read back -------------------------------------------------------------

    void BM_write(benchmark::State& state) {
        const size_t nnodes = size_t(state.range(0));
        const Tree& tree = tree_of(nnodes);
        timed_loop(state, name_of("write", nnodes), [&] { return as_tensors(*tree.root, "t"); });
        state.SetBytesProcessed(int64_t(state.iterations() * tree.nbytes));
    }

    void BM_read(benchmark::State& state) {
        const size_t nnodes = size_t(state.range(0));
        const Tree& tree = tree_of(nnodes);
        // Written once outside the timed body, so only as_pctree is measured, and each iteration
        // reads the same tensors.
        const auto tens = as_tensors(*tree.root, "t");
        timed_loop(state, name_of("read", nnodes), [&] { return as_pctree(tens, "t"); });
        state.SetBytesProcessed(int64_t(state.iterations() * tree.nbytes));
    }

    // Holds both results of a round trip together, so the tensors are still alive while the tree
    // is read back and at the peak. Members are destroyed in reverse order, the tree before the
    // tensors.
    struct RoundTrip {
        ITensor::vector tens;
        std::unique_ptr<node_t> root;
    };

    void BM_roundtrip(benchmark::State& state) {
        const size_t nnodes = size_t(state.range(0));
        const Tree& tree = tree_of(nnodes);
        const std::string name = name_of("roundtrip", nnodes);
        Memory& mem = memory()[nnodes];
        const double nbytes = double(tree.nbytes);
        // A separate, untimed round trip measures the heap. rt lives until the lambda ends, so the
        // readings are taken with both results held: base to written is the tensors, written to
        // the last reading is the tree.
        const long extra = HeapCount::peak_extra([&] {
            RoundTrip rt;
            const long base = HeapCount::now();
            rt.tens = as_tensors(*tree.root, "t");
            const long written = HeapCount::now();
            rt.root = as_pctree(rt.tens, "t");
            mem.tensors = double(written - base) / nbytes;
            mem.readback = double(HeapCount::now() - written) / nbytes;
            benchmark::DoNotOptimize(rt);
        });
        mem.peak = double(extra) / nbytes;
        state.counters["peak_extra_x_points"] = mem.peak;
        timed_loop(state, name, [&] {
            // Allocated on the heap so that returning it moves one pointer.
            auto rt = std::make_unique<RoundTrip>();
            rt->tens = as_tensors(*tree.root, "t");
            rt->root = as_pctree(rt->tens, "t");
            return rt;
        });
        state.counters["nodes"] = double(tree.nnodes);
        state.counters["points"] = double(tree.npoints);
        state.SetBytesProcessed(int64_t(state.iterations() * tree.nbytes));
    }

} // namespace

// The sizes here and below must match small and big in main, which looks the results up by them.
BENCHMARK(BM_memcpy)->UseManualTime()->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write)->UseManualTime()->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read)->UseManualTime()->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_roundtrip)->UseManualTime()->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Gives -1 when a benchmark did not run, for instance under a filter, or when the denominator
    // is not positive. The count checks come first because operator[] would insert a missing name.
    auto ratio = [](const std::string& a, const std::string& b) {
        if (!g_seconds.count(a) || !g_seconds.count(b) || g_seconds[b] <= 0) return -1.0;
        return g_seconds[a] / g_seconds[b];
    };
    const size_t big = 100000, small = 10000;
    std::printf("\nSummary (ratios measured in this run; 10^5 nodes, 10^7 points in 3 names):\n");
    for (size_t n : {small, big}) {
        // The goals are set for 10^5 nodes; at 10^4 the reference copy runs in the caches.
        std::printf("  %6zu nodes: write %5.2fx, read %5.2fx, write + read %5.2fx memcpy  %s\n", n,
                    ratio(name_of("write", n), name_of("memcpy", n)),
                    ratio(name_of("read", n), name_of("memcpy", n)),
                    ratio(name_of("roundtrip", n), name_of("memcpy", n)),
                    n == big ? "[goal <= 3x]" : "(memcpy in cache)");
        const Memory& mem = memory()[n];
        // Any write + read holds the tensors and the tree read back, whose nodes view their
        // rows of one copy of each name's points.
        const double containers = mem.readback - 1.0;
        std::printf("  %6zu nodes: peak extra heap of write + read %5.3fx the point bytes: "
                    "tensors %4.2fx + tree read back %4.2fx (input tree %4.2fx) + working "
                    "%4.2fx  %s\n",
                    n, mem.peak, mem.tensors, mem.readback, mem.tree,
                    mem.peak - mem.tensors - mem.readback, n == big ? "[goal <= 2.2x]" : "");
        std::printf("  %6zu nodes: copies of the point bytes at the peak (the containers of "
                    "the tree read back left out) %4.2fx  %s\n",
                    n, mem.peak - containers, n == big ? "[goal <= 2x]" : "");
        // Containers: the tree's nodes, named maps, datasets and arrays, and the heap's
        // rounding of the point bytes.
        const Tree& tree = tree_of(n);
        // Multiplying by nbytes / nnodes, 2400 here, turns the ratio into bytes: containers of
        // 0.4x would be 960 bytes a node.
        std::printf("  %6zu nodes: tree read back %4.2fx = point bytes 1x + containers %4.2fx "
                    "(%.0f bytes a node)  %s\n",
                    n, mem.readback, mem.readback - 1.0,
                    (mem.readback - 1.0) * double(tree.nbytes) / double(tree.nnodes),
                    n == big ? "[aim <= 0.6x]" : "");
    }
    // Larger over smaller time for ten times the nodes; a value above 10 means the cost per node
    // grew with size. The memcpy figure shows how much of that a plain copy suffers too.
    std::printf("  scaling 10^5 / 10^4 nodes: write + read %5.2f, memcpy %5.2f  [linear: 10]\n",
                ratio(name_of("roundtrip", big), name_of("roundtrip", small)),
                ratio(name_of("memcpy", big), name_of("memcpy", small)));
    return 0;
}
