#include "VeltraneAux/FftwDFT.h"

#include "detail/FftwArrays.h"
#include "detail/StripCopy.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Logging.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/OutputFile.h"
#include "VeltraneUtil/String.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

VELTRANE_FACTORY(FftwDFT, Veltrane::Aux::FftwDFT, Veltrane::IDFT)

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    using plan_type = fftwf_plan;
    using plan_key_t = FftwDFT::plan_key_t;
    using plan_map_t = std::unordered_map<plan_key_t, plan_type>;
    using complex_t = IDFT::complex_t;

    // FFTW_ESTIMATE | FFTW_PRESERVE_INPUT, and FFTW_ESTIMATE alone for the transposes.
    constexpr unsigned k_flags = FFTW_ESTIMATE | FFTW_PRESERVE_INPUT;
    constexpr unsigned k_flags_transpose = FFTW_ESTIMATE;
    // ncols must stay below this for the key's fields not to overlap.
    constexpr int k_max_ncols = (1 << 26) - 1;

    enum Op {
        op_fwd1d,
        op_inv1d,
        op_fwd1b,
        op_inv1b,
        op_fwd2d,
        op_inv2d,
        op_tr_real,
        op_tr_complex,
        op_count
    };
    const char* const k_op_names[op_count] = {
        "fwd1d", "inv1d", "fwd1b",          "inv1b",
        "fwd2d", "inv2d", "transpose_real", "transpose_complex"};

    // One plan map and its reader/writer lock per operation. Plans are never destroyed;
    // the caches are never deleted so that they stay reachable at exit.
    template <typename Key, typename Hash = std::hash<Key>, typename Value = plan_type>
    struct CacheT {
        using value_type = Value;
        std::unordered_map<Key, Value, Hash> plans;
        std::shared_mutex mutex;
    };
    using Cache = CacheT<plan_key_t>;
    Cache& cache(Op op) {
        static Cache* const caches = new Cache[op_count];
        return caches[op];
    }

    // The real-input transforms: their own key of every planner argument that matters.
    enum RealOp { rop_fwd, rop_inv, rop_count };
    const char* const k_rop_names[rop_count] = {"fwd_r2c", "inv_c2r"};
    struct RealKey {
        int n, howmany, rstride, rdist, cstride, cdist;
        int in_align, out_align; // fftwf_alignment_of
        bool inplace;
        bool operator==(const RealKey& o) const {
            return n == o.n && howmany == o.howmany && rstride == o.rstride && rdist == o.rdist &&
                   cstride == o.cstride && cdist == o.cdist && in_align == o.in_align &&
                   out_align == o.out_align && inplace == o.inplace;
        }
    };
    struct RealKeyHash {
        size_t operator()(const RealKey& k) const {
            uint64_t h = 0xcbf29ce484222325ULL;
            for (int64_t v : {(int64_t)k.n, (int64_t)k.howmany, (int64_t)k.rstride,
                              (int64_t)k.rdist, (int64_t)k.cstride, (int64_t)k.cdist,
                              (int64_t)k.in_align * 64 + k.out_align * 2 + k.inplace}) {
                h = (h ^ (uint64_t)v) * 0x100000001b3ULL;
            }
            return h;
        }
    };
    using RealCache = CacheT<RealKey, RealKeyHash>;
    RealCache& real_cache(RealOp op) {
        static RealCache* const caches = new RealCache[rop_count];
        return caches[op];
    }

    // Per thread and operation: the plans this thread has looked up, and the last one.
    // Plans are never freed, so a plan once found stays valid without the lock.
    template <typename Key, typename Hash, typename Value = plan_type> struct LocalCache {
        using plan_type = Value;
        bool has_last{false};
        Key last_key{};
        plan_type last_plan{nullptr};
        std::unordered_map<Key, plan_type, Hash> plans;
        plan_type find(const Key& key) {
            if (has_last && last_key == key) return last_plan;
            auto it = plans.find(key);
            if (it == plans.end()) return nullptr;
            remember(key, it->second);
            return it->second;
        }
        void remember(const Key& key, plan_type plan) {
            has_last = true;
            last_key = key;
            last_plan = plan;
        }
        void add(const Key& key, plan_type plan) {
            plans.emplace(key, plan);
            remember(key, plan);
        }
    };
    // A batch of one-dimensional transforms. Rows (contiguous) run as FFTW's plan of the
    // whole batch, or row by row with the plan of one transform, each row normalised while
    // in cache: inverses, and long rows, in place on the output (k_copy_rows_min). Columns
    // (interleaved in memory) run in strips gathered into contiguous scratch rows, transformed
    // there row by row and scattered back, normalised on the way: FFTW's estimate plans of the
    // strided layout are many times slower. Plans of one transform are as fast as FFTW's batched
    // ones and take the wisdom of one-dimensional transforms of their length.
    struct Batch {
        plan_type whole{nullptr};           // the plan of the whole request, or
        plan_type one[2]{nullptr, nullptr}; // one transform: at rows aligned as the first,
                                            // and (odd row lengths) as the second
        bool strip{false};                  // one[0] runs in place on gathered scratch
        bool copy_rows{false};              // one[] run in place on the output rows, each
                                            // copied there first
    };
    using BatchCache = CacheT<plan_key_t, std::hash<plan_key_t>, const Batch*>;
    BatchCache& cache1b(Op op) {
        static BatchCache* const caches = new BatchCache[2];
        return caches[op == op_inv1b ? 1 : 0];
    }

    // A two-dimensional transform. Large ones run as two passes of estimate plans, along
    // the fast extent as a batch of rows and then in strips along the slow one: several times
    // faster than FFTW's estimate plan of the whole, and faster than its measured one.
    struct TwoD {
        plan_type whole{nullptr}; // the one FFTW plan, or
        plan_type first{nullptr}; // ncols transforms of nrows, in to out, or
        Batch fast;               // the same row by row
        Batch slow;               // strips of the nrows transforms of ncols
    };
    using TwoDCache = CacheT<plan_key_t, std::hash<plan_key_t>, const TwoD*>;
    TwoDCache& cache2d(Op op) {
        static TwoDCache* const caches = new TwoDCache[2];
        return caches[op == op_inv2d ? 1 : 0];
    }

    struct ThreadPlans;
    // This thread's caches: a plain pointer, so that the steady state reads it without a
    // TLS wrapper call; its owner frees them when the thread ends.
    thread_local ThreadPlans* t_plans = nullptr;
    struct ThreadPlans {
        LocalCache<plan_key_t, std::hash<plan_key_t>> ops[op_count];
        LocalCache<RealKey, RealKeyHash> real[rop_count];
        LocalCache<plan_key_t, std::hash<plan_key_t>, const TwoD*> twod[2];
        LocalCache<plan_key_t, std::hash<plan_key_t>, const Batch*> batch[2];
        ~ThreadPlans() { t_plans = nullptr; }
    };
    ThreadPlans& thread_plans() {
        if (t_plans) return *t_plans;
        thread_local std::unique_ptr<ThreadPlans> owner;
        owner = std::make_unique<ThreadPlans>();
        t_plans = owner.get();
        return *t_plans;
    }
    LocalCache<plan_key_t, std::hash<plan_key_t>>& local_cache(Op op) {
        return thread_plans().ops[op];
    }
    LocalCache<RealKey, RealKeyHash>& local_cache(RealOp op) { return thread_plans().real[op]; }
    LocalCache<plan_key_t, std::hash<plan_key_t>, const TwoD*>& local_cache2d(Op op) {
        return thread_plans().twod[op == op_inv2d ? 1 : 0];
    }
    LocalCache<plan_key_t, std::hash<plan_key_t>, const Batch*>& local_cache1b(Op op) {
        return thread_plans().batch[op == op_inv1b ? 1 : 0];
    }

    struct WisdomState {
        bool imported{false};
        size_t count{0};
    };
    WisdomState& wisdom_state() {
        static WisdomState* const state = new WisdomState;
        return *state;
    }

    Log::logptr_t logger() {
        static Log::logptr_t* const log = new Log::logptr_t(Log::logger("dft", true));
        return *log;
    }

    bool is_readable(const std::string& filename) {
        std::ifstream in(filename);
        return in.good() && in.peek() != std::ifstream::traits_type::eof();
    }

    // Caller holds the planner lock.
    size_t import_files_locked(const std::string& pathlist) {
        size_t nimported = 0;
        for (const auto& filename : String::split(pathlist, ":")) {
            if (filename.empty()) continue;
            if (!is_readable(filename)) {
                logger()->warn("FFTW wisdom file \"{}\" is missing, empty or unreadable; ignored",
                               filename);
                continue;
            }
            if (!fftwf_import_wisdom_from_filename(filename.c_str())) {
                logger()->warn("FFTW wisdom file \"{}\" is not valid wisdom; ignored", filename);
                continue;
            }
            logger()->debug("imported FFTW wisdom from \"{}\"", filename);
            ++nimported;
        }
        return nimported;
    }

    // Once per process, before the first plan; caller holds the planner lock.
    void ensure_wisdom_locked() {
        auto& state = wisdom_state();
        if (state.imported) return;
        state.imported = true;
        ++state.count;
        fftwf_import_system_wisdom();
        const char* env = std::getenv("VELTRANE_FFTW_WISDOM");
        if (env && *env) import_files_locked(env);
    }

    fftwf_complex* fc(const complex_t* ptr) {
        return reinterpret_cast<fftwf_complex*>(const_cast<complex_t*>(ptr));
    }

    plan_type plan_1d(const complex_t* in, complex_t* out, int n, int sign, unsigned flags) {
        return fftwf_plan_dft_1d(n, fc(in), fc(out), sign, flags);
    }

    plan_type plan_1b(const complex_t* in, complex_t* out, int nrows, int ncols, int sign, int axis,
                      unsigned flags) {
        int n = ncols, howmany = nrows, stride = 1, dist = ncols;
        if (axis == 0) {
            n = nrows;
            howmany = ncols;
            stride = ncols;
            dist = 1;
        }
        return fftwf_plan_many_dft(1, &n, howmany, fc(in), &n, stride, dist, fc(out), &n, stride,
                                   dist, sign, flags);
    }

    plan_type plan_2d(const complex_t* in, complex_t* out, int nrows, int ncols, int sign,
                      unsigned flags) {
        return fftwf_plan_dft_2d(ncols, nrows, fc(in), fc(out), sign, flags);
    }

    void transpose_dims(fftwf_iodim* dims, int nrows, int ncols) {
        dims[0].n = nrows;
        dims[0].is = ncols;
        dims[0].os = 1;
        dims[1].n = ncols;
        dims[1].is = 1;
        dims[1].os = nrows;
    }

    // Positive sizes, ncols within the key's field.
    void check_sizes(Op op, int nrows, int ncols) {
        if (nrows <= 0 || ncols <= 0) {
            raise<ValueError>("FftwDFT::%s: sizes must be positive, got nrows=%d ncols=%d",
                              k_op_names[op], nrows, ncols);
        }
        if (ncols > k_max_ncols) {
            raise<ValueError>("FftwDFT::%s: ncols=%d exceeds the largest supported %d",
                              k_op_names[op], ncols, k_max_ncols);
        }
    }

    // The cached plan of the key: from this thread's own cache, else from the operation's
    // cache under its shared lock, else made by maker under its exclusive lock and the
    // process-wide planner lock; nullptr when FFTW cannot plan it.
    template <typename Key, typename Hash, typename Value, typename Local, typename Maker>
    Value find_or_make(CacheT<Key, Hash, Value>& c, Local& local, const Key& key, Maker&& maker) {
        using plan_type = Value;
        if (plan_type plan = local.find(key)) return plan;
        {
            std::shared_lock<std::shared_mutex> lock(c.mutex);
            auto it = c.plans.find(key);
            if (it != c.plans.end()) {
                local.add(key, it->second);
                return it->second;
            }
        }
        std::unique_lock<std::shared_mutex> lock(c.mutex);
        auto it = c.plans.find(key);
        if (it != c.plans.end()) {
            local.add(key, it->second);
            return it->second;
        }
        plan_type plan = nullptr;
        {
            std::lock_guard<std::mutex> planner(FftwDFT::planner_mutex());
            ensure_wisdom_locked();
            plan = maker();
        }
        if (!plan) return nullptr;
        c.plans.emplace(key, plan);
        local.add(key, plan);
        return plan;
    }

    template <typename Maker>
    plan_type get_plan(Op op, plan_key_t key, int nrows, int ncols, int axis, Maker&& maker) {
        plan_type plan = find_or_make(cache(op), local_cache(op), key, maker);
        if (!plan) {
            raise<ValueError>("FftwDFT::%s: FFTW cannot make a plan for nrows=%d ncols=%d axis=%d "
                              "(in place: %s)",
                              k_op_names[op], nrows, ncols, axis, (key & 4) ? "yes" : "no");
        }
        return plan;
    }

    RealKey real_key(const void* in, const void* out, int n, int howmany, int rstride, int rdist,
                     int cstride, int cdist, const char* what) {
        if (n <= 0 || howmany <= 0 || rstride <= 0 || rdist <= 0 || cstride <= 0 || cdist <= 0) {
            raise<ValueError>("FftwDFT::%s: sizes and strides must be positive, got n=%d "
                              "howmany=%d strides %d %d %d %d",
                              what, n, howmany, rstride, rdist, cstride, cdist);
        }
        return RealKey{n,
                       howmany,
                       rstride,
                       rdist,
                       cstride,
                       cdist,
                       fftwf_alignment_of(reinterpret_cast<float*>(const_cast<void*>(in))),
                       fftwf_alignment_of(reinterpret_cast<float*>(const_cast<void*>(out))),
                       in == out};
    }

    template <typename Maker>
    plan_type get_real_plan(RealOp op, const RealKey& key, Maker&& maker) {
        plan_type plan = find_or_make(real_cache(op), local_cache(op), key, maker);
        if (!plan) {
            raise<ValueError>("FftwDFT::%s: FFTW cannot make a plan for n=%d howmany=%d",
                              k_rop_names[op], key.n, key.howmany);
        }
        return plan;
    }

    void normalize(complex_t* out, size_t count, size_t length) {
        const float norm = (float)length;
        for (size_t ind = 0; ind < count; ++ind)
            out[ind] /= norm;
    }

    int batch_axis(int axis) { return axis == 0 ? 0 : 1; }

} // namespace

