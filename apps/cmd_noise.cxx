// veltrane-aux noise: a noise-model round trip. Generate a frame of noise waveforms from
// per-frequency sigmas, carry it through tensors and back, estimate the sigmas again and
// report how well they match.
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
#include "VeltraneUtil/NamedFactory.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <random>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    struct Options {
        std::vector<std::string> plugins{"VeltraneAux"};
        std::string spectrum;
        std::string spectrum_name{"noise"};
        std::string generator{"N"};
        std::string mode{"unified"};
        std::string out;
        std::string save;
        int channels{2560};
        int ticks{6000};
        double tick{500.0}; // ns
        unsigned seed{12345};
        size_t capacity{1 << 20};
        double replacement{0.25};
        bool json{false};
    };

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
        IO::TensorFile::Writer writer(opts.save);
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

    void run(const Options& opts) {
        if (opts.channels < 1 || opts.ticks < 2) {
            raise<ValueError>("need at least 1 channel and 2 ticks, got %d x %d", opts.channels,
                              opts.ticks);
        }
        if (opts.generator != "N" && opts.generator != "U") {
            raise<ValueError>("unknown generator \"%s\" (N or U)", opts.generator);
        }
        App::load_plugins(opts.plugins);
        Configuration report;
        auto& stages = report["stages"];
        auto stage = [&](const std::string& name, clock_t_::time_point start) {
            Configuration one;
            one["stage"] = name;
            one["seconds"] = seconds_since(start);
            stages.append(one);
        };

        auto start = clock_t_::now();
        auto dft = Testing::get_dft();
        const auto sigmas = input_sigmas(opts);
        stage("spectrum", start);

        // Random source: recycled standard normal or uniform (0, 1] draws.
        std::mt19937_64 rng(opts.seed);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::uniform_real_distribution<double> flat(0.0, 1.0);
        RandTools::generator_f uni = [&] { return 1.0 - flat(rng); };
        RandTools::generator_f fresh =
            opts.generator == "N" ? RandTools::generator_f([&] { return normal(rng); }) : uni;
        start = clock_t_::now();
        RandTools::Recycling source(fresh, uni, opts.capacity, opts.replacement);
        auto draw = [&](size_t count) { return source(count); };
        std::unique_ptr<NoiseTools::Generator> gen;
        if (opts.generator == "N") {
            gen = std::make_unique<NoiseTools::GeneratorN>(dft, draw);
        }
        else {
            gen = std::make_unique<NoiseTools::GeneratorU>(dft, draw);
        }
        ITrace::vector traces(opts.channels);
        {
            Progress progress("generating", opts.channels);
            for (int ch = 0; ch < opts.channels; ++ch) {
                traces[ch] = std::make_shared<SimpleTrace>(ch, 0, gen->wave(sigmas));
                progress.update(ch + 1);
            }
        }
        auto sframe = std::make_shared<SimpleFrame>(0, 0.0, traces, opts.tick);
        IFrame::trace_list_t all(opts.channels);
        for (int ch = 0; ch < opts.channels; ++ch)
            all[ch] = ch;
        sframe->tag_traces("noise", all);
        sframe->tag_frame("generated");
        IFrame::pointer frame = sframe;
        stage("generate", start);

        start = clock_t_::now();
        auto ftcfg = Factory::lookup<IConfigurable>("FrameTensor", "noise");
        auto cfg = ftcfg->default_configuration();
        cfg["mode"] = opts.mode;
        ftcfg->configure(cfg);
        auto tfcfg = Factory::lookup<IConfigurable>("TensorFrame", "noise");
        tfcfg->configure(tfcfg->default_configuration());
        auto to_tensors = Factory::find<IFrameTensorSet>("FrameTensor", "noise");
        auto to_frame = Factory::find<ITensorSetFrame>("TensorFrame", "noise");
        ITensorSet::pointer tset;
        (*to_tensors)(frame, tset);
        stage("frame to tensors", start);
        start = clock_t_::now();
        IFrame::pointer restored;
        (*to_frame)(tset, restored);
        if (!restored) raise<RuntimeError>("no frame came back from the tensor set");
        stage("tensors to frame", start);

        start = clock_t_::now();
        NoiseTools::Collector collector(dft, opts.ticks);
        const auto back = tagged_traces(restored, "noise");
        {
            Progress progress("collecting", back.size());
            size_t done = 0;
            for (const auto& trace : back) {
                collector.add(trace->charge());
                progress.update(++done);
            }
        }
        const auto estimated = collector.sigmas();
        stage("collect", start);

        const int nhalf = opts.ticks / 2;
        std::vector<double> devs;
        for (int k = 0; k <= nhalf; ++k) {
            if (sigmas[k] > 0) devs.push_back(std::abs(estimated[k] - sigmas[k]) / sigmas[k]);
        }
        std::sort(devs.begin(), devs.end());
        const double maxdev = devs.empty() ? 0.0 : devs.back();
        const double median = devs.empty() ? 0.0 : devs[devs.size() / 2];

        report["input"] = taginfo(frame);
        report["restored"] = taginfo(restored);
        report["channels"] = opts.channels;
        report["ticks"] = opts.ticks;
        report["mode"] = opts.mode;
        report["generator"] = opts.generator;
        report["waves_collected"] = (Json::UInt64)collector.nwaves();
        report["max_relative_deviation"] = maxdev;
        report["median_relative_deviation"] = median;

        if (!opts.out.empty()) {
            write_spectrum(opts.out, opts.spectrum_name, bin_width_mhz(opts.ticks, opts.tick),
                           std::vector<float>(estimated.begin(), estimated.begin() + nhalf + 1));
            report["out"] = opts.out;
        }

        if (!opts.save.empty()) {
            save_frames(opts, frame, restored);
            report["save"] = opts.save;
        }

        if (opts.json) {
            std::cout << dump_json_pretty(report) << std::endl;
            return;
        }
        std::cout << "input:    " << report["input"].asString() << "\n"
                  << "restored: " << report["restored"].asString() << "\n";
        for (const auto& one : stages) {
            std::printf("  %-18s %8.3f s\n", one["stage"].asCString(), one["seconds"].asDouble());
        }
        std::printf("sigmas: %llu waves, relative deviation max %.4f, median %.4f\n",
                    (unsigned long long)collector.nwaves(), maxdev, median);
        if (!opts.out.empty()) std::cout << "estimated spectrum written to " << opts.out << "\n";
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
        sub->add_option("--tick", opts->tick, "Sampling period in ns")->capture_default_str();
        sub->add_option("--generator", opts->generator, "N (normal draws) or U (uniform draws)")
            ->capture_default_str();
        sub->add_option("--mode", opts->mode, "Frame tensor layout: unified, tagged or sparse")
            ->capture_default_str();
        sub->add_option("--seed", opts->seed, "Random seed")->capture_default_str();
        sub->add_option("--capacity", opts->capacity, "Recycling ring size")->capture_default_str();
        sub->add_option("--replacement", opts->replacement,
                        "Fraction of recycled values drawn fresh")
            ->capture_default_str();
        sub->add_option("--out", opts->out, "Write the estimated spectrum as a waveform map file");
        sub->add_option("--save", opts->save,
                        "Write the generated and the restored frame to a tensor file");
        sub->add_option("--plugin", opts->plugins, "Plug-in to load by name (repeatable)")
            ->capture_default_str();
        sub->add_flag("--json", opts->json, "Print the report as JSON");
        sub->callback([opts] { run(*opts); });
    });

} // namespace
