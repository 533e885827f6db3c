// Wire geometry text: only toolkit exceptions; a store that loads has every position in
// range, so walking it through its accessors stays in bounds.
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/WireSchema.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Veltrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    WireSchema::Store store;
    try {
        store = WireSchema::parse_text(text, "fuzz");
    }
    catch (const Veltrane::Exception&) {
        return 0;
    }
    for (const auto& det : store.detectors()) {
        for (int apos : det.anodes) {
            for (const auto& face : store.faces(store.anodes()[apos])) {
                if (face.ident < 0 || face.ident > 1) std::abort();
                for (const auto& plane : store.planes(face)) {
                    if (plane.ident < 0 || plane.ident > 2) std::abort();
                    for (const auto& wire : store.wires(plane)) {
                        if (wire.segment < 0) std::abort();
                    }
                }
                const auto box = store.bounding_box(face);
                if (!box.empty() && !box.inside(box.bounds().first)) std::abort();
            }
        }
    }
    return 0;
}