FftwDFT::FftwDFT() {}
FftwDFT::~FftwDFT() {}

std::mutex& FftwDFT::planner_mutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

size_t FftwDFT::wisdom_imports() {
    std::lock_guard<std::mutex> lock(planner_mutex());
    return wisdom_state().count;
}

FftwDFT::plan_key_t FftwDFT::make_key(const void* src, const void* dst, int nrows, int ncols,
                                      bool inverse, int axis) {
    const auto isrc = reinterpret_cast<uintptr_t>(src);
    const auto idst = reinterpret_cast<uintptr_t>(dst);
    const uint64_t aligned = (isrc % 16 == 0 && idst % 16 == 0) ? 1 : 0;
    const uint64_t inplace = (src == dst) ? 1 : 0;
    // ncols * 2^5 in 32 bits, sign-extended.
    const auto cols = (uint64_t)(int64_t)(int32_t)(uint32_t)((uint32_t)ncols << 5);
    const uint64_t bits = ((uint64_t)(uint32_t)nrows << 32) | cols |
                          ((uint64_t)(int64_t)(axis + 1) << 3) | ((uint64_t)inverse << 2) |
                          (inplace << 1) | aligned;
    return (plan_key_t)(2 * bits + 1);
}

size_t FftwDFT::cached_plans(const std::string& operation) {
    for (int op = 0; op < op_count; ++op) {
        if (operation != k_op_names[op]) continue;
        if (op == op_fwd2d || op == op_inv2d) {
            TwoDCache& c = cache2d((Op)op);
            std::shared_lock<std::shared_mutex> lock(c.mutex);
            return c.plans.size();
        }
        if (op == op_fwd1b || op == op_inv1b) {
            BatchCache& c = cache1b((Op)op);
            std::shared_lock<std::shared_mutex> lock(c.mutex);
            return c.plans.size();
        }
        Cache& c = cache((Op)op);
        std::shared_lock<std::shared_mutex> lock(c.mutex);
        return c.plans.size();
    }
    for (int op = 0; op < rop_count; ++op) {
        if (operation != k_rop_names[op]) continue;
        RealCache& c = real_cache((RealOp)op);
        std::shared_lock<std::shared_mutex> lock(c.mutex);
        return c.plans.size();
    }
    raise<ValueError>("FftwDFT: unknown operation \"%s\"", operation);
}

