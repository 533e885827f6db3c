// veltrane-aux noise: a noise-model round trip. Generate a frame of noise waveforms from
// per-frequency sigmas, carry it through tensors and back, estimate the sigmas again and
// report how well they match. run_job() runs the steps and returns what they made.
#include "Commands.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/NoiseTools.h"
#include "VeltraneAux/RandTools.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneAux/Testing.h"
#include "VeltraneIO/TensorFile.h"
#include "VeltraneIface/IFrameTensorSet.h"
#include "VeltraneIface/ITensorSetFrame.h"
#include "VeltraneIface/IWaveformMap.h"
#include "VeltraneUtil/Binning.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/FastRandom.h"
#include "VeltraneUtil/NamedFactory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    struct Options {
        std::vector<std::string> plugins{"VeltraneAux"};
        std::string spectrum;
        std::string spectrum_name{"noise"};
        std::string generator{"N"};
        std::string mode{"unified"};
        std::string source{"fresh"};
        std::string out;
        std::string save;
        int compress{0}; // deflate level of the --save file; 0 stores
        int channels{2560};
        int ticks{6000};
        double tick{500.0}; // ns
        unsigned seed{12345};
        size_t capacity{1 << 20};
        double replacement{0.25};
        int threads{1};
        bool json{false};
        /// Keep the generated frame and the tensor set to the end of the job (they are
        /// released as soon as the next step has what it needs otherwise).
        bool keep_all{false};
    };

    /// What the job made.
    struct Outcome {
        IFrame::pointer generated;   // null unless keep_all
        ITensorSet::pointer tensors; // null unless keep_all
        IFrame::pointer restored;
        NoiseTools::real_vector_t sigmas; // the input, every frequency bin
        NoiseTools::spectrum_t estimated; // the estimate, every frequency bin
        size_t nwaves{0};
        Configuration report;
    };

    // Limits of the options.
    constexpr int k_max_threads = 256;
    constexpr size_t k_max_capacity = size_t(1) << 32;
    // Channels drawn or collected together: results do not depend on the thread count.
    constexpr size_t k_grain = 64;

    using clock_t_ = std::chrono::steady_clock;

    /// Progress on standard error, only when it is a terminal.
    class Progress {
      public:
        Progress(std::string what, size_t total)
            : m_what(std::move(what)), m_total(total), m_tty(isatty(STDERR_FILENO)) {}
        void update(size_t done) {
            if (!m_tty || m_total == 0) return;
            const int pct = int(100 * done / m_total);
            if (pct == m_last) return;
            m_last = pct;
            std::cerr << "\r" << m_what << ": " << pct << "%" << std::flush;
        }
        ~Progress() {
            if (m_tty) std::cerr << "\r" << m_what << ": done\n" << std::flush;
        }

      private:
        std::string m_what;
        size_t m_total;
        bool m_tty;
        int m_last{-1};
    };

    /// Frequency bin width in MHz of a waveform of nticks ticks of tick ns.
    double bin_width_mhz(int nticks, double tick) { return 1e3 / (nticks * tick); }

    /// The built-in shape: a low-frequency bump over a white floor.
    double default_sigma(double freq_mhz) {
        const double f0 = 0.08;
        return 1.0 + 4.0 * (freq_mhz / f0) * std::exp(1.0 - freq_mhz / f0);
    }

    /// Sigmas for every frequency bin of a full spectrum of n bins (mirrored halves).
    NoiseTools::real_vector_t input_sigmas(const Options& opts) {
        const int n = opts.ticks;
        const int nhalf = n / 2;
        const double df = bin_width_mhz(n, opts.tick);
        std::vector<float> half(nhalf + 1);
        if (opts.spectrum.empty()) {
            for (int k = 0; k <= nhalf; ++k)
                half[k] = default_sigma(k * df);
        }
        else {
            auto cfgable = Factory::lookup<IConfigurable>("WaveformMap", "noise-spectrum");
            auto cfg = cfgable->default_configuration();
            cfg["filename"] = opts.spectrum;
            cfgable->configure(cfg);
            auto wfm = Factory::find<IWaveformMap>("WaveformMap", "noise-spectrum");
            auto wf = wfm->waveform_lookup(opts.spectrum_name);
            if (!wf) {
                raise<ValueError>("no waveform \"%s\" in spectrum file %s", opts.spectrum_name,
                                  opts.spectrum);
            }
            if (wf->waveform_samples().empty()) {
                raise<ValueError>("waveform \"%s\" in spectrum file %s has no samples",
                                  opts.spectrum_name, opts.spectrum);
            }
            half = wf->waveform_samples(Binning(nhalf + 1, 0.0, (nhalf + 1) * df));
        }
        NoiseTools::real_vector_t sig(n);
        for (int k = 0; k < n; ++k)
            sig[k] = half[k <= nhalf ? k : n - k];
        return sig;
    }

    double seconds_since(clock_t_::time_point start) {
        return std::chrono::duration<double>(clock_t_::now() - start).count();
    }

    void write_spectrum(const std::string& path, const std::string& name, double df,
                        const std::vector<float>& half) {
        Configuration wf;
        wf["name"] = name;
        wf["start"] = 0.0;
        wf["period"] = df;
        wf["samples"] = Json::arrayValue;
        for (float s : half)
            wf["samples"].append(s);
        Configuration all = Json::arrayValue;
        all.append(wf);
        std::ofstream out(path);
        if (!out) raise<RuntimeError>("cannot write spectrum file %s", path);
        out << dump_json_pretty(all) << "\n";
        if (!out) raise<RuntimeError>("failed writing spectrum file %s", path);
    }

    /// Write the generated frame (set 0) and the restored one (set 1) to a tensor file.
    void save_frames(const Options& opts, const IFrame::pointer& generated,
                     const IFrame::pointer& restored) {
        using TensorDM::FrameTensorMode;
        const auto mode = opts.mode == "unified"  ? FrameTensorMode::unified
                          : opts.mode == "tagged" ? FrameTensorMode::tagged
                                                  : FrameTensorMode::sparse;
        IO::TensorFile::Writer writer(opts.save, opts.compress > 0,
                                      opts.compress > 0 ? opts.compress
                                                        : IO::TensorFile::default_level);
        int ident = 0;
        for (const auto& [name, frame] :
             {std::pair{"generated", generated}, {"restored", restored}}) {
            Configuration md;
            md["frame"] = name;
            const std::string dpath = "frames/" + std::to_string(ident);
            writer.append(
                TensorDM::as_tensorset(TensorDM::as_tensors(frame, dpath, mode), ident, md));
            ++ident;
        }
        writer.close();
    }

    /// Bytes of physical memory, 0 when unknown.
    uint64_t physical_memory() {
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
        return pages > 0 && size > 0 ? (uint64_t)pages * (uint64_t)size : 0;
    }

    /// Whether a file can be written at path without writing it.
    bool writable(const std::string& path) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            return !S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
        }
        const auto slash = path.find_last_of('/');
        const std::string dir =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
               access(dir.c_str(), W_OK | X_OK) == 0;
    }

    /// Every option in range, the sizes within what the machine holds and the output
    /// writable: all before anything is allocated or loaded.
    void check_options(const Options& opts) {
        if (opts.channels < 1 || opts.ticks < 2) {
            raise<ValueError>("need at least 1 channel and 2 ticks, got %d x %d", opts.channels,
                              opts.ticks);
        }
        if (opts.generator != "N" && opts.generator != "U") {
            raise<ValueError>("unknown generator \"%s\" (N or U)", opts.generator);
        }
        if (!(opts.tick > 0) || !std::isfinite(opts.tick)) {
            raise<ValueError>("--tick must be a positive number of ns, got %g", opts.tick);
        }
        if (!(opts.replacement > 0 && opts.replacement <= 1)) {
            raise<ValueError>("--replacement must be in (0, 1], got %g", opts.replacement);
        }
        if (opts.capacity < 2 || opts.capacity > k_max_capacity) {
            raise<ValueError>("--capacity must be 2 to %d, got %d", k_max_capacity, opts.capacity);
        }
        if (opts.threads < 1 || opts.threads > k_max_threads) {
            raise<ValueError>("--threads must be 1 to %d, got %d", k_max_threads, opts.threads);
        }
        // The frame, its tensors (or the frame read back) and the recycling ring.
        const uint64_t frame = (uint64_t)opts.channels * (uint64_t)opts.ticks * sizeof(float);
        const uint64_t ring = opts.source == "recycling" ? opts.capacity * sizeof(float) : 0;
        const uint64_t need = 2 * frame + ring;
        const uint64_t have = physical_memory();
        if (have && need > have) {
            raise<ValueError>("%d channels x %d ticks need about %.1f GB, more than the %.1f GB "
                              "of memory of this machine",
                              opts.channels, opts.ticks, need / 1e9, have / 1e9);
        }
        if (!opts.out.empty() && !writable(opts.out)) {
            raise<ValueError>("cannot write the spectrum file \"%s\"", opts.out);
        }
        if (!opts.save.empty() && !writable(opts.save)) {
            raise<ValueError>("cannot write the tensor file \"%s\"", opts.save);
        }
    }

    /// The job allocates and frees frame-sized data: one heap for all threads, grown
    /// once by what the job will hold at most, on transparent huge pages, and kept when
    /// freed for the next step, so that the steps fault in few pages.
    void tune_heap(uint64_t frame_bytes) {
        const uint64_t want = 2 * frame_bytes + (64 << 20);
        const int pad = (int)std::min<uint64_t>(want, 1u << 30);
        mallopt(M_ARENA_MAX, 1);
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, pad);
        mallopt(M_TOP_PAD, pad);
        void* probe = std::malloc(1 << 20); // grows the heap by the pad
        const auto page = (uintptr_t)sysconf(_SC_PAGE_SIZE);
        const auto begin = reinterpret_cast<uintptr_t>(probe) & ~(page - 1);
        const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
        if (probe && end > begin) {
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        }
        std::free(probe);
    }

    /// Run fn(begin, end) over [0, count) in chunks of grain on nthreads threads (the
    /// calling one among them); the first exception is raised again once all are done.
    template <typename Fn> void parallel_for(size_t count, size_t grain, int nthreads, Fn&& fn) {
        std::atomic<size_t> next{0};
        std::exception_ptr error;
        std::mutex mutex;
        auto work = [&] {
            for (;;) {
                const size_t begin = next.fetch_add(grain);
                if (begin >= count) return;
                try {
                    fn(begin, std::min(count, begin + grain));
                }
                catch (...) {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!error) error = std::current_exception();
                    next = count;
                }
            }
        };
        std::vector<std::thread> pool;
        const size_t nchunks = (count + grain - 1) / grain;
        for (int ind = 1; ind < nthreads && (size_t)ind < nchunks; ++ind)
            pool.emplace_back(work);
        work();
        for (auto& th : pool)
            th.join();
        if (error) std::rethrow_exception(error);
    }

    /// A generator of the chosen kind drawing from a batch source.
    std::unique_ptr<NoiseTools::Generator>
    make_generator(const Options& opts, const IDFT::pointer& dft,
                   std::function<NoiseTools::real_vector_t(size_t)> draw) {
        if (opts.generator == "N") return std::make_unique<NoiseTools::GeneratorN>(dft, draw);
        return std::make_unique<NoiseTools::GeneratorU>(dft, draw);
    }

    /// The noise frame. Fresh draws: every channel has its own random stream of the seed.
    /// Recycled draws: one ring, spectra drawn in channel order, waves made in parallel.
    IFrame::pointer generate(const Options& opts, const IDFT::pointer& dft,
                             const NoiseTools::real_vector_t& sigmas) {
        const size_t nchan = opts.channels;
        const bool normal = opts.generator == "N";
        ITrace::vector traces(nchan);
        Progress progress("generating", nchan);
        std::mutex progress_mutex;
        std::atomic<size_t> done{0};
        auto report = [&](size_t count) {
            const size_t now = done += count;
            std::lock_guard<std::mutex> lock(progress_mutex);
            progress.update(now);
        };
        if (opts.source == "fresh") {
            parallel_for(nchan, k_grain, opts.threads, [&](size_t begin, size_t end) {
                FastRandom rng;
                auto gen = make_generator(opts, dft, [&](size_t count) {
                    NoiseTools::real_vector_t out(count);
                    if (normal) {
                        rng.normal(out.data(), count);
                    }
                    else {
                        rng.uniform(out.data(), count);
                    }
                    return out;
                });
                for (size_t ch = begin; ch < end; ++ch) {
                    rng = FastRandom(opts.seed, ch);
                    traces[ch] = std::make_shared<SimpleTrace>((int)ch, 0, gen->wave(sigmas));
                }
                report(end - begin);
            });
        }
        else {
            FastRandom rng(opts.seed);
            RandTools::generator_f uni = [&] { return rng.uniform(); };
            RandTools::generator_f fresh =
                normal ? RandTools::generator_f([&] { return rng.normal(); }) : uni;
            RandTools::Recycling source(fresh, uni, opts.capacity, opts.replacement);
            auto gen = make_generator(opts, dft, [&](size_t count) { return source(count); });
            const size_t block = k_grain * 4;
            std::vector<NoiseTools::complex_vector_t> specs(std::min(block, nchan));
            for (size_t first = 0; first < nchan; first += block) {
                const size_t count = std::min(block, nchan - first);
                for (size_t ind = 0; ind < count; ++ind)
                    specs[ind] = gen->spec(sigmas);
                parallel_for(count, 8, opts.threads, [&](size_t begin, size_t end) {
                    for (size_t ind = begin; ind < end; ++ind) {
                        traces[first + ind] = std::make_shared<SimpleTrace>(
                            (int)(first + ind), 0, DftTools::inv_c2r(dft, specs[ind]));
                    }
                });
                report(count);
            }
        }
        auto sframe = std::make_shared<SimpleFrame>(0, 0.0, traces, opts.tick);
        IFrame::trace_list_t all(nchan);
        for (size_t ch = 0; ch < nchan; ++ch)
            all[ch] = ch;
        sframe->tag_traces("noise", all);
        sframe->tag_frame("generated");
        return sframe;
    }

    ITensorSet::pointer frame_to_tensors(const Options& opts, const IFrame::pointer& frame) {
        auto ftcfg = Factory::lookup<IConfigurable>("FrameTensor", "noise");
        auto cfg = ftcfg->default_configuration();
        cfg["mode"] = opts.mode;
        ftcfg->configure(cfg);
        auto to_tensors = Factory::find<IFrameTensorSet>("FrameTensor", "noise");
        ITensorSet::pointer tset;
        (*to_tensors)(frame, tset);
        if (!tset) raise<RuntimeError>("no tensor set came from the frame");
        return tset;
    }

    IFrame::pointer tensors_to_frame(const ITensorSet::pointer& tset) {
        auto tfcfg = Factory::lookup<IConfigurable>("TensorFrame", "noise");
        tfcfg->configure(tfcfg->default_configuration());
        auto to_frame = Factory::find<ITensorSetFrame>("TensorFrame", "noise");
        IFrame::pointer restored;
        (*to_frame)(tset, restored);
        if (!restored) raise<RuntimeError>("no frame came back from the tensor set");
        return restored;
    }

    /// The spectral statistics of the "noise" traces, collected in blocks of channels
    /// and merged in channel order.
    NoiseTools::Collector collect(const Options& opts, const IDFT::pointer& dft,
                                  const IFrame::pointer& frame) {
        const auto back = tagged_traces(frame, "noise");
        const size_t nblocks = (back.size() + k_grain - 1) / k_grain;
        std::vector<NoiseTools::Collector> blocks(nblocks);
        Progress progress("collecting", nblocks);
        std::mutex progress_mutex;
        size_t done = 0;
        parallel_for(nblocks, 1, opts.threads, [&](size_t begin, size_t end) {
            for (size_t blk = begin; blk < end; ++blk) {
                auto& one = blocks[blk];
                one.init(dft, opts.ticks);
                const size_t last = std::min(back.size(), (blk + 1) * k_grain);
                for (size_t ind = blk * k_grain; ind < last; ++ind)
                    one.add(back[ind]->charge());
            }
            std::lock_guard<std::mutex> lock(progress_mutex);
            progress.update(done += end - begin);
        });
        NoiseTools::Collector all(dft, opts.ticks);
        for (const auto& one : blocks)
            all.merge(one);
        return all;
    }

    /// The generate, convert, read back and estimate steps, timed.
    Outcome run_job(const Options& opts) {
        check_options(opts);
        tune_heap((uint64_t)opts.channels * (uint64_t)opts.ticks * sizeof(float));
        App::load_plugins(opts.plugins);
        Outcome res;
        auto& report = res.report;
        auto& stages = report["stages"];
        auto stage = [&](const std::string& name, clock_t_::time_point start) {
            Configuration one;
            one["stage"] = name;
            one["seconds"] = seconds_since(start);
            stages.append(one);
        };

        auto start = clock_t_::now();
        auto dft = Testing::get_dft();
        res.sigmas = input_sigmas(opts);
        stage("spectrum", start);

        start = clock_t_::now();
        IFrame::pointer frame = generate(opts, dft, res.sigmas);
        stage("generate", start);
        report["input"] = taginfo(frame);

        start = clock_t_::now();
        ITensorSet::pointer tset = frame_to_tensors(opts, frame);
        stage("frame to tensors", start);
        if (opts.keep_all) res.generated = frame;
        frame.reset();

        start = clock_t_::now();
        res.restored = tensors_to_frame(tset);
        stage("tensors to frame", start);
        if (opts.keep_all) res.tensors = tset;
        tset.reset();

        start = clock_t_::now();
        const auto collector = collect(opts, dft, res.restored);
        res.estimated = collector.sigmas();
        res.nwaves = collector.nwaves();
        stage("collect", start);

        const int nhalf = opts.ticks / 2;
        std::vector<double> devs;
        for (int k = 0; k <= nhalf; ++k) {
            const double want = res.sigmas[k];
            if (want > 0) devs.push_back(std::abs(res.estimated[k] - want) / want);
        }
        if (devs.empty()) {
            raise<ValueError>("the spectrum has no positive sigma to compare against");
        }
        std::sort(devs.begin(), devs.end());

        report["restored"] = taginfo(res.restored);
        report["channels"] = opts.channels;
        report["ticks"] = opts.ticks;
        report["mode"] = opts.mode;
        report["generator"] = opts.generator;
        report["source"] = opts.source;
        report["threads"] = opts.threads;
        report["waves_collected"] = (Json::UInt64)res.nwaves;
        report["max_relative_deviation"] = devs.back();
        report["median_relative_deviation"] = devs[devs.size() / 2];

        if (!opts.out.empty()) {
            write_spectrum(
                opts.out, opts.spectrum_name, bin_width_mhz(opts.ticks, opts.tick),
                std::vector<float>(res.estimated.begin(), res.estimated.begin() + nhalf + 1));
            report["out"] = opts.out;
        }
        if (!opts.save.empty()) {
            save_frames(opts, res.generated, res.restored);
            report["save"] = opts.save;
        }
        return res;
    }

    void print_report(const Options& opts, const Outcome& res) {
        const auto& report = res.report;
        if (opts.json) {
            std::cout << dump_json_pretty(report) << std::endl;
            return;
        }
        std::cout << "input:    " << report["input"].asString() << "\n"
                  << "restored: " << report["restored"].asString() << "\n";
        for (const auto& one : report["stages"]) {
            std::printf("  %-18s %8.3f s\n", one["stage"].asCString(), one["seconds"].asDouble());
        }
        std::printf("sigmas: %llu waves, relative deviation max %.4f, median %.4f\n",
                    (unsigned long long)res.nwaves, report["max_relative_deviation"].asDouble(),
                    report["median_relative_deviation"].asDouble());
        if (!opts.out.empty()) std::cout << "estimated spectrum written to " << opts.out << "\n";
    }

    void run(Options opts) {
        opts.keep_all = opts.keep_all || !opts.save.empty();
        const auto res = run_job(opts);
        print_report(opts, res);
    }

    App::Register reg([](CLI::App& app) {
        auto opts = std::make_shared<Options>();
        auto* sub =
            app.add_subcommand("noise", "Noise model round trip: generate, convert, estimate");
        sub->add_option("--spectrum", opts->spectrum,
                        "Waveform map file of per-frequency sigmas (frequency in MHz); default: "
                        "built-in shape");
        sub->add_option("--spectrum-name", opts->spectrum_name,
                        "Waveform name in the spectrum file")
            ->capture_default_str();
        sub->add_option("--channels", opts->channels, "Number of channels")->capture_default_str();
        sub->add_option("--ticks", opts->ticks, "Number of ticks per channel")
            ->capture_default_str();
        sub->add_option("--tick", opts->tick, "Sampling period in ns")
            ->capture_default_str()
            ->check(CLI::Validator(
                [](std::string& text) {
                    const double val = std::atof(text.c_str());
                    return val > 0 && std::isfinite(val) ? std::string()
                                                         : "must be a positive number of ns";
                },
                "POSITIVE"));
        sub->add_option("--generator", opts->generator, "N (normal draws) or U (uniform draws)")
            ->capture_default_str()
            ->check(CLI::IsMember({"N", "U"}));
        sub->add_option("--mode", opts->mode, "Frame tensor layout: unified, tagged or sparse")
            ->capture_default_str()
            ->check(CLI::IsMember({"unified", "tagged", "sparse"}));
        sub->add_option("--source", opts->source,
                        "Random draws: fresh (a stream per channel) or recycling (a ring of "
                        "--capacity values, --replacement of them drawn anew)")
            ->capture_default_str()
            ->check(CLI::IsMember({"fresh", "recycling"}));
        sub->add_option("--seed", opts->seed, "Random seed")->capture_default_str();
        sub->add_option("--capacity", opts->capacity, "Recycling ring size")
            ->capture_default_str()
            ->check(CLI::Range(size_t(2), k_max_capacity));
        sub->add_option("--replacement", opts->replacement,
                        "Fraction of recycled values drawn fresh, in (0, 1]")
            ->capture_default_str()
            ->check(CLI::Validator(
                [](std::string& text) {
                    const double val = std::atof(text.c_str());
                    return val > 0 && val <= 1 ? std::string() : "must be in (0, 1]";
                },
                "(0, 1]"));
        sub->add_option("--threads", opts->threads,
                        "Threads to generate and collect with; results do not depend on it")
            ->capture_default_str()
            ->check(CLI::Range(1, k_max_threads));
        sub->add_option("--out", opts->out, "Write the estimated spectrum as a waveform map file");
        sub->add_option("--save", opts->save,
                        "Write the generated and the restored frame to a tensor file");
        sub->add_option("--compress", opts->compress,
                        "Deflate the --save file's members at this level, 1 (fastest) to 12 "
                        "(smallest)")
            ->check(CLI::Range(IO::TensorFile::min_level, IO::TensorFile::max_level))
            ->needs("--save");
        sub->add_option("--plugin", opts->plugins, "Plug-in to load by name (repeatable)")
            ->capture_default_str();
        sub->add_flag("--json", opts->json, "Print the report as JSON");
        sub->callback([opts] { run(*opts); });
    });

} // namespace
