/*
 * Streams clusters from a list of JSON files, one file per call. configure() checks the files and
 * finds the anode planes; operator() then takes the files in list order through
 * load_cluster_json(), which reads and parses the text and builds the graph with those anodes. A
 * cluster's ident is the configured one plus the index of its file. After the last file one call
 * returns true with a null output as the end of stream, and later calls return false until
 * configure() starts over.
 */
#include "VeltraneJobs/ClusterJsonSource.h"

#include "ConfigChecks.h"

#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/ClusterHelpersLoader.h"
#include "VeltraneAux/SimpleCluster.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/Persist.h"
#include "VeltraneUtil/String.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

VELTRANE_FACTORY(ClusterJsonSource, Veltrane::Jobs::ClusterJsonSource, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::IClusterSource)

using namespace Veltrane;
using namespace Veltrane::Jobs;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {

    const char* const k_json_source = "ClusterJsonSource";

    /// The size of a regular file; ValueError naming it for anything else.
    uint64_t regular_file_size(const std::string& path, const std::string& what) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            raise<ValueError>("%s \"%s\": %s", what, path, std::strerror(errno));
        if (!S_ISREG(st.st_mode)) raise<ValueError>("%s \"%s\" is not a file", what, path);
        return uint64_t(st.st_size);
    }

    /// Closes the descriptor it holds.
    struct FileDescriptor {
        explicit FileDescriptor(int num) : fd(num) {}
        // A copy would close the same descriptor a second time, perhaps after the number had been
        // reused.
        FileDescriptor(const FileDescriptor&) = delete;
        FileDescriptor& operator=(const FileDescriptor&) = delete;
        int fd;
        ~FileDescriptor() {
            if (fd >= 0) ::close(fd);
        }
    };

} // namespace

Configuration Jobs::read_cluster_json(const std::string& path) {
    const std::string what = "cluster JSON file";
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the fstat() below then
    // refuses it as no regular file. The holder closes the descriptor on each raise as well.
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    const int fd = file.fd;
    if (fd < 0) raise<ValueError>("cannot open %s \"%s\": %s", what, path, std::strerror(errno));
    std::string text;
    {
        // The size of the file opened, not of a name that may change under us.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            raise<ValueError>("%s \"%s\" is not a file", what, path);
        const uint64_t size = uint64_t(st.st_size);
        // Comes before the resize, so that a huge file gives a clear error and not a failed
        // allocation.
        CC::check_memory(k_json_source, what + " \"" + path + "\"", size * bytes_per_json_byte);
        text.resize(size_t(size));
        size_t got = 0;
        while (got < text.size()) {
            // read() may return fewer bytes than asked, so the loop goes on from got until the
            // text is full.
            const ssize_t num = ::read(fd, &text[got], text.size() - got);
            if (num < 0 && errno == EINTR) continue;
            if (num < 0)
                raise<ValueError>("cannot read %s \"%s\": %s", what, path, std::strerror(errno));
            if (num == 0) break; // shorter than it was: parse what is there
            got += size_t(num);
        }
        // Cuts off the zero bytes left by the first resize when the file ended early.
        text.resize(got);
    }
    Configuration ret;
    std::string errs;
    const bool parsed = Persist::parse_json(text, ret, errs);
    if (!parsed) raise<ValueError>("cannot parse %s \"%s\": %s", what, path, errs);
    return ret;
}

ICluster::pointer Jobs::load_cluster_json(const std::string& path,
                                          const IAnodePlane::vector& anodes, int ident) {
    // Outside the try because its errors name the path already; those of the loader below get it
    // added.
    const Configuration jgraph = read_cluster_json(path);
    try {
        const Aux::ClusterLoader loader(anodes);
        return std::make_shared<Aux::SimpleCluster>(loader.load(jgraph), ident);
    }
    catch (const Exception& err) {
        raise<ValueError>("cluster JSON file \"%s\": %s", path, error_message(err));
    }
    catch (const Json::Exception& err) {
        raise<ValueError>("cluster JSON file \"%s\": %s", path, err.what());
    }
}

ClusterJsonSource::ClusterJsonSource() : Logger(k_json_source, "jobs") {}
ClusterJsonSource::~ClusterJsonSource() {}

Configuration ClusterJsonSource::default_configuration() const {
    Configuration cfg;
    cfg["inputs"] = Json::arrayValue;
    for (const auto& path : m_inputs)
        cfg["inputs"].append(path);
    cfg["anodes"] = Json::arrayValue;
    for (const auto& tn : m_anode_tns)
        cfg["anodes"].append(tn);
    cfg["ident"] = m_ident;
    return cfg;
}

void ClusterJsonSource::configure(const Configuration& cfg) {
    const std::string who = k_json_source;
    CC::require_object(cfg, who);
    // An absent "inputs" gives an empty list, and the stream is then only its end.
    const auto inputs = CC::strings(cfg, who, "inputs");
    for (size_t ind = 0; ind < inputs.size(); ++ind) {
        const auto what = String::format("%s: \"inputs\"[%d]", who, ind);
        // Each file is checked by itself, not the sum, since the files are loaded one at a time.
        // read_cluster_json() checks again, as a file may change before its turn.
        const uint64_t size = regular_file_size(inputs[ind], what);
        CC::check_memory(who, String::format("\"inputs\"[%d] \"%s\"", ind, inputs[ind]),
                         size * bytes_per_json_byte);
    }
    // The upper bound leaves room for the index added per file: with 3 files ident is at most
    // INT_MAX - 3, so the last cluster gets at most INT_MAX - 1.
    const int ident =
        int(CC::integer(cfg, who, "ident", m_ident, 0, INT_MAX - (long long)inputs.size()));
    // A working copy: anode_planes() overwrites the names it is given, and a failure must leave
    // m_anode_tns alone.
    auto anode_tns = m_anode_tns;
    auto anodes = CC::anode_planes(cfg, who, "anodes", anode_tns);
    m_inputs = inputs;
    m_anode_tns = anode_tns;
    m_ident = ident;
    m_anodes = std::move(anodes);
    m_next = 0;
    m_ended = false;
    log->debug("reading the clusters of {} files", m_inputs.size());
}

bool ClusterJsonSource::operator()(output_pointer& out) {
    out = nullptr;
    // anode_planes() refuses an empty list, so no anodes means that configure() has not succeeded
    // yet.
    if (m_anodes.empty()) raise<RuntimeError>("%s: not configured", k_json_source);
    if (m_ended) return false;
    if (m_next == m_inputs.size()) {
        m_ended = true;
        log->debug("end of stream after {} files", m_inputs.size());
        return true;
    }
    const auto& path = m_inputs[m_next];
    out = load_cluster_json(path, m_anodes, m_ident + int(m_next));
    // Moves on only after a successful load, so a file that raises is tried again by the next
    // call.
    ++m_next;
    // The guard spares building the graph dump when debug messages are off.
    if (log->should_log(spdlog::level::debug))
        log->debug("cluster {} of {}: {}", out->ident(), path, Aux::dumps(out->graph()));
    return true;
}