void FftwDFT::fwd1d(const complex_t* in, complex_t* out, int ncols) const {
    check_sizes(op_fwd1d, 1, ncols);
    auto key = make_key(in, out, 1, ncols, false, -1);
    auto plan = get_plan(op_fwd1d, key, 1, ncols, -1,
                         [&] { return plan_1d(in, out, ncols, FFTW_FORWARD, k_flags); });
    fftwf_execute_dft(plan, fc(in), fc(out));
}

void FftwDFT::inv1d(const complex_t* in, complex_t* out, int ncols) const {
    check_sizes(op_inv1d, 1, ncols);
    auto key = make_key(in, out, 1, ncols, true, -1);
    auto plan = get_plan(op_inv1d, key, 1, ncols, -1,
                         [&] { return plan_1d(in, out, ncols, FFTW_BACKWARD, k_flags); });
    fftwf_execute_dft(plan, fc(in), fc(out));
    normalize(out, ncols, ncols);
}

void FftwDFT::transpose(const scalar_t* in, scalar_t* out, int nrows, int ncols) const {
    check_sizes(op_tr_real, nrows, ncols);
    auto key = make_key(in, out, nrows, ncols, false, -1);
    auto plan = get_plan(op_tr_real, key, nrows, ncols, -1, [&] {
        fftwf_iodim dims[2];
        transpose_dims(dims, nrows, ncols);
        return fftwf_plan_guru_r2r(0, nullptr, 2, dims, const_cast<scalar_t*>(in), out, nullptr,
                                   k_flags_transpose);
    });
    fftwf_execute_r2r(plan, const_cast<scalar_t*>(in), out);
}

