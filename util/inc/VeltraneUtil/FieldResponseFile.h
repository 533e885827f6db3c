#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFieldResponse.h"

#include <string>

namespace Veltrane::Response {

    /// The field responses of a value of our field response format ("veltrane-fields",
    /// version 1): "origin", "tstart", "period" (> 0) and "speed" (> 0), and "planes", each
    /// with its "plane" number (0 to 2, once each), "location", "pitch" (> 0) and "paths",
    /// each with "pitchpos", an optional "wirepos" and "current", a list of samples of the
    /// same length in every path. Raises ValueError naming `source` and the entry.
    FieldResponse parse(const Configuration& json, const std::string& source);

    /// As parse(), of a JSON text; a text that is not JSON raises ValueError.
    FieldResponse parse_text(const std::string& text, const std::string& source);

    /// As parse(), of a file found through Persist (VELTRANE_PATH); errors of
    /// Persist::load pass through.
    FieldResponse load(const std::string& filename);

} // namespace Veltrane::Response
