/*
 * Renders a tensor set as readable text, a header line and then a line per tensor, and copes with
 * a null set, list or tensor; element data is never read.
 */
#include "VeltraneAux/TensorSetDump.h"

#include "VeltraneUtil/Configuration.h"

#include <sstream>

std::string Veltrane::Aux::dump(ITensorSet::pointer ts) {
    if (!ts) return "(null tensor set)\n";
    std::stringstream ss;
    ss << "ITensorSet: " << ts->ident() << ", " << dump_json(ts->metadata()) << "\n";
    auto tens = ts->tensors();
    if (!tens) return ss.str();
    for (const auto& ten : *tens) {
        if (!ten) {
            ss << "(null tensor)\n";
            continue;
        }
        const Configuration md = ten->metadata();
        ss << "tag: " << dump_json(md["tag"]) << ", type: " << dump_json(md["type"])
           << ", shape: [";
        // A 2 by 3 shape prints as [2 3 ].
        for (size_t extent : ten->shape())
            ss << extent << " ";
        ss << "]\n";
    }
    return ss.str();
}