void FftwDFT::transpose(const complex_t* in, complex_t* out, int nrows, int ncols) const {
    check_sizes(op_tr_complex, nrows, ncols);
    auto key = make_key(in, out, nrows, ncols, false, -1);
    auto plan = get_plan(op_tr_complex, key, nrows, ncols, -1, [&] {
        fftwf_iodim dims[2];
        transpose_dims(dims, nrows, ncols);
        return fftwf_plan_guru_dft(0, nullptr, 2, dims, fc(in), fc(out), 0, k_flags_transpose);
    });
    fftwf_execute_dft(plan, fc(in), fc(out));
}

namespace {

    // Transforms interleaved in memory run in strips of k_block: gathered into contiguous
    // scratch, transformed there with a contiguous plan and scattered back. FFTW's own
    // plans of that layout are many times slower with FFTW_ESTIMATE. Contiguous batches that
    // need a pass after the transform run in blocks of k_block, the pass done while in cache.
    constexpr int k_block = 32;

    bool interleaved(int howmany, int rstride, int rdist, int cstride, int cdist) {
        return howmany > 1 && rdist == 1 && cdist == 1 && rstride >= howmany && cstride >= howmany;
    }

    // This thread's scratch, grown as needed; fftwf_malloc'd so its alignment never varies.
    struct Scratch {
        float* real{nullptr};
        complex_t* spec{nullptr};
        size_t nreal{0}, nspec{0};
        ~Scratch() {
            fftwf_free(real);
            fftwf_free(spec);
        }
        void reserve(size_t want_real, size_t want_spec) {
            if (want_real > nreal) {
                fftwf_free(real);
                real = static_cast<float*>(fftwf_malloc(sizeof(float) * want_real));
                nreal = want_real;
            }
            if (want_spec > nspec) {
                fftwf_free(spec);
                spec = static_cast<complex_t*>(fftwf_malloc(sizeof(complex_t) * want_spec));
                nspec = want_spec;
            }
            if ((want_real && !real) || (want_spec && !spec)) {
                nreal = real ? nreal : 0;
                nspec = spec ? nspec : 0;
                raise<RuntimeError>("FftwDFT: cannot allocate %d bytes of scratch",
                                    sizeof(float) * want_real + sizeof(complex_t) * want_spec);
            }
        }
    };
    Scratch& scratch() {
        thread_local Scratch local;
        return local;
    }

    struct Unchanged {
        template <typename T> T operator()(const T& val) const { return val; }
    };
    struct DividedBy {
        float norm;
        template <typename T> T operator()(const T& val) const { return val / norm; }
    };

    // Scratch rows of n complex values start 16-byte aligned, as the scratch does.
    size_t aligned_row(size_t n) { return n + (n & 1); }

    // The strip plan: one transform of length n in place on aligned scratch. False when FFTW
    // cannot plan it.
    bool make_strip_plans(Batch& batch, int n, int sign) {
        batch.strip = true;
        auto* work = static_cast<complex_t*>(fftwf_malloc(sizeof(complex_t) * (size_t)n));
        if (!work) return false;
        batch.one[0] = fftwf_plan_dft_1d(n, fc(work), fc(work), sign, k_flags);
        fftwf_free(work);
        return batch.one[0] != nullptr;
    }

    // The howmany transforms of length n interleaved in src (stride `stride`, distance 1) in
    // strips through scratch, into dst (which may be src), divided by norm.
    void strip_pass(const Batch& batch, const complex_t* src, complex_t* dst, size_t n, int howmany,
                    size_t stride, float norm) {
        namespace kernel = Veltrane::Aux::detail;
        const size_t ld = aligned_row(n);
        auto& tmp = scratch();
        tmp.reserve(0, (size_t)k_block * ld);
        for (int first = 0; first < howmany; first += k_block) {
            const int count = std::min(k_block, howmany - first);
            kernel::gather_strip(src + first, stride, n, count, tmp.spec, ld);
            for (int t = 0; t < count; ++t) {
                complex_t* row = tmp.spec + (size_t)t * ld;
                fftwf_execute_dft(batch.one[0], fc(row), fc(row));
            }
            if (norm == 1.0f) {
                kernel::scatter_strip(tmp.spec, ld, n, count, dst + first, stride, Unchanged{});
            }
            else {
                kernel::scatter_strip(tmp.spec, ld, n, count, dst + first, stride, DividedBy{norm});
            }
        }
    }

    // From this length on, contiguous rows run one by one in place on the output, each row
    // copied there first: FFTW's estimate plans in place are there much faster than its
    // out-of-place ones (batched or not), and faster than its measured batched plan. Below
    // it the out-of-place plans are faster.
    constexpr int k_copy_rows_min = 1500;

    // Transforms of contiguous rows one by one on the caller's arrays: planned on the first
    // row and, when rows have an odd length, on the second, whose alignment differs. In place
    // on the output rows from k_copy_rows_min on.
    bool make_row_plans(Batch& batch, const complex_t* in, complex_t* out, int nrows, int ncols,
                        int sign) {
        batch.copy_rows = ncols >= k_copy_rows_min;
        const complex_t* src = batch.copy_rows ? out : in;
        batch.one[0] = plan_1d(src, out, ncols, sign, k_flags);
        if (ncols % 2 && nrows > 1)
            batch.one[1] = plan_1d(src + ncols, out + ncols, ncols, sign, k_flags);
        return batch.one[0] && (ncols % 2 == 0 || nrows == 1 || batch.one[1]);
    }

    // Read the row in memory order, one value per cache line: the hardware prefetcher then
    // brings it into cache at full speed, where the transform's first, strided pass would
    // wait on each line in turn (in place, that is a third to a half of its time).
    void warm_row(const complex_t* row, size_t n) {
        float sum = 0;
        for (size_t ind = 0; ind < n; ind += 64 / sizeof(complex_t))
            sum += row[ind].real();
        volatile float sink = sum;
        (void)sink;
    }

