/*
 * Reads single values out of a component's configuration and turns bad ones into a ValueError that
 * names the component and the key. The typed readers share a pattern: member() fetches the value,
 * null yields the caller's default unchecked, and refuse() raises for a wrong kind or range. The
 * other functions find anode planes by name, settle thread counts, compare a memory need with what
 * the process may use, and fill ident patterns.
 */
#include "ConfigChecks.h"

#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Heap.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/String.h"

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>

using namespace Veltrane;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {

    constexpr int k_max_threads = 256;

    /// ValueError naming the component, the key (quoted, with an index where it has one),
    /// what the value must be and the value.
    [[noreturn]] void refuse(const std::string& who, const std::string& key,
                             const std::string& what, const Configuration& value) {
        raise<ValueError>("%s: %s must be %s, got %s", who, key, what,
                          Aux::TensorDM::json_excerpt(value));
    }

    std::string quoted(const std::string& key) { return "\"" + key + "\""; }

    /// The member of an object, null for anything else.
    Configuration member(const Configuration& cfg, const std::string& key) {
        // Indexing a Json value that is neither object nor null by a key is an error in JsonCpp,
        // hence the test. A missing key reads as null too, so absent and null look the same to the
        // callers.
        return cfg.isObject() ? cfg[key] : Configuration();
    }

} // namespace

void CC::require_object(const Configuration& cfg, const std::string& who) {
    if (!cfg.isNull() && !cfg.isObject()) {
        raise<ValueError>("%s: configuration must be an object, got %s", who,
                          Aux::TensorDM::json_excerpt(cfg));
    }
}

long long CC::integer(const Configuration& cfg, const std::string& who, const std::string& key,
                      long long def, long long lo, long long hi) {
    const Configuration value = member(cfg, key);
    if (value.isNull()) return def;
    const double num = value.isNumeric() ? value.asDouble() : NAN;
    // A value that is not a number became NAN above and fails here with the rest. The test goes by
    // value, not by JSON type: 3.0 is accepted as 3, 3.5 is refused.
    if (!(std::isfinite(num) && num == std::floor(num) && num >= double(lo) && num <= double(hi))) {
        refuse(who, quoted(key), String::format("an integer from %d to %d", lo, hi), value);
    }
    return (long long)num;
}

double CC::number(const Configuration& cfg, const std::string& who, const std::string& key,
                  double def, double lo, double hi, const std::string& what) {
    const Configuration value = member(cfg, key);
    if (value.isNull()) return def;
    const double num = value.isNumeric() ? value.asDouble() : NAN;
    // The lower bound is excluded and the upper included: with 0 and 1, 0 is refused and 1
    // accepted. An infinite value is refused even where hi is infinite.
    if (!(std::isfinite(num) && num > lo && num <= hi)) refuse(who, quoted(key), what, value);
    return num;
}

std::string CC::string(const Configuration& cfg, const std::string& who, const std::string& key,
                       const std::string& def) {
    const Configuration value = member(cfg, key);
    if (value.isNull()) return def;
    if (!value.isString()) refuse(who, quoted(key), "a string", value);
    return value.asString();
}

std::string CC::choice(const Configuration& cfg, const std::string& who, const std::string& key,
                       const std::string& def, const std::vector<std::string>& allowed) {
    const Configuration value = member(cfg, key);
    if (value.isNull()) return def;
    if (value.isString() &&
        std::find(allowed.begin(), allowed.end(), value.asString()) != allowed.end()) {
        return value.asString();
    }
    std::string what;
    for (size_t ind = 0; ind < allowed.size(); ++ind) {
        // Joins the choices for the message: two read "N" or "U", three read "a", "b" or "c".
        if (ind) what += ind + 1 == allowed.size() ? " or " : ", ";
        what += "\"" + allowed[ind] + "\"";
    }
    // refuse() does not return, so no return statement is needed after it.
    refuse(who, quoted(key), what, value);
}

std::vector<std::string> CC::strings(const Configuration& cfg, const std::string& who,
                                     const std::string& key) {
    const Configuration value = member(cfg, key);
    std::vector<std::string> ret;
    if (value.isNull()) return ret;
    if (!value.isArray()) refuse(who, quoted(key), "a list of strings", value);
    for (Json::ArrayIndex ind = 0; ind < value.size(); ++ind) {
        if (!value[ind].isString()) {
            refuse(who, quoted(key) + "[" + std::to_string(ind) + "]", "a string", value[ind]);
        }
        ret.push_back(value[ind].asString());
    }
    return ret;
}

int CC::threads(const Configuration& cfg, const std::string& who, int def) {
    return int(integer(cfg, who, "threads", def, 0, k_max_threads));
}

int CC::run_threads(int setting) {
    if (setting > 0) return setting;
    // Asks for the arena of the calling thread, so the answer depends on where the call is made;
    // call it inside the run, not while configuring.
    return std::clamp(tbb::this_task_arena::max_concurrency(), 1, k_max_threads);
}

IAnodePlane::vector CC::anode_planes(const Configuration& cfg, const std::string& who,
                                     const std::string& key, std::vector<std::string>& tns) {
    // Overwrites the caller's names before they are looked up, so a caller that must keep the old
    // ones on failure passes a copy.
    if (!member(cfg, key).isNull()) tns = strings(cfg, who, key);
    // Reached with an explicit [] as well as with an absent key and no names to fall back on.
    if (tns.empty()) refuse(who, quoted(key), "a non-empty list of anode planes", member(cfg, key));
    IAnodePlane::vector ret;
    for (size_t ind = 0; ind < tns.size(); ++ind) {
        try {
            ret.push_back(Factory::find_tn<IAnodePlane>(tns[ind]));
        }
        catch (const FactoryException&) {
            raise<ValueError>("%s: \"%s\"[%d] \"%s\" is no configured anode plane", who, key, ind,
                              tns[ind]);
        }
    }
    return ret;
}

void CC::check_memory(const std::string& who, const std::string& what, uint64_t need) {
    const uint64_t have = Heap::usable_memory();
    // A limit of 0 switches the check off.
    if (have && need > have) {
        raise<ValueError>("%s: %s needs about %.1f GB, more than the %.1f GB this process may use",
                          who, what, need / 1e9, have / 1e9);
    }
}

std::optional<std::string> CC::fill_ident(const std::string& pattern, int ident) {
    std::string ret;
    int nident = 0;
    for (size_t pos = 0; pos < pattern.size(); ++pos) {
        if (pattern[pos] != '%') {
            ret += pattern[pos];
            continue;
        }
        // A "%" at the very end sees '\0' here and ends in nullopt.
        const char next = pos + 1 < pattern.size() ? pattern[pos + 1] : '\0';
        // For ident 5, "a%%b-%d" becomes "a%b-5". A second "%d" fails the count and gives nullopt,
        // as "%s" or "%3d" does.
        if (next == '%')
            ret += '%';
        else if (next == 'd' && ++nident == 1)
            ret += std::to_string(ident);
        else
            return std::nullopt;
        // Steps over the character after "%", which has been dealt with; otherwise the "d" would
        // be copied too.
        ++pos;
    }
    return ret;
}
