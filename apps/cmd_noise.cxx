// veltrane-aux noise: a noise-model round trip. Generate a frame of noise waveforms from
// per-frequency sigmas, carry it through tensors and back, estimate the sigmas again and
// report how well they match. run_job() runs the steps and returns what they made.
#include "Commands.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/NoiseTools.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneAux/Testing.h"
#include "VeltraneIO/TensorFile.h"
#include "VeltraneIface/IFrameTensorSet.h"
#include "VeltraneIface/ITensorSetFrame.h"
#include "VeltraneIface/IWaveformMap.h"
#include "VeltraneJobs/NoiseFrames.h"
#include "VeltraneUtil/Binning.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/OutputFile.h"
#include "VeltraneUtil/String.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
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

    using clock_t_ = std::chrono::steady_clock;

    /// Progress on standard error, only when it is a terminal.
    class Progress {
      public:
        explicit Progress(std::string what)
            : m_what(std::move(what)), m_tty(isatty(STDERR_FILENO)) {}
        void update(size_t done, size_t total) {
            if (!m_tty || total == 0) return;
            const int pct = int(100 * done / total);
            if (pct == m_last) return;
            m_last = pct;
            std::cerr << "\r" << m_what << ": " << pct << "%" << std::flush;
        }
        ~Progress() {
            if (m_tty) std::cerr << "\r" << m_what << ": done\n" << std::flush;
        }

      private:
        std::string m_what;
        bool m_tty;
        int m_last{-1};
    };

    using Jobs::bin_width_mhz;

    /// Sigmas for every frequency bin of a full spectrum of n bins (mirrored halves).
    NoiseTools::real_vector_t input_sigmas(const Options& opts) {
        return Jobs::noise_sigmas(Jobs::spectrum_waveform(opts.spectrum, opts.spectrum_name),
                                  opts.ticks, opts.tick);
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
        check_utf8(all, "spectrum file " + path);
        Output::write_file(path, dump_json_pretty(all) + "\n");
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

    /// Bytes the job holds at most: the frames (the generated one, its tensors, the one read
    /// back; with --save both frames and their tensors again while the file is written), the
    /// traces' own overhead, and the larger of the generation's and the collection's working
    /// arrays (per thread; recycled draws: the ring and a block of spectra).
    uint64_t memory_needed(const Options& opts) {
        constexpr uint64_t k_grain = 64; // channels per block of the generation and collection
        const uint64_t nchan = opts.channels, nticks = opts.ticks, nthreads = opts.threads;
        const uint64_t frame = nchan * nticks * sizeof(float);
        const uint64_t frames = (opts.save.empty() ? 2 : 4) * frame + nchan * 256;
        const uint64_t generate = opts.source == "recycling"
                                      ? opts.capacity * sizeof(float) +
                                            std::min<uint64_t>(k_grain * 4, nchan) * nticks * 8
                                      : nthreads * nticks * 24;
        const uint64_t nblocks = (nchan + k_grain - 1) / k_grain;
        const uint64_t collect = nblocks * nticks * 3 * sizeof(double) + nthreads * nticks * 16;
        return frames + std::max(generate, collect);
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
        App::check_memory(String::format("--channels %d --ticks %d", opts.channels, opts.ticks),
                          memory_needed(opts));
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

    /// The noise frame: ident 0, every trace tagged "noise", the frame "generated".
    IFrame::pointer generate(const Options& opts, const IDFT::pointer& dft,
                             const NoiseTools::real_vector_t& sigmas) {
        Jobs::NoiseFrameOptions gen;
        gen.channels = opts.channels;
        gen.ticks = opts.ticks;
        gen.tick = opts.tick;
        gen.generator = opts.generator;
        gen.source = opts.source;
        gen.seed = opts.seed;
        gen.capacity = opts.capacity;
        gen.replacement = opts.replacement;
        gen.threads = opts.threads;
        gen.trace_tag = "noise";
        gen.frame_tag = "generated";
        Progress progress("generating");
        return Jobs::generate_noise_frame(
            gen, dft, sigmas, [&](size_t done, size_t total) { progress.update(done, total); });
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
        Progress progress("collecting");
        return Jobs::collect_noise(
            dft, back, opts.ticks, opts.threads,
            [&](size_t done, size_t total) { progress.update(done, total); });
    }

    /// The input sigmas; the spectrum file is an input, so that one that does not load, or
    /// that has no positive sigma, is a usage error.
    NoiseTools::real_vector_t checked_sigmas(const Options& opts) {
        NoiseTools::real_vector_t sigmas;
        App::usage_check(
            [&] {
                sigmas = input_sigmas(opts);
                if (std::none_of(sigmas.begin(), sigmas.end(), [](float sig) { return sig > 0; }))
                    raise<ValueError>("no positive sigma in spectrum file %s", opts.spectrum);
            },
            "--spectrum");
        return sigmas;
    }

    /// The generate, convert, read back and estimate steps, timed.
    Outcome run_job(const Options& opts) {
        App::usage_check([&] { check_options(opts); });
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
        res.sigmas = checked_sigmas(opts);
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
        const auto devs = Jobs::sigma_deviations(res.sigmas, res.estimated);

        report["restored"] = taginfo(res.restored);
        report["channels"] = opts.channels;
        report["ticks"] = opts.ticks;
        report["mode"] = opts.mode;
        report["generator"] = opts.generator;
        report["source"] = opts.source;
        report["threads"] = opts.threads;
        report["waves_collected"] = (Json::UInt64)res.nwaves;
        report["max_relative_deviation"] = devs.max;
        report["median_relative_deviation"] = devs.median;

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
            check_utf8(report, "noise report");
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
                        "built-in shape")
            ->check(App::findable_file());
        sub->add_option("--spectrum-name", opts->spectrum_name,
                        "Waveform name in the spectrum file")
            ->capture_default_str();
        sub->add_option("--channels", opts->channels, "Number of channels")
            ->capture_default_str()
            ->check(CLI::Range(1, std::numeric_limits<int>::max()));
        sub->add_option("--ticks", opts->ticks, "Number of ticks per channel")
            ->capture_default_str()
            ->check(CLI::Range(2, std::numeric_limits<int>::max()));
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
        sub->add_option("--out", opts->out, "Write the estimated spectrum as a waveform map file")
            ->check(App::writable_file());
        sub->add_option("--save", opts->save,
                        "Write the generated and the restored frame to a tensor file")
            ->check(App::writable_file());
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