    // The nrows rows of ncols from in into out (which may be in), each divided by norm
    // while in cache.
    void row_pass(const Batch& batch, const complex_t* in, complex_t* out, int nrows, int ncols,
                  float norm) {
        const size_t odd = ncols % 2;
        for (size_t row = 0; row < (size_t)nrows; ++row) {
            const size_t offset = row * ncols;
            const complex_t* src = in + offset;
            complex_t* dst = out + offset;
            if (batch.copy_rows) {
                if (src != dst) {
                    std::copy(src, src + ncols, dst);
                }
                else {
                    warm_row(dst, ncols);
                }
                src = dst;
            }
            fftwf_execute_dft(batch.one[row & odd], fc(src), fc(dst));
            if (norm != 1.0f) {
                for (size_t ind = 0; ind < (size_t)ncols; ++ind)
                    dst[ind] /= norm;
            }
        }
    }

    const Batch* make_1b(const complex_t* in, complex_t* out, int nrows, int ncols, int sign,
                         int axis) {
        auto* batch = new Batch;
        bool made = false;
        if (axis == 0 && ncols > 1) {
            made = make_strip_plans(*batch, nrows, sign);
        }
        else if (axis != 0 && nrows > 1 && (sign == FFTW_BACKWARD || ncols >= k_copy_rows_min)) {
            made = make_row_plans(*batch, in, out, nrows, ncols, sign);
        }
        else {
            batch->whole = plan_1b(in, out, nrows, ncols, sign, axis, k_flags);
            made = batch->whole != nullptr;
        }
        if (!made) {
            delete batch; // the plans made stay, unused, as all plans do
            return nullptr;
        }
        return batch;
    }

    void run_1b(Op op, const complex_t* in, complex_t* out, int nrows, int ncols, int axis) {
        const bool inverse = op == op_inv1b;
        const int sign = inverse ? FFTW_BACKWARD : FFTW_FORWARD;
        const auto key = FftwDFT::make_key(in, out, nrows, ncols, inverse, axis);
        const Batch* batch = find_or_make(cache1b(op), local_cache1b(op), key, [&] {
            return make_1b(in, out, nrows, ncols, sign, axis);
        });
        if (!batch) {
            raise<ValueError>("FftwDFT::%s: FFTW cannot make a plan for nrows=%d ncols=%d axis=%d "
                              "(in place: %s)",
                              k_op_names[op], nrows, ncols, axis, (key & 4) ? "yes" : "no");
        }
        const int length = axis ? ncols : nrows;
        if (batch->whole) {
            fftwf_execute_dft(batch->whole, fc(in), fc(out));
            if (inverse) normalize(out, (size_t)nrows * ncols, length);
        }
        else if (batch->strip) {
            strip_pass(*batch, in, out, nrows, ncols, ncols, inverse ? (float)length : 1.0f);
        }
        else {
            row_pass(*batch, in, out, nrows, ncols, inverse ? (float)ncols : 1.0f);
        }
    }

    plan_type r2c_plan(const float* in, complex_t* out, int n, int howmany, int rstride, int rdist,
                       int cstride, int cdist) {
        const auto key = real_key(in, out, n, howmany, rstride, rdist, cstride, cdist, "fwd_r2c");
        return get_real_plan(rop_fwd, key, [&] {
            return fftwf_plan_many_dft_r2c(1, &n, howmany, const_cast<float*>(in), nullptr, rstride,
                                           rdist, fc(out), nullptr, cstride, cdist, k_flags);
        });
    }

    // The input is scratch: FFTW may overwrite it, which lets it pick its fastest plans.
    plan_type c2r_plan(complex_t* in, float* out, int n, int howmany, int cstride, int cdist,
                       int rstride, int rdist) {
        const auto key = real_key(out, in, n, howmany, rstride, rdist, cstride, cdist, "inv_c2r");
        return get_real_plan(rop_inv, key, [&] {
            return fftwf_plan_many_dft_c2r(1, &n, howmany, fc(in), nullptr, cstride, cdist, out,
                                           nullptr, rstride, rdist, FFTW_ESTIMATE);
        });
    }

    void zero_edge_imag(complex_t* in, int n, int howmany, int cstride, int cdist) {
        const size_t half = (size_t)n / 2;
        for (size_t ind = 0; ind < (size_t)howmany; ++ind) {
            complex_t* spec = in + ind * cdist;
            spec[0].imag(0);
            if (n % 2 == 0) spec[half * cstride].imag(0);
        }
    }

    // Real transforms of howmany interleaved sequences (distance 1) in strips through
    // scratch. The forward one writes the lower halves, or with full the whole Hermitian
    // spectra; the inverse reads the lower halves and leaves in as it was.
    void r2c_strips(const float* in, complex_t* out, int n, int howmany, int rstride, int cstride,
                    bool full) {
        namespace kernel = Veltrane::Aux::detail;
        const size_t nhalf = (size_t)n / 2 + 1;
        // Rows of 16-byte aligned starts: one plan serves them all.
        const size_t ldr = (n + 3) & ~size_t(3), ldc = aligned_row(nhalf);
        auto& tmp = scratch();
        tmp.reserve((size_t)k_block * ldr, (size_t)k_block * ldc);
        auto plan = r2c_plan(tmp.real, tmp.spec, n, 1, 1, (int)ldr, 1, (int)ldc);
        for (int first = 0; first < howmany; first += k_block) {
            const int count = std::min(k_block, howmany - first);
            kernel::gather_strip(in + first, rstride, n, count, tmp.real, ldr);
            for (int t = 0; t < count; ++t)
                fftwf_execute_dft_r2c(plan, tmp.real + t * ldr, fc(tmp.spec + t * ldc));
            if (full) {
                kernel::scatter_full_spectrum(tmp.spec, ldc, n, count, out + first, cstride);
            }
            else {
                kernel::scatter_strip(tmp.spec, ldc, nhalf, count, out + first, cstride,
                                      Unchanged{});
            }
        }
    }

