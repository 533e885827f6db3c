/*
 * Estimates a noise spectrum from a stream of frames and compares it with a wanted one. After
 * configure, each call merges the traces of one frame into a running collector, and a null input
 * ends the stream and triggers finish, which computes the deviations, writes the optional output
 * file and fills the estimate. The first frame with traces fixes the sample count and tick that
 * later ones must match. Once ended, the sink refuses input until it is configured again.
 */
#include "VeltraneJobs/NoiseSpectrumSink.h"

#include "ConfigChecks.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneJobs/NoiseFrames.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/OutputFile.h"

#include <stdexcept>

VELTRANE_FACTORY(NoiseSpectrumSink, Veltrane::Jobs::NoiseSpectrumSink, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::IFrameSink)

using namespace Veltrane;
using namespace Veltrane::Jobs;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {

    const char* const k_spectrum_sink = "NoiseSpectrumSink";

    /// The traces of a tag ("" every trace).
    ITrace::vector traces_of(const IFrame::pointer& frame, const std::string& tag) {
        if (tag.empty()) {
            const auto all = frame->traces();
            // A frame may hold a null trace list, which counts as no traces.
            return all ? *all : ITrace::vector();
        }
        try {
            return Aux::tagged_traces(frame, tag);
        }
        catch (const std::out_of_range&) {
            // An out_of_range here means the tag refers to trace indices beyond the frame's own;
            // it is reported with the frame and tag named.
            raise<ValueError>("%s: frame %d tags \"%s\" traces it does not have", k_spectrum_sink,
                              frame->ident(), tag);
        }
    }

} // namespace

NoiseSpectrumSink::NoiseSpectrumSink() : Logger(k_spectrum_sink, "jobs") {}
NoiseSpectrumSink::~NoiseSpectrumSink() {}

Configuration NoiseSpectrumSink::default_configuration() const {
    Configuration cfg;
    cfg["output"] = m_output;
    cfg["spectrum"] = m_spectrum;
    cfg["noise_name"] = m_noise_name;
    cfg["tag"] = m_tag;
    cfg["dft"] = m_dft_tn;
    cfg["threads"] = m_threads;
    return cfg;
}

void NoiseSpectrumSink::configure(const Configuration& cfg) {
    const std::string who = k_spectrum_sink;
    CC::require_object(cfg, who);
    // Settings are read into locals and checked before a member changes, so a configure that
    // throws leaves the earlier configuration and running estimate as they were.
    const auto output = CC::string(cfg, who, "output", m_output);
    const auto spectrum = CC::string(cfg, who, "spectrum", m_spectrum);
    const auto noise_name = CC::string(cfg, who, "noise_name", m_noise_name);
    const auto tag = CC::string(cfg, who, "tag", m_tag);
    const auto dft_tn = CC::string(cfg, who, "dft", m_dft_tn);
    const int threads = CC::threads(cfg, who, m_threads);
    if (!output.empty()) {
        // Checked now so that an unusable output path is reported before any frame is processed,
        // not at the end of the stream.
        const auto why = Output::why_not_target(output);
        if (!why.empty()) raise<ValueError>("%s: \"output\" \"%s\": %s", who, output, why);
    }
    IWaveform::pointer wanted;
    try {
        wanted = spectrum_waveform(spectrum, noise_name);
    }
    catch (const Exception& err) {
        // Rethrown to name the setting at fault. An empty "spectrum" does not come here: it yields
        // a null waveform, meaning the built-in shape.
        raise<ValueError>("%s: \"spectrum\" \"%s\": %s", who, spectrum, error_message(err));
    }
    auto dft = Factory::lookup_tn<IDFT>(dft_tn, true, true);
    if (!dft) raise<ValueError>("%s: \"dft\" \"%s\" is no DFT service", who, dft_tn);

    m_output = output;
    m_spectrum = spectrum;
    m_noise_name = noise_name;
    m_tag = tag;
    m_dft_tn = dft_tn;
    m_threads = threads;
    m_dft = dft;
    m_wanted = wanted;
    // From here the stream state is reset, so a second configure starts a new estimate. A zero
    // m_nsamples marks that no frame has set the shape yet.
    m_collector = NoiseTools::Collector();
    m_nsamples = 0;
    m_tick = 0;
    m_nframes = 0;
    m_ended = false;
    m_last_frame.clear();
    m_estimate = Estimate();
}

