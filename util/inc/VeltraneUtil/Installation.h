#pragma once

#include <string>

/// Where the toolkit's own files are: the libraries, the toy data and the example jobs. An
/// installed library finds them under its prefix (<prefix>/lib, <prefix>/share/veltrane); a
/// library that runs from its build tree finds the source tree's data/ and jobs/.
namespace Veltrane::Installation {

    /// The directory the toolkit's libraries were loaded from (that of libVeltraneUtil), where
    /// its plug-ins are too; empty when unknown.
    std::string library_directory();

    /// <prefix>/share/veltrane of an installed library, the source tree of one in its build
    /// tree; empty when unknown.
    std::string share_directory();

    /// share_directory() + "/data": detector tables, wire geometry, waveform maps.
    std::string data_directory();

    /// share_directory() + "/jobs": the example jobs.
    std::string jobs_directory();

} // namespace Veltrane::Installation
