// Field response text: only toolkit exceptions; responses that load have planes 0 to 2 at
// most once each and paths of one common, non-zero length.
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/FieldResponseFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Veltrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Response::FieldResponse fr;
    try {
        fr = Response::parse_text(text, "fuzz");
    }
    catch (const Veltrane::Exception&) {
        return 0;
    }
    if (fr.planes.empty() || fr.planes.size() > 3 || !(fr.period > 0)) std::abort();
    const size_t nsamples = fr.planes[0].paths.at(0).current.size();
    for (const auto& plane : fr.planes) {
        if (fr.plane(plane.planeid) != &plane || plane.paths.empty()) std::abort();
        for (const auto& path : plane.paths) {
            if (path.current.size() != nsamples || nsamples == 0) std::abort();
        }
    }
    return 0;
}