bool NoiseSpectrumSink::operator()(const input_pointer& in) {
    if (!m_dft) raise<RuntimeError>("%s: not configured", k_spectrum_sink);
    // This test comes before the null test, so a second end of stream is refused as well.
    if (m_ended) raise<RuntimeError>("%s: a frame after the end of stream", k_spectrum_sink);
    if (!in) {
        // Set before finish, so the stream counts as ended even when finish throws.
        m_ended = true;
        finish();
        return true;
    }
    // Recorded before the trace check, so a frame without traces still becomes the last frame,
    // though m_nframes does not count it.
    m_last_frame = Aux::taginfo(in);
    const auto traces = traces_of(in, m_tag);
    if (traces.empty()) {
        log->debug("frame {}: no traces to estimate from", in->ident());
        return true;
    }
    if (m_nsamples == 0) {
        m_nsamples = traces[0]->charge().size();
        m_tick = in->tick();
        // Written as a negated comparison so that a NaN tick is refused too.
        if (m_nsamples < 2 || !(m_tick > 0)) {
            raise<ValueError>("%s: frame %d has traces of %d samples of %g ns; need 2 or more "
                              "samples of a positive tick",
                              k_spectrum_sink, in->ident(), m_nsamples, m_tick);
        }
        m_collector.init(m_dft, m_nsamples);
    }
    // The tick sets the frequency width of the bins, so waves of different ticks cannot share one
    // collector. The comparison is exact.
    if (in->tick() != m_tick) {
        raise<ValueError>("%s: frame %d has tick %g ns, the first frame %g ns", k_spectrum_sink,
                          in->ident(), in->tick(), m_tick);
    }
    // The lengths are checked for the whole frame before anything is merged, so a refused frame
    // adds no waves.
    for (const auto& trace : traces) {
        if (trace->charge().size() != m_nsamples) {
            raise<ValueError>("%s: frame %d channel %d has %d samples, the first trace %d",
                              k_spectrum_sink, in->ident(), trace->channel(),
                              trace->charge().size(), m_nsamples);
        }
    }
    m_collector.merge(collect_noise(m_dft, traces, m_nsamples, CC::run_threads(m_threads)));
    ++m_nframes;
    log->debug("frame {}: {} traces, {} waves in all", in->ident(), traces.size(),
               m_collector.nwaves());
    return true;
}

void NoiseSpectrumSink::finish() {
    // Filled in two stages: the frame count and last frame are set even if a later step throws,
    // while waves, sigmas and deviations are set only after the comparison and any file write
    // succeed.
    m_estimate = Estimate();
    m_estimate.frames = m_nframes;
    m_estimate.last_frame = m_last_frame;
    if (m_collector.nwaves() == 0) {
        // With an output file requested, an empty stream is an error because the file cannot be
        // made. Without one it is only a warning.
        if (!m_output.empty()) {
            raise<RuntimeError>("%s: no traces came to estimate from; \"output\" %s not written",
                                k_spectrum_sink, m_output);
        }
        log->warn("end of stream: no traces came to estimate from");
        return;
    }
    auto estimated = m_collector.sigmas();
    // The wanted spectrum is built this late because its bins depend on the sample count and tick
    // learned from the frames.
    const auto wanted = noise_sigmas(m_wanted, int(m_nsamples), m_tick);
    const auto devs = sigma_deviations(wanted, estimated);
    log->info("{} waves of {} frames: relative deviation from the spectrum max {:.4f}, median "
              "{:.4f}",
              m_collector.nwaves(), m_nframes, devs.max, devs.median);
    if (!m_output.empty()) {
        const auto map =
            spectrum_map(m_noise_name, estimated, bin_width_mhz(int(m_nsamples), m_tick));
        Output::write_file(m_output, dump_json_pretty(map) + "\n");
        log->info("wrote the estimated spectrum to {}", m_output);
    }
    m_estimate.waves = m_collector.nwaves();
    // Moved only here, after the comparison and the file have used it.
    m_estimate.sigmas = std::move(estimated);
    m_estimate.deviations = devs;
}