    void c2r_strips(const complex_t* in, float* out, int n, int howmany, int cstride, int rstride) {
        namespace kernel = Veltrane::Aux::detail;
        const size_t nhalf = (size_t)n / 2 + 1;
        const size_t ldr = (n + 3) & ~size_t(3), ldc = aligned_row(nhalf);
        auto& tmp = scratch();
        tmp.reserve((size_t)k_block * ldr, (size_t)k_block * ldc);
        auto plan = c2r_plan(tmp.spec, tmp.real, n, 1, 1, (int)ldc, 1, (int)ldr);
        for (int first = 0; first < howmany; first += k_block) {
            const int count = std::min(k_block, howmany - first);
            kernel::gather_strip(in + first, cstride, nhalf, count, tmp.spec, ldc);
            zero_edge_imag(tmp.spec, n, count, 1, (int)ldc);
            for (int t = 0; t < count; ++t)
                fftwf_execute_dft_c2r(plan, fc(tmp.spec + t * ldc), tmp.real + t * ldr);
            kernel::scatter_strip(tmp.real, ldr, n, count, out + first, rstride,
                                  DividedBy{(float)n});
        }
    }

    // Arrays from this many elements run as two passes.
    constexpr size_t k_two_pass_min = size_t(1) << 16;

    const TwoD* make_2d(const complex_t* in, complex_t* out, int nrows, int ncols, int sign) {
        auto* two = new TwoD;
        const bool large = (size_t)nrows * ncols >= k_two_pass_min && nrows > 1 && ncols > 1;
        if (!large) {
            two->whole = plan_2d(in, out, nrows, ncols, sign, k_flags);
            if (two->whole) return two;
            delete two;
            return nullptr;
        }
        // Even FFTW's measured plan of the whole is slower than the two passes.
        int n = nrows;
        bool made = false;
        if (nrows >= k_copy_rows_min) {
            made = make_row_plans(two->fast, in, out, ncols, nrows, sign);
        }
        else {
            two->first = fftwf_plan_many_dft(1, &n, ncols, fc(in), nullptr, 1, nrows, fc(out),
                                             nullptr, 1, nrows, sign, k_flags);
            made = two->first != nullptr;
        }
        if (!made || !make_strip_plans(two->slow, ncols, sign)) {
            delete two; // the plans made stay, unused, as all plans do
            return nullptr;
        }
        return two;
    }

    void run_2d(Op op, const complex_t* in, complex_t* out, int nrows, int ncols) {
        const bool inverse = op == op_inv2d;
        const int sign = inverse ? FFTW_BACKWARD : FFTW_FORWARD;
        const auto key = FftwDFT::make_key(in, out, nrows, ncols, inverse, -1);
        const TwoD* two = find_or_make(cache2d(op), local_cache2d(op), key,
                                       [&] { return make_2d(in, out, nrows, ncols, sign); });
        if (!two) {
            raise<ValueError>("FftwDFT::%s: FFTW cannot make a plan for nrows=%d ncols=%d axis=%d "
                              "(in place: %s)",
                              k_op_names[op], nrows, ncols, -1, (key & 4) ? "yes" : "no");
        }
        const size_t count = (size_t)nrows * ncols;
        if (two->whole) {
            fftwf_execute_dft(two->whole, fc(in), fc(out));
            if (inverse) normalize(out, count, count);
            return;
        }
        // Along the slow extent: the nrows sequences of ncols at stride nrows.
        if (two->first) {
            fftwf_execute_dft(two->first, fc(in), fc(out));
        }
        else {
            row_pass(two->fast, in, out, ncols, nrows, 1.0f);
        }
        strip_pass(two->slow, out, out, ncols, nrows, nrows, inverse ? (float)count : 1.0f);
    }

} // namespace

void FftwDFT::fwd1b(const complex_t* in, complex_t* out, int nrows, int ncols, int axis) const {
    check_sizes(op_fwd1b, nrows, ncols);
    run_1b(op_fwd1b, in, out, nrows, ncols, batch_axis(axis));
}

void FftwDFT::inv1b(const complex_t* in, complex_t* out, int nrows, int ncols, int axis) const {
    check_sizes(op_inv1b, nrows, ncols);
    run_1b(op_inv1b, in, out, nrows, ncols, batch_axis(axis));
}

void FftwDFT::fwd2d(const complex_t* in, complex_t* out, int nrows, int ncols) const {
    check_sizes(op_fwd2d, nrows, ncols);
    run_2d(op_fwd2d, in, out, nrows, ncols);
}

void FftwDFT::inv2d(const complex_t* in, complex_t* out, int nrows, int ncols) const {
    check_sizes(op_inv2d, nrows, ncols);
    run_2d(op_inv2d, in, out, nrows, ncols);
}

void FftwDFT::fwd_r2c(const scalar_t* in, complex_t* out, int n, int howmany, int rstride,
                      int rdist, int cstride, int cdist) const {
    real_key(in, out, n, howmany, rstride, rdist, cstride, cdist, "fwd_r2c");
    if (interleaved(howmany, rstride, rdist, cstride, cdist)) {
        r2c_strips(in, out, n, howmany, rstride, cstride, false);
        return;
    }
    auto plan = r2c_plan(in, out, n, howmany, rstride, rdist, cstride, cdist);
    fftwf_execute_dft_r2c(plan, const_cast<scalar_t*>(in), fc(out));
}

void FftwDFT::inv_c2r(complex_t* in, scalar_t* out, int n, int howmany, int cstride, int cdist,
                      int rstride, int rdist) const {
    real_key(out, in, n, howmany, rstride, rdist, cstride, cdist, "inv_c2r");
    if (interleaved(howmany, rstride, rdist, cstride, cdist)) {
        c2r_strips(in, out, n, howmany, cstride, rstride);
        return;
    }
    auto plan = c2r_plan(in, out, n, howmany, cstride, cdist, rstride, rdist);
    zero_edge_imag(in, n, howmany, cstride, cdist);
    fftwf_execute_dft_c2r(plan, fc(in), out);
    // Along memory order.
    const float norm = (float)n;
    const bool rows_outer = rdist >= rstride;
    const size_t nouter = rows_outer ? howmany : n, ninner = rows_outer ? n : howmany;
    const size_t souter = rows_outer ? rdist : rstride, sinner = rows_outer ? rstride : rdist;
    for (size_t i = 0; i < nouter; ++i) {
        scalar_t* row = out + i * souter;
        if (sinner == 1) {
            for (size_t j = 0; j < ninner; ++j)
                row[j] /= norm;
        }
        else {
            for (size_t j = 0; j < ninner; ++j)
                row[j * sinner] /= norm;
        }
    }
}

