/*
 * Produces a set number of simulated noise frames, one per call. configure() checks the options,
 * loads the spectrum, finds the DFT service and derives m_sigmas from them; operator() combines
 * these with a per-frame ident and seed and calls generate_noise_frame(). After the last frame one
 * call returns true with a null output as the end of stream, and later calls return false.
 * configure() must succeed first, and running it again restarts the stream at frame 0.
 */
#include "VeltraneJobs/NoiseFrameSource.h"

#include "ConfigChecks.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Heap.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/Units.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>

VELTRANE_FACTORY(NoiseFrameSource, Veltrane::Jobs::NoiseFrameSource, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::IFrameSource)

using namespace Veltrane;
using namespace Veltrane::Jobs;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {

    const char* const k_noise_source = "NoiseFrameSource";

    /// The drawing options of a configuration over the current ones, every value checked.
    NoiseFrameOptions noise_options(const Configuration& cfg, const NoiseFrameOptions& cur) {
        const std::string who = k_noise_source;
        NoiseFrameOptions opts;
        opts.channels = int(CC::integer(cfg, who, "channels", cur.channels, 1, 1000000));
        opts.ticks = int(CC::integer(cfg, who, "ticks", cur.ticks, 2, 10000000));
        // The range is open at 0 and unbounded above, though CC::number() still refuses an
        // infinite value.
        opts.tick = CC::number(cfg, who, "tick", cur.tick, 0, HUGE_VAL, "a positive time (ns)");
        opts.generator = CC::choice(cfg, who, "generator", cur.generator, {"N", "U"});
        opts.source = CC::choice(cfg, who, "source", cur.source, {"fresh", "recycling"});
        // Read as a long long because the upper limit, 2^32, does not fit in an int.
        opts.capacity =
            size_t(CC::integer(cfg, who, "capacity", (long long)cur.capacity, 2, 1LL << 32));
        opts.replacement =
            CC::number(cfg, who, "replacement", cur.replacement, 0, 1, "a number in (0, 1]");
        opts.seed = unsigned(CC::integer(cfg, who, "seed", cur.seed, 0, UINT_MAX));
        opts.threads = CC::threads(cfg, who, cur.threads);
        opts.trace_tag = CC::string(cfg, who, "tag", cur.trace_tag);
        opts.frame_tag = CC::string(cfg, who, "frame_tag", cur.frame_tag);
        // A frame and the recycling ring must fit in memory.
        const uint64_t need = (uint64_t)opts.channels * (uint64_t)opts.ticks * sizeof(float) +
                              (opts.source == "recycling" ? opts.capacity * sizeof(float) : 0);
        // The need is computed in 64 bits, as the largest frame allowed, 1000000 x 10000000
        // samples, far exceeds an int. 1000 channels x 10000 ticks at 4 bytes are 40 MB, and a
        // recycling ring of 1000000 values adds 4 MB. The ring counts only for the "recycling"
        // source.
        const uint64_t have = Heap::usable_memory();
        if (have && need > have) {
            raise<ValueError>("%s: \"channels\" %d x \"ticks\" %d need about %.1f GB, more than "
                              "the %.1f GB this process may use",
                              who, opts.channels, opts.ticks, need / 1e9, have / 1e9);
        }
        return opts;
    }

} // namespace

NoiseFrameSource::NoiseFrameSource() : Logger(k_noise_source, "jobs") {
    m_opts.tick = 0.5 * units::microsecond;
    m_opts.threads = 0; // those of the run
}
NoiseFrameSource::~NoiseFrameSource() {}

Configuration NoiseFrameSource::default_configuration() const {
    Configuration cfg;
    cfg["channels"] = m_opts.channels;
    cfg["ticks"] = m_opts.ticks;
    cfg["tick"] = m_opts.tick;
    cfg["spectrum"] = m_spectrum;
    cfg["noise_name"] = m_noise_name;
    cfg["generator"] = m_opts.generator;
    cfg["source"] = m_opts.source;
    cfg["capacity"] = (Json::Int64)m_opts.capacity;
    cfg["replacement"] = m_opts.replacement;
    cfg["seed"] = (Json::Int64)m_opts.seed;
    cfg["count"] = m_count;
    cfg["threads"] = m_opts.threads;
    cfg["dft"] = m_dft_tn;
    cfg["tag"] = m_opts.trace_tag;
    cfg["frame_tag"] = m_opts.frame_tag;
    return cfg;
}

void NoiseFrameSource::configure(const Configuration& cfg) {
    const std::string who = k_noise_source;
    CC::require_object(cfg, who);
    const auto opts = noise_options(cfg, m_opts);
    const auto spectrum = CC::string(cfg, who, "spectrum", m_spectrum);
    const auto noise_name = CC::string(cfg, who, "noise_name", m_noise_name);
    const int count = int(CC::integer(cfg, who, "count", m_count, 0, INT_MAX));
    const auto dft_tn = CC::string(cfg, who, "dft", m_dft_tn);

    IWaveform::pointer wf;
    try {
        wf = spectrum_waveform(spectrum, noise_name);
    }
    catch (const Exception& err) {
        // Adds the component and the spectrum to the error, which may come from deep inside the
        // loading.
        raise<ValueError>("%s: \"spectrum\" \"%s\": %s", who, spectrum, error_message(err));
    }
    auto dft = Factory::lookup_tn<IDFT>(dft_tn, true, true);
    if (!dft) raise<ValueError>("%s: \"dft\" \"%s\" is no DFT service", who, dft_tn);

    // The sigmas belong to one combination of spectrum, ticks and tick, so they are made anew
    // whenever the options are set. This is the last step here that uses the unchecked input, and
    // it comes before the options are stored.
    m_sigmas = noise_sigmas(wf, opts.ticks, opts.tick);
    m_opts = opts;
    m_spectrum = spectrum;
    m_noise_name = noise_name;
    m_count = count;
    m_dft_tn = dft_tn;
    m_dft = dft;
    m_next = 0;
    m_last_frame.clear();
    log->debug("{} frames of {} channels x {} ticks, generator {}, {} draws, seed {}", m_count,
               m_opts.channels, m_opts.ticks, m_opts.generator, m_opts.source, m_opts.seed);
}

bool NoiseFrameSource::operator()(output_pointer& out) {
    out = nullptr;
    if (!m_dft) raise<RuntimeError>("%s: not configured", k_noise_source);
    // m_next is the whole stream state: below m_count a frame is due, at m_count the end of
    // stream, above it nothing more. With a count of 2 the calls give frame 0, frame 1, null with
    // true, then false; a count of 0 starts with the end of stream.
    if (m_next > m_count) return false; // the stream has ended
    if (m_next == m_count) {
        ++m_next;
        log->debug("end of stream after {} frames", m_count);
        return true;
    }
    NoiseFrameOptions opts = m_opts;
    // Settled per call and on the local copy: a setting of 0 stands for the arena of whoever
    // calls, and m_opts must keep the 0 for the next call.
    opts.threads = CC::run_threads(opts.threads);
    opts.ident = m_next;
    // Each frame draws with a seed of its own: seed 5 gives 5, 6, 7 for frames 0, 1, 2. The sum is
    // unsigned and wraps to 0 after UINT_MAX.
    opts.seed = m_opts.seed + unsigned(m_next);
    out = generate_noise_frame(opts, m_dft, m_sigmas);
    // Follows the generation, so if that raises, the next call tries the same ident and seed
    // again.
    ++m_next;
    m_last_frame = Aux::taginfo(out);
    log->debug("frame {}: {}", opts.ident, m_last_frame);
    return true;
}
