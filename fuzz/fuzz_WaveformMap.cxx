// Waveform map files through Persist::load: only toolkit exceptions, and every waveform the
// map lists can be looked up by its name.
#include "VeltraneAux/WaveformMap.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Veltrane;

// Puts the bytes in a file, since the map is configured by file name, and then looks up each name
// the loaded map lists. A refused configuration ends the run with 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir ? dir : "/tmp") + "/fuzz_WaveformMap." + std::to_string(getpid()) +
               ".json";
    }();
    {
        // Truncation removes the tail of a longer earlier input, and the enclosing block closes
        // the stream, flushing it before configure reads the path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    Aux::WaveformMap wfm;
    Configuration cfg;
    cfg["filename"] = path;
    try {
        wfm.configure(cfg);
    }
    catch (const Veltrane::Exception&) {
        return 0;
    }
    for (const auto& name : wfm.waveform_names()) {
        auto wf = wfm.waveform_lookup(name);
        if (!wf) std::abort();
        const auto& samples = wf->waveform_samples();
        (void)samples;
    }
    return 0;
}