// Whole arrays for DftTools

namespace {

    // Columns of a column-major array are contiguous: each copied into the memory of its
    // result column and transformed there in place (FFTW's estimate plans in place are the
    // faster ones), its upper half mirrored while in cache. Plans by alignment, which odd
    // lengths vary.
    void columns_r2c_full(const float* in, complex_t* out, int rows, int cols) {
        const int n = rows, nhalf = rows / 2 + 1;
        for (size_t col = 0; col < (size_t)cols; ++col) {
            const float* src = in + col * rows;
            complex_t* dst = out + col * rows;
            auto* work = reinterpret_cast<float*>(dst);
            std::copy(src, src + n, work);
            auto plan = r2c_plan(work, dst, n, 1, 1, 2 * nhalf, 1, nhalf);
            fftwf_execute_dft_r2c(plan, work, fc(dst));
            for (int k = n / 2 + 1; k < n; ++k)
                dst[k] = std::conj(dst[n - k]);
        }
    }

    // The lower half of each column copied to scratch and transformed there in place (the
    // faster of FFTW's estimate plans), then divided by the length into the result's column
    // while in cache.
    void columns_c2r(const complex_t* in, float* out, int rows, int cols) {
        const int n = rows, nhalf = rows / 2 + 1;
        auto& tmp = scratch();
        tmp.reserve(0, (size_t)nhalf);
        auto* work = reinterpret_cast<float*>(tmp.spec);
        auto plan = c2r_plan(tmp.spec, work, n, 1, 1, nhalf, 1, 2 * nhalf);
        const float norm = (float)n;
        for (size_t col = 0; col < (size_t)cols; ++col) {
            const complex_t* src = in + col * rows;
            std::copy(src, src + nhalf, tmp.spec);
            zero_edge_imag(tmp.spec, n, 1, 1, nhalf);
            fftwf_execute_dft_c2r(plan, fc(tmp.spec), work);
            float* dst = out + col * rows;
            for (int ind = 0; ind < n; ++ind)
                dst[ind] = work[ind] / norm;
        }
    }

} // namespace

void Veltrane::Aux::detail::fftw_r2c_full(const float* in, complex_t* out, int rows, int cols,
                                          int axis) {
    real_key(in, out, axis ? cols : rows, axis ? rows : cols, 1, 1, 1, 1, "fwd_r2c");
    if (axis == 0) {
        columns_r2c_full(in, out, rows, cols);
    }
    else {
        r2c_strips(in, out, cols, rows, rows, rows, true);
    }
}

void Veltrane::Aux::detail::fftw_c2r_lower(const complex_t* in, float* out, int rows, int cols,
                                           int axis) {
    real_key(out, in, axis ? cols : rows, axis ? rows : cols, 1, 1, 1, 1, "inv_c2r");
    if (axis == 0) {
        columns_c2r(in, out, rows, cols);
    }
    else {
        c2r_strips(in, out, cols, rows, rows, rows);
    }
}

// Wisdom

const std::vector<std::string>& FftwWisdom::transform_operations() {
    static const std::vector<std::string> ops{"fwd1d", "inv1d", "fwd1b", "inv1b", "fwd2d", "inv2d"};
    return ops;
}

std::vector<FftwWisdom::Shape> FftwWisdom::parse_sizes(const std::string& text) {
    std::vector<Shape> shapes;
    auto parse_int = [&](const std::string& word) {
        size_t used = 0;
        long value = -1;
        try {
            value = std::stol(word, &used);
        }
        catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != word.size() || value <= 0 || value > k_max_ncols) {
            raise<ValueError>("bad size \"%s\" in \"%s\": want N or RxC with positive integers",
                              word, text);
        }
        return (int)value;
    };
    for (const auto& word : String::split(text, ",")) {
        if (word.empty()) continue;
        const auto xpos = word.find('x');
        if (xpos == std::string::npos) {
            shapes.push_back(Shape{1, parse_int(word)});
        }
        else {
            shapes.push_back(
                Shape{parse_int(word.substr(0, xpos)), parse_int(word.substr(xpos + 1))});
        }
    }
    if (shapes.empty()) {
        raise<ValueError>("no sizes in \"%s\"", text);
    }
    return shapes;
}

std::vector<FftwWisdom::Shape> FftwWisdom::default_sizes() { return {{1, 6000}, {2560, 6000}}; }

namespace {

    // The one-dimensional lengths of the sizes, with both extents of every 2-D shape: the
    // array transforms run rows of both.
    std::vector<int> one_dim_lengths(const std::vector<FftwWisdom::Shape>& sizes) {
        std::vector<int> lengths;
        auto add = [&](int n) {
            if (std::find(lengths.begin(), lengths.end(), n) == lengths.end()) lengths.push_back(n);
        };
        for (const auto& shape : sizes) {
            if (shape.nrows > 1) add(shape.nrows);
            add(shape.ncols);
        }
        return lengths;
    }

    // The measured real-input plan (fwd) or real inverse of one transform of length n, out of
    // place on 16-byte aligned scratch, as the array transforms make them.
    void measure_real(bool fwd, int n, const std::function<void(const std::string&)>& progress) {
        auto* real = static_cast<float*>(fftwf_malloc(sizeof(float) * (size_t)n));
        auto* spec = static_cast<complex_t*>(fftwf_malloc(sizeof(complex_t) * ((size_t)n / 2 + 1)));
        if (!real || !spec) {
            fftwf_free(real);
            fftwf_free(spec);
            raise<RuntimeError>("cannot allocate scratch arrays for real transforms of %d", n);
        }
        const auto start = std::chrono::steady_clock::now();
        plan_type plan = nullptr;
        {
            std::lock_guard<std::mutex> planner(FftwDFT::planner_mutex());
            ensure_wisdom_locked();
            plan =
                fwd ? fftwf_plan_dft_r2c_1d(n, real, fc(spec), FFTW_MEASURE | FFTW_PRESERVE_INPUT)
                    : fftwf_plan_dft_c2r_1d(n, fc(spec), real, FFTW_MEASURE);
            if (plan) fftwf_destroy_plan(plan);
        }
        fftwf_free(real);
        fftwf_free(spec);
        if (!plan) raise<ValueError>("FFTW cannot make a real plan of length %d", n);
        if (progress) {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            progress(String::format("%s %d real out of place: %.3f s", fwd ? "fwd1d" : "inv1d", n,
                                    took.count()));
        }
    }

