#pragma once

#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IDFT.h"
#include "VeltraneIface/IRandom.h"

#include <string>

namespace Veltrane::Testing {

    /// The default instance of the "FftwDFT" service, created on first use.
    IDFT::pointer get_dft();

    /// The "Random" instance named `name` (loaded from the VeltraneGen plug-in), configured
    /// with "generator" set to `name`; other keys keep their defaults.
    IRandom::pointer get_random(const std::string& name = "default");

    /// The configured anode planes of every anode of the wire geometry that the detector
    /// table ("detectors.jsonnet") names for `detector`, in store order. Loads the
    /// VeltraneGen and VeltraneSigProc plug-ins and configures their "WireSchemaFile" and
    /// "FieldResponse" services and one "AnodePlane" per anode, named by its ident, with
    /// face 0 at anode 94.0, response 94.0 and cathode 2560.4. Raises ValueError
    /// "unknown detector \"NAME\"" or "unknown fields file for detector \"NAME\"".
    IAnodePlane::vector anodes(std::string detector);

} // namespace Veltrane::Testing
