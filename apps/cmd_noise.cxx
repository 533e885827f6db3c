// veltrane-aux noise: a noise-model round trip, run as a job through the host. A frame of noise
// waveforms drawn from per-frequency sigmas is carried through tensors and back and the sigmas
// are estimated again (the job of jobs/noise.jsonnet); the command reports how well they
// match and the time of each node.
#include "Commands.h"
#include "JobShortcut.h"

#include "VeltraneIO/TensorFile.h"
#include "VeltraneJobs/NoiseFrameSource.h"
#include "VeltraneJobs/NoiseFrames.h"
#include "VeltraneJobs/NoiseSpectrumSink.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Heap.h"
#include "VeltraneUtil/String.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>

using namespace Veltrane;

namespace {

    // One instance is made when the subcommand is registered, filled by the parser and read by
    // run(), so the initialisers here are also the defaults that capture_default_str shows in the
    // help. An empty string means the option was not given: no spectrum file leaves the built-in
    // shape, no out path writes no estimate, and no save path leaves the whole save branch out of
    // the job.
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
        // 1048576 values by default, which memory_needed counts as 4 MiB of floats for a recycling
        // source.
        size_t capacity{1 << 20};
        double replacement{0.25};
        int threads{1};
        bool json{false};
    };

    // Limits of the options.
    constexpr int k_max_threads = 256;
    // 4294967296 values, or 16 GiB of floats. The shift starts from a size_t because shifting a
    // 32-bit int by 32 places is undefined.
    constexpr size_t k_max_capacity = size_t(1) << 32;

    /// Bytes the job holds at most: the frames (the generated one, its tensors, the one read
    /// back; with --save both frames and their tensors again while the file is written), the
    /// traces' own overhead, and the larger of the generation's and the collection's working
    /// arrays (per thread; recycled draws: the ring and a block of spectra).
    uint64_t memory_needed(const Options& opts) {
        constexpr uint64_t k_grain = 64; // channels per block of the generation and collection
        // The counts are widened before they are multiplied: 2000000 channels of 1000000 ticks
        // make 2e12 samples, far beyond an int. The values are assumed positive, as a negative int
        // would wrap to a huge unsigned one.
        const uint64_t nchan = opts.channels, nticks = opts.ticks, nthreads = opts.threads;
        const uint64_t frame = nchan * nticks * sizeof(float);
        // With the defaults a frame is 2560 x 6000 x 4 = 61440000 bytes. Without --save the sum is
        // two frames plus 2560 x 256 = 655360 bytes, 123535360 in all; with --save four frames
        // bring it to 246415360.
        const uint64_t frames = (opts.save.empty() ? 2 : 4) * frame + nchan * 256;
        // With the default sizes and one thread, fresh draws count 1 x 6000 x 24 = 144000 bytes,
        // while recycling counts the ring's 4194304 plus 256 x 6000 x 8 = 12288000. The min keeps
        // a job with fewer than 256 channels from being charged for a full block of spectra.
        const uint64_t generate = opts.source == "recycling"
                                      ? opts.capacity * sizeof(float) +
                                            std::min<uint64_t>(k_grain * 4, nchan) * nticks * 8
                                      : nthreads * nticks * 24;
        // Rounded up, so that a partly filled last block is counted whole: 2560 channels give 40
        // blocks, 2561 give 41.
        const uint64_t nblocks = (nchan + k_grain - 1) / k_grain;
        // For the defaults 40 x 6000 x 24 + 6000 x 16 = 5856000 bytes. That is more than fresh
        // generation needs and less than recycling needs, so which term wins the max depends on
        // the source.
        const uint64_t collect = nblocks * nticks * 3 * sizeof(double) + nthreads * nticks * 16;
        return frames + std::max(generate, collect);
    }

    /// Every option in range, the sizes within what the machine holds and the output
    /// writable: all before anything is allocated or loaded.
    void check_options(const Options& opts) {
        // The parser's validators refuse most bad values earlier and in their own words. The
        // ranges are tested again here so that everything run() does later can rely on this one
        // function.
        if (opts.channels < 1 || opts.ticks < 2) {
            raise<ValueError>("need at least 1 channel and 2 ticks, got %d x %d", opts.channels,
                              opts.ticks);
        }
        if (opts.generator != "N" && opts.generator != "U") {
            raise<ValueError>("unknown generator \"%s\" (N or U)", opts.generator);
        }
        // Written as a negated comparison so that NaN is refused too, since NaN > 0 is false;
        // isfinite then refuses infinity.
        if (!(opts.tick > 0) || !std::isfinite(opts.tick)) {
            raise<ValueError>("--tick must be a positive number of ns, got %g", opts.tick);
        }
        // The same negated form refuses NaN. The upper end is included: 1 draws every value anew,
        // while 0 would never renew the ring.
        if (!(opts.replacement > 0 && opts.replacement <= 1)) {
            raise<ValueError>("--replacement must be in (0, 1], got %g", opts.replacement);
        }
        if (opts.capacity < 2 || opts.capacity > k_max_capacity) {
            raise<ValueError>("--capacity must be 2 to %d, got %d", k_max_capacity, opts.capacity);
        }
        if (opts.threads < 1 || opts.threads > k_max_threads) {
            raise<ValueError>("--threads must be 1 to %d, got %d", k_max_threads, opts.threads);
        }
        // This comes last because memory_needed relies on counts already known to be positive. The
        // text passed first opens the message, so the user sees which options to lower, as in
        // "--channels 1 --ticks 2000000000: the job needs".
        App::check_memory(String::format("--channels %d --ticks %d", opts.channels, opts.ticks),
                          memory_needed(opts));
    }

    /// The input sigmas; the spectrum file is an input, so that one that does not load, or
    /// that has no positive sigma, is a usage error.
    void check_sigmas(const Options& opts) {
        Aux::NoiseTools::real_vector_t sigmas;
        App::usage_check(
            [&] {
                // The sigmas are only tested here and then dropped. The job's components are given
                // the file path and name, not these values, so this early load serves to report a
                // bad file before the job is built.
                sigmas =
                    Jobs::noise_sigmas(Jobs::spectrum_waveform(opts.spectrum, opts.spectrum_name),
                                       opts.ticks, opts.tick);
                // none_of is true for an empty range, so a spectrum that yields no sigmas is
                // refused by the same test as one whose sigmas are all zero.
                if (std::none_of(sigmas.begin(), sigmas.end(), [](float sig) { return sig > 0; }))
                    raise<ValueError>("no positive sigma in spectrum file %s", opts.spectrum);
            },
            "--spectrum");
    }

    // Makes one entry of the job's "configs". The type and name given here must agree with the
    // "type:name" strings used in the edges and in report_of; a change to one has to be made in
    // all of them. Without data the component gets an empty object, not null.
    Configuration component(const std::string& type, const std::string& name,
                            Configuration data = Json::objectValue) {
        Configuration ret;
        ret["type"] = type;
        ret["name"] = name;
        ret["data"] = std::move(data);
        return ret;
    }

    // Makes one entry of the job's "graph" from two "type:name" strings. Only the head's port is
    // written, because FrameSync:save is the one node here that is fed through two inputs.
    Configuration edge(const std::string& tail, const std::string& head, int hport = 0) {
        Configuration ret;
        ret["tail"]["node"] = tail;
        ret["head"]["node"] = head;
        ret["head"]["port"] = hport;
        return ret;
    }

    /// The plug-ins asked for, then those the job's components come from.
    Configuration job_plugins(const Options& opts) {
        std::vector<std::string> names = opts.plugins;
        // The user's plug-ins keep their order and come first, and a name already among them is
        // not added twice. For example, "--plugin Foo" without --save gives Foo, VeltraneAux,
        // VeltraneJobs.
        for (const char* one : {"VeltraneAux", "VeltraneJobs", "VeltraneIO"}) {
            // Only the TensorFileSink of the save branch comes from this plug-in, so a job without
            // --save does not load it.
            if (std::string(one) == "VeltraneIO" && opts.save.empty()) continue;
            if (std::find(names.begin(), names.end(), one) == names.end()) names.push_back(one);
        }
        Configuration ret = Json::arrayValue;
        for (const auto& name : names)
            ret.append(name);
        return ret;
    }

    // Turns the options into the data of NoiseFrameSource. The casts to Json::UInt64 select one
    // constructor of Json::Value and keep a capacity such as 4294967296, which does not fit 32
    // bits, whole.
    Configuration source_config(const Options& opts) {
        Configuration cfg;
        cfg["channels"] = opts.channels;
        cfg["ticks"] = opts.ticks;
        cfg["tick"] = opts.tick;
        cfg["spectrum"] = opts.spectrum;
        cfg["noise_name"] = opts.spectrum_name;
        cfg["generator"] = opts.generator;
        cfg["source"] = opts.source;
        cfg["capacity"] = Json::UInt64(opts.capacity);
        cfg["replacement"] = opts.replacement;
        cfg["seed"] = Json::UInt64(opts.seed);
        // One frame per job, so the number of waves collected is the number of channels.
        cfg["count"] = 1;
        cfg["threads"] = opts.threads;
        // noise_job gives NoiseSpectrumSink the same tag; the two belong together and have to be
        // changed together.
        cfg["tag"] = "noise";
        cfg["frame_tag"] = "generated";
        return cfg;
    }

    /// --save: the generated frame and the restored one (renumbered 1) merged in that order,
    /// converted in the chosen layout and written with the "frame" each set holds.
    void add_save(const Options& opts, Configuration& configs, Configuration& graph) {
        Configuration mode;
        mode["mode"] = opts.mode;
        Configuration renumber;
        // Moves the restored frame to ident 1, so that the two frames differ in ident when they
        // are merged and written to one file.
        renumber["first"] = 1;
        Configuration labels;
        // The labels are found by ident: 0 is the generated frame, 1 the restored one as
        // renumbered above. These keys have to follow if the numbering changes.
        labels["by_ident"]["0"]["frame"] = "generated";
        labels["by_ident"]["1"]["frame"] = "restored";
        Configuration sink;
        sink["outname"] = opts.save;
        // Zero means no compression, and the level then only carries the library's default. With
        // --compress 9 the sink gets compress true and level 9.
        sink["compress"] = opts.compress > 0;
        sink["level"] = opts.compress > 0 ? opts.compress : IO::TensorFile::default_level;
        // This FrameTensor is a second instance beside the one named "noise", told apart by name
        // alone, and it uses the same layout mode as the round trip.
        for (auto&& comp : {component("FrameRenumber", "restored", renumber),
                            component("FrameSync", "save"), component("FrameTensor", "save", mode),
                            component("TensorSetMetadata", "save", labels),
                            component("TensorFileSink", "save", sink)})
            configs.append(comp);
        // A second edge out of the source, beside the one to FrameTensor:noise, so the generated
        // frame is saved as it was before any conversion. Port 0 here and port 1 for the restored
        // frame set the order of the merge.
        graph.append(edge("NoiseFrameSource:noise", "FrameSync:save", 0));
        graph.append(edge("TensorFrame:noise", "FrameRenumber:restored"));
        graph.append(edge("FrameRenumber:restored", "FrameSync:save", 1));
        graph.append(edge("FrameSync:save", "FrameTensor:save"));
        graph.append(edge("FrameTensor:save", "TensorSetMetadata:save"));
        graph.append(edge("TensorSetMetadata:save", "TensorFileSink:save"));
    }

    /// The job of jobs/noise.jsonnet for the options, one frame, with --save's branch.
    Configuration noise_job(const Options& opts) {
        Configuration mode;
        mode["mode"] = opts.mode;
        Configuration estimate;
        estimate["output"] = opts.out;
        // The sink gets the same spectrum file and name as the source. With different ones the
        // reported deviations would compare the estimate with sigmas that were not the ones drawn.
        estimate["spectrum"] = opts.spectrum;
        estimate["noise_name"] = opts.spectrum_name;
        estimate["tag"] = "noise";
        estimate["threads"] = opts.threads;
        Configuration job;
        job["plugins"] = job_plugins(opts);
        // The reference points into job and is used again by add_save below. It stays valid when
        // "graph" is added later, because jsoncpp keeps object members in a std::map, whose
        // elements do not move on insertion.
        auto& configs = job["configs"] = Json::arrayValue;
        // FftwDFT is listed with an empty name and appears in no edge: it is configured for the
        // other components to use and is not a node of the graph.
        for (auto&& comp :
             {component("FftwDFT", ""), component("NoiseFrameSource", "noise", source_config(opts)),
              component("FrameTensor", "noise", mode), component("TensorFrame", "noise"),
              component("NoiseSpectrumSink", "noise", estimate)})
            configs.append(comp);
        auto& graph = job["graph"] = Json::arrayValue;
        graph.append(edge("NoiseFrameSource:noise", "FrameTensor:noise"));
        graph.append(edge("FrameTensor:noise", "TensorFrame:noise"));
        graph.append(edge("TensorFrame:noise", "NoiseSpectrumSink:noise"));
        if (!opts.save.empty()) add_save(opts, configs, graph);
        job["threads"] = opts.threads;
        return job;
    }

    /// The report of a job that ran: each stage's time, what was made and how well the
    /// estimate matches.
    Configuration report_of(const Options& opts, const App::JobOutcome& done,
                            double configure_seconds) {
        // The results are read from the component objects themselves after the run, so the
        // JobOutcome must still hold them here. The names are those given in noise_job.
        const auto source = done.component<Jobs::NoiseFrameSource>("NoiseFrameSource:noise");
        const auto sink = done.component<Jobs::NoiseSpectrumSink>("NoiseSpectrumSink:noise");
        if (!source || !sink) raise<RuntimeError>("the noise job has no source or no sink");
        const auto& est = sink->estimate();
        Configuration report;
        // A null value that becomes an array at the first append. The reference survives the later
        // additions to report for the same reason as in noise_job.
        auto& stages = report["stages"];
        auto stage = [&](const std::string& name, double seconds) {
            Configuration one;
            one["stage"] = name;
            one["seconds"] = seconds;
            stages.append(one);
        };
        stage("configure", configure_seconds);
        stage("generate", done.seconds("NoiseFrameSource:noise"));
        stage("frame to tensors", done.seconds("FrameTensor:noise"));
        stage("tensors to frame", done.seconds("TensorFrame:noise"));
        stage("collect", done.seconds("NoiseSpectrumSink:noise"));
        if (!opts.save.empty()) {
            // The five nodes of the save branch are shown as one stage. This adds up the time of
            // each node, which is not elapsed time when nodes run side by side.
            double save = 0;
            for (const char* tn : {"FrameRenumber:restored", "FrameSync:save", "FrameTensor:save",
                                   "TensorSetMetadata:save", "TensorFileSink:save"})
                save += done.seconds(tn);
            stage("save", save);
        }
        report["input"] = source->last_frame();
        report["restored"] = est.last_frame;
        report["channels"] = opts.channels;
        report["ticks"] = opts.ticks;
        report["mode"] = opts.mode;
        report["generator"] = opts.generator;
        report["source"] = opts.source;
        report["threads"] = opts.threads;
        report["waves_collected"] = (Json::UInt64)est.waves;
        report["max_relative_deviation"] = est.deviations.max;
        report["median_relative_deviation"] = est.deviations.median;
        if (!opts.out.empty()) report["out"] = opts.out;
        if (!opts.save.empty()) report["save"] = opts.save;
        return report;
    }

    void print_report(const Options& opts, const Configuration& report) {
        // In JSON form nothing but the one document goes to standard output, so a caller can parse
        // the whole of it. The text is checked as UTF-8 before any of it is printed.
        if (opts.json) {
            check_utf8(report, "noise report");
            std::cout << dump_json_pretty(report) << std::endl;
            return;
        }
        std::cout << "input:    " << report["input"].asString() << "\n"
                  << "restored: " << report["restored"].asString() << "\n";
        for (const auto& one : report["stages"]) {
            // Mixing printf with std::cout keeps the lines in order because the two are
            // synchronised by default. The width of 18 leaves room for the longest stage name,
            // which has 16 characters.
            std::printf("  %-18s %8.3f s\n", one["stage"].asCString(), one["seconds"].asDouble());
        }
        // The cast matches %llu whichever 64-bit type jsoncpp uses on the platform.
        std::printf("sigmas: %llu waves, relative deviation max %.4f, median %.4f\n",
                    (unsigned long long)report["waves_collected"].asUInt64(),
                    report["max_relative_deviation"].asDouble(),
                    report["median_relative_deviation"].asDouble());
        if (!opts.out.empty()) std::cout << "estimated spectrum written to " << opts.out << "\n";
    }

    void run(const Options& opts) {
        // The order matters: check_sigmas computes with the number of ticks and the tick, so both
        // must have passed the range and memory checks first.
        App::usage_check([&] { check_options(opts); });
        check_sigmas(opts);
        // Frames are freed by one node and allocated by the next: two frames' room kept.
        Heap::keep_freed_blocks(2 * (uint64_t)opts.channels * (uint64_t)opts.ticks * sizeof(float) +
                                (64 << 20));
        Host::RunOptions ropts;
        ropts.threads = opts.threads;
        // Progress lines appear only on a terminal, so a script that captures standard error gets
        // just the messages.
        ropts.progress = ::isatty(STDERR_FILENO);
        const auto start = std::chrono::steady_clock::now();
        const auto done = App::run_job(noise_job(opts), "noise", ropts);
        const double all =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The time outside the graph's own run is reported as configuring: 1.5 s in all with 1.2 s
        // of running gives 0.3 s. The two are measured separately, so the max keeps a tiny
        // negative difference out of the report.
        print_report(opts, report_of(opts, done, std::max(0.0, all - done.report.wall_seconds)));
    }

    App::Register reg([](CLI::App& app) {
        // The options below are bound to members of this object by reference, and parsing happens
        // after this function has returned. The copy held by the callback keeps the object alive
        // until then.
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
        // A CLI::Validator accepts by returning an empty string and refuses by returning the
        // message. atof gives 0 for text without a number, so "abc" fails the same test as "0",
        // and "1e400" becomes infinity and is refused by isfinite.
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
        // Zero is not meant to be typed: storing without compression is had by leaving the option
        // out. Giving it without --save is a usage error, as no other output is compressed.
        sub->add_option("--compress", opts->compress,
                        "Deflate the --save file's members at this level, 1 (fastest) to 12 "
                        "(smallest)")
            ->check(CLI::Range(IO::TensorFile::min_level, IO::TensorFile::max_level))
            ->needs("--save");
        // Names given by the user replace the default list; job_plugins puts back those the job
        // cannot do without.
        sub->add_option("--plugin", opts->plugins, "Plug-in to load by name (repeatable)")
            ->capture_default_str();
        sub->add_flag("--json", opts->json, "Print the report as JSON");
        sub->callback([opts] { run(*opts); });
    });

} // namespace