    // One complex request, measured on fftwf_malloc'd (16-byte aligned) scratch.
    void measure_complex(const std::string& op, int nrows, int ncols, int axis, bool inplace,
                         const std::function<void(const std::string&)>& progress) {
        constexpr unsigned flags = FFTW_MEASURE | FFTW_PRESERVE_INPUT;
        const size_t count = (size_t)nrows * ncols;
        auto* in = reinterpret_cast<complex_t*>(fftwf_malloc(sizeof(complex_t) * count));
        auto* out =
            inplace ? in : reinterpret_cast<complex_t*>(fftwf_malloc(sizeof(complex_t) * count));
        if (!in || !out) {
            raise<RuntimeError>("cannot allocate scratch arrays for %s %dx%d", op, nrows, ncols);
        }
        const int sign = op[0] == 'f' ? FFTW_FORWARD : FFTW_BACKWARD;
        const auto start = std::chrono::steady_clock::now();
        plan_type plan = nullptr;
        {
            std::lock_guard<std::mutex> planner(FftwDFT::planner_mutex());
            ensure_wisdom_locked();
            if (op == "fwd1d" || op == "inv1d") {
                plan = plan_1d(in, out, ncols, sign, flags);
            }
            else if (op == "fwd1b" || op == "inv1b") {
                plan = plan_1b(in, out, nrows, ncols, sign, axis, flags);
            }
            else {
                plan = plan_2d(in, out, nrows, ncols, sign, flags);
            }
            if (plan) fftwf_destroy_plan(plan);
        }
        if (out != in) fftwf_free(out);
        fftwf_free(in);
        if (!plan) {
            raise<ValueError>("FFTW cannot make a plan for %s nrows=%d ncols=%d axis=%d", op, nrows,
                              ncols, axis);
        }
        if (progress) {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            std::string what = op + " " + std::to_string(ncols);
            if (axis >= 0 || op[3] == '2')
                what = op + " " + std::to_string(nrows) + "x" + what.substr(op.size() + 1);
            if (axis >= 0) what += " axis " + std::to_string(axis);
            what += inplace ? " in place" : " out of place";
            progress(String::format("%s: %.3f s", what, took.count()));
        }
    }

} // namespace

namespace {

    /// Each plan measure() makes, in its order: fn(op, nrows, ncols, axis, inplace), axis -1
    /// for a whole transform and -2 for a real one.
    template <typename Fn>
    void each_plan(const std::vector<FftwWisdom::Shape>& sizes, const std::vector<std::string>& ops,
                   Fn&& fn) {
        const auto lengths = one_dim_lengths(sizes);
        for (const auto& op : ops) {
            if (op == "fwd1d" || op == "inv1d") {
                // What the array transforms run row by row too: complex in and out of place,
                // and real out of place.
                for (int n : lengths) {
                    fn(op, 1, n, -1, false);
                    fn(op, 1, n, -1, true);
                    fn(op, 1, n, -2, false);
                }
                continue;
            }
            const bool is1b = op == "fwd1b" || op == "inv1b";
            for (const auto& shape : sizes) {
                if (shape.nrows == 1) continue;
                for (bool inplace : {false, true}) {
                    if (!is1b) {
                        fn(op, shape.nrows, shape.ncols, -1, inplace);
                        continue;
                    }
                    for (int axis : {0, 1}) {
                        fn(op, shape.nrows, shape.ncols, axis, inplace);
                        if (shape.nrows != shape.ncols)
                            fn(op, shape.ncols, shape.nrows, axis, inplace);
                    }
                }
            }
        }
    }

    void check_operations(const std::vector<std::string>& ops) {
        const auto& known = FftwWisdom::transform_operations();
        for (const auto& op : ops) {
            if (std::find(known.begin(), known.end(), op) == known.end()) {
                raise<ValueError>("unknown DFT operation \"%s\"", op);
            }
        }
    }

} // namespace

size_t FftwWisdom::plan_count(const std::vector<Shape>& sizes,
                              const std::vector<std::string>& ops) {
    check_operations(ops);
    size_t nplans = 0;
    each_plan(sizes, ops, [&](const std::string&, int, int, int, bool) { ++nplans; });
    return nplans;
}

size_t FftwWisdom::measure(const std::vector<Shape>& sizes, const std::vector<std::string>& ops,
                           const std::function<void(const std::string&)>& progress) {
    check_operations(ops);
    size_t nplans = 0;
    each_plan(sizes, ops, [&](const std::string& op, int nrows, int ncols, int axis, bool inplace) {
        if (axis == -2) {
            measure_real(op[0] == 'f', ncols, progress);
        }
        else {
            measure_complex(op, nrows, ncols, axis, inplace, progress);
        }
        ++nplans;
    });
    return nplans;
}

void FftwWisdom::export_to(const std::string& filename) {
    Output::check_target(filename);
    std::string text;
    {
        std::lock_guard<std::mutex> planner(FftwDFT::planner_mutex());
        std::unique_ptr<char, void (*)(void*)> wisdom(fftwf_export_wisdom_to_string(), fftwf_free);
        if (!wisdom) raise<RuntimeError>("cannot write FFTW wisdom to \"%s\"", filename);
        text = wisdom.get();
    }
    Output::write_file(filename, text);
}

size_t FftwWisdom::import_files(const std::string& pathlist) {
    std::lock_guard<std::mutex> planner(FftwDFT::planner_mutex());
    return import_files_locked(pathlist);
}
