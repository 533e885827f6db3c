/*
 * Passes tensor sets through with keys added to their metadata. The incoming keys are kept unless
 * overridden, first by the keys common to all sets and then by those configured for the set's
 * ident. The tensors are handed on as they are, and a null input gives a null output.
 */
#include "VeltraneJobs/TensorSetMetadata.h"

#include "ConfigChecks.h"

#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/NamedFactory.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

VELTRANE_FACTORY(TensorSetMetadata, Veltrane::Jobs::TensorSetMetadata, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::ITensorSetFilter)

using namespace Veltrane;
using namespace Veltrane::Jobs;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {

    const char* const k_set_metadata = "TensorSetMetadata";

    /// The object at key, {} when absent or null.
    Configuration object_at(const Configuration& cfg, const std::string& key) {
        // Reading through a const reference yields null for a missing key and does not insert it.
        const Configuration& val = cfg[key];
        if (val.isNull()) return Json::objectValue;
        if (!val.isObject()) {
            raise<ValueError>("%s: \"%s\" must be an object, got %s", k_set_metadata, key,
                              dump_json(val));
        }
        return val;
    }

    /// A set ident written in decimal, as JSON object keys are.
    int ident_key(const std::string& key) {
        const char* beg = key.c_str();
        char* end = nullptr;
        errno = 0;
        const long val = std::strtol(beg, &end, 10);
        // strtol accepts leading spaces and a plus sign, so the first character is checked
        // separately.
        const bool digits = !key.empty() && (std::isdigit((unsigned char)key[0]) || key[0] == '-');
        // The end pointer catches trailing text such as "12x" and a lone "-". The int limits are
        // needed as well as ERANGE where long is wider than int.
        if (!digits || *end != '\0' || errno == ERANGE || val < INT_MIN || val > INT_MAX) {
            raise<ValueError>("%s: \"by_ident\" key \"%s\" is not a set ident (a whole number)",
                              k_set_metadata, key);
        }
        return int(val);
    }

    // Replaces whole values and does not merge nested objects: an object already under the same
    // name is lost.
    void set_keys(Configuration& md, const Configuration& keys) {
        for (const auto& name : keys.getMemberNames())
            md[name] = keys[name];
    }

} // namespace

TensorSetMetadata::TensorSetMetadata() : Logger(k_set_metadata, "jobs") {}
TensorSetMetadata::~TensorSetMetadata() {}

Configuration TensorSetMetadata::default_configuration() const {
    Configuration cfg;
    cfg["metadata"] = m_metadata;
    cfg["by_ident"] = Json::objectValue;
    // Idents are turned back into decimal strings, the form configure parses.
    for (const auto& [ident, keys] : m_by_ident)
        cfg["by_ident"][std::to_string(ident)] = keys;
    return cfg;
}

void TensorSetMetadata::configure(const Configuration& cfg) {
    CC::require_object(cfg, k_set_metadata);
    Configuration metadata = object_at(cfg, "metadata");
    const Configuration by_ident = object_at(cfg, "by_ident");
    std::map<int, Configuration> per;
    for (const auto& key : by_ident.getMemberNames()) {
        const int ident = ident_key(key);
        if (!by_ident[key].isObject()) {
            raise<ValueError>("%s: \"by_ident\" entry \"%s\" must be an object, got %s",
                              k_set_metadata, key, dump_json(by_ident[key]));
        }
        // JSON keys that differ as text can name the same number: "7" and "07" both become 7, and
        // the second is refused so that neither silently wins.
        if (!per.emplace(ident, by_ident[key]).second) {
            raise<ValueError>("%s: \"by_ident\" names set %d twice", k_set_metadata, ident);
        }
    }
    // Both members change only after parsing has succeeded, so a bad configuration leaves the old
    // one in force.
    m_metadata = std::move(metadata);
    m_by_ident = std::move(per);
}

bool TensorSetMetadata::operator()(const input_pointer& in, output_pointer& out) {
    out = nullptr;
    if (!in) return true;
    // A copy is edited, so the metadata of the incoming set stays unchanged.
    Configuration md = in->metadata();
    if (md.isNull()) md = Json::objectValue;
    if (!md.isObject()) {
        raise<RuntimeError>("%s: set %d has metadata that is no object: %s", k_set_metadata,
                            in->ident(), dump_json(md));
    }
    // The order decides who wins. With common keys a=1, b=2 and b=3 for set 7, an incoming set 7
    // holding b=0, c=5 leaves with a=1, b=3, c=5.
    set_keys(md, m_metadata);
    const auto it = m_by_ident.find(in->ident());
    if (it != m_by_ident.end()) set_keys(md, it->second);
    log->debug("set {}: {}", in->ident(), dump_json(md));
    out = std::make_shared<Aux::SimpleTensorSet>(in->ident(), std::move(md), in->tensors());
    return true;
}
