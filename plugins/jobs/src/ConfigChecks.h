#pragma once
// Checked reading of the components' configurations: each value of the wrong kind or out of
// range raises ValueError "<who>: "<key>" must be <what>, got <value>".

#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IConfigurable.h"

#include <cstdint>

#include <optional>
#include <string>
#include <vector>

namespace Veltrane::Jobs::ConfigChecks {

    /// ValueError unless the configuration is an object or null.
    void require_object(const Configuration& cfg, const std::string& who);

    /// A whole number from lo to hi (both within 2^53), def when absent or null.
    long long integer(const Configuration& cfg, const std::string& who, const std::string& key,
                      long long def, long long lo, long long hi);

    /// A finite number above lo and at most hi, def when absent or null; what describes the
    /// range in the message.
    double number(const Configuration& cfg, const std::string& who, const std::string& key,
                  double def, double lo, double hi, const std::string& what);

    /// A string, def when absent or null.
    std::string string(const Configuration& cfg, const std::string& who, const std::string& key,
                       const std::string& def);

    /// One of the allowed strings, def when absent or null.
    std::string choice(const Configuration& cfg, const std::string& who, const std::string& key,
                       const std::string& def, const std::vector<std::string>& allowed);

    /// A list of strings, empty when absent or null.
    std::vector<std::string> strings(const Configuration& cfg, const std::string& who,
                                     const std::string& key);

    /// "threads": 1 to 256, or 0 (the default) for the threads of the run the component is
    /// called in (see run_threads()).
    int threads(const Configuration& cfg, const std::string& who, int def);

    /// The threads of a "threads" setting: itself, or for 0 those of the task arena of the
    /// caller (the host's run), at most 256.
    int run_threads(int setting);

    /// The configured anode planes named by a non-empty list of "type:name" strings, tns
    /// when absent or null; tns is set to the names. ValueError naming the entry that is no
    /// configured anode plane.
    IAnodePlane::vector anode_planes(const Configuration& cfg, const std::string& who,
                                     const std::string& key, std::vector<std::string>& tns);

    /// ValueError "<who>: <what> needs about N GB, more than the M GB this process may use"
    /// when need bytes exceed Heap::usable_memory().
    void check_memory(const std::string& who, const std::string& what, uint64_t need);

    /// A name pattern filled with an ident: "%d" (at most once) replaced by the ident, "%%"
    /// by "%"; nothing for any other use of "%" (no formatter is given a pattern).
    std::optional<std::string> fill_ident(const std::string& pattern, int ident);

} // namespace Veltrane::Jobs::ConfigChecks
