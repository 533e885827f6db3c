#pragma once

#include "VeltraneIface/IDFT.h"

namespace Veltrane::Testing {

    /// The default instance of the "FftwDFT" service, created on first use.
    IDFT::pointer get_dft();

} // namespace Veltrane::Testing
