// Reference of the noise job's speed: the round trip of jobs/noise.jsonnet (one frame, built-in
// spectrum) as plain calls, without the host: the frame drawn, converted to tensors by
// FrameTensor and back by TensorFrame, its sigmas estimated. Each step's data is released as
// soon as the next step has it, and the heap is tuned as the noise command tunes it.
//   noise_direct [channels] [ticks] [threads] [mode]
#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/Testing.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFrameTensorSet.h"
#include "VeltraneIface/ITensorSetFrame.h"
#include "VeltraneJobs/NoiseFrames.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Heap.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Veltrane;

namespace {

    template <typename I>
    std::shared_ptr<I> configured(const std::string& type, Configuration cfg) {
        auto cfgable = Factory::lookup<IConfigurable>(type, "direct");
        cfgable->configure(update(cfgable->default_configuration(), cfg));
        return Factory::find<I>(type, "direct");
    }

} // namespace

int main(int argc, char* argv[]) {
    Jobs::NoiseFrameOptions gen;
    gen.channels = argc > 1 ? std::atoi(argv[1]) : 2560;
    gen.ticks = argc > 2 ? std::atoi(argv[2]) : 6000;
    gen.threads = argc > 3 ? std::atoi(argv[3]) : 1;
    const std::string mode = argc > 4 ? argv[4] : "unified";
    gen.trace_tag = "noise";
    gen.frame_tag = "generated";
    Heap::keep_freed_blocks(2 * uint64_t(gen.channels) * uint64_t(gen.ticks) * sizeof(float) +
                            (64 << 20));
    PluginManager::instance().add("VeltraneAux");
    const auto dft = Testing::get_dft();
    const auto sigmas =
        Jobs::noise_sigmas(Jobs::spectrum_waveform("", "noise"), gen.ticks, gen.tick);

    IFrame::pointer frame = Jobs::generate_noise_frame(gen, dft, sigmas);
    Configuration ftcfg;
    ftcfg["mode"] = mode;
    ITensorSet::pointer tset;
    (*configured<IFrameTensorSet>("FrameTensor", ftcfg))(frame, tset);
    frame.reset();
    IFrame::pointer restored;
    (*configured<ITensorSetFrame>("TensorFrame", Json::objectValue))(tset, restored);
    tset.reset();
    const auto collector = Jobs::collect_noise(dft, Aux::tagged_traces(restored, "noise"),
                                               size_t(gen.ticks), gen.threads);
    const auto devs = Jobs::sigma_deviations(sigmas, collector.sigmas());
    std::printf("%zu waves, relative deviation max %.4f, median %.4f\n", collector.nwaves(),
                devs.max, devs.median);
    return 0;
}
