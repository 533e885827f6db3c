// Building the large toy detector's anodes: AnodePlane::configure of one anode, against
// merely loading its wire geometry JSON through Persist, in the same run. Goal: configure
// well under a second (and cheap beside the load).
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/Persist.h"
#include "VeltraneUtil/Testing.h"
#include "VeltraneUtil/WireSchema.h"

#include "BestTimes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include <unistd.h>

using namespace Veltrane;

namespace {

    // Times three steps on the same wire file: the raw JSON load, the WireSchema load and the
    // configuring of one anode. The benchmarks are registered in main under plain names, and the
    // recorder keeps a time for each name. After the runs main looks those names up and prints
    // each time beside the JSON load's, so the names in the registrations and in the lookups must
    // agree.
    const char* kWires = "toy-large-wires.json";

    void BM_PersistLoad(benchmark::State& state) {
        for (auto _ : state) {
            // The loaded value is a temporary, so its destruction is timed as well.
            benchmark::DoNotOptimize(Persist::load(kWires));
        }
    }

    void BM_WireSchemaLoad(benchmark::State& state) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(WireSchema::load(kWires));
        }
    }

    void BM_AnodePlaneConfigure(benchmark::State& state) {
        // The plugins come first because the factory lookups below need their component types. All
        // of this setup stays outside the timed loop.
        Testing::load_plugins({"VeltraneGen", "VeltraneSigProc"});
        auto ws = Factory::lookup<IConfigurable>("WireSchemaFile", "bench");
        Configuration wcfg = ws->default_configuration();
        wcfg["filename"] = kWires;
        // Configured before the anode, whose configuration refers to this component by type and
        // name as "WireSchemaFile:bench".
        ws->configure(wcfg);
        auto anode = Factory::lookup<IConfigurable>("AnodePlane", "bench");
        Configuration cfg = anode->default_configuration();
        cfg["ident"] = 0;
        cfg["wire_schema"] = "WireSchemaFile:bench";
        for (auto _ : state) {
            // The same object is configured again in each iteration, so its creation is not part
            // of the time.
            anode->configure(cfg);
        }
        // Read after the loop, once the anode has been configured; the same type and name reach
        // the object through its IAnodePlane interface.
        state.counters["channels"] =
            double(Factory::find<IAnodePlane>("AnodePlane", "bench")->channels().size());
    }

    using Recorder = TestSupport::BestTimes;

} // namespace

int main(int argc, char** argv) {
    // The toy data of the source tree unless the environment names a search path.
    ::setenv("VELTRANE_PATH", VELTRANE_SOURCE_DIR "/data", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("PersistLoad", BM_PersistLoad);
    benchmark::RegisterBenchmark("WireSchemaLoad", BM_WireSchemaLoad);
    benchmark::RegisterBenchmark("AnodePlaneConfigure", BM_AnodePlaneConfigure);

    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const auto ref = recorder.best.find("PersistLoad");
    // If a filter left out the load there is no reference, and the summary is skipped without an
    // error.
    if (ref == recorder.best.end()) return 0;
    // The recorded times are in nanoseconds, so 5e8 prints as 500.00 ms.
    std::printf("\nlarge toy detector (%s): loading its JSON through Persist takes %.2f ms\n",
                kWires, ref->second / 1e6);
    for (const char* name : {"WireSchemaLoad", "AnodePlaneConfigure"}) {
        const auto it = recorder.best.find(name);
        if (it == recorder.best.end()) continue;
        std::printf("  %-20s %8.2f ms  ratio to the load %.3f\n", name, it->second / 1e6,
                    it->second / ref->second);
    }
    const auto conf = recorder.best.find("AnodePlaneConfigure");
    if (conf != recorder.best.end()) {
        // "Well under" is taken as a quarter of the printed goal: 0.25e9 ns is 250 ms, so 300 ms
        // already prints OVER. The verdict is only printed and the exit status stays 0.
        std::printf("  AnodePlane::configure of one anode: %.2f ms, goal well under 1000 ms: %s\n",
                    conf->second / 1e6, conf->second < 0.25e9 ? "ok" : "OVER");
    }
    return 0;
}
