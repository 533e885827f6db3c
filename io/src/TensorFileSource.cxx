/*
 * Reads the tensor sets of a list of files one per call, file after file in the configured order.
 * configure() checks the whole list and rewinds; the operator then opens a file when it first
 * needs it and drops the reader once its sets run out. m_file and m_pos mark the next set to read.
 * After the last set comes one null set with a true return, then false until configured again.
 */
#include "VeltraneIO/TensorFileSource.h"

#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

VELTRANE_FACTORY(TensorFileSource, Veltrane::IO::TensorFileSource, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::ITensorSetSource)

using namespace Veltrane;
using namespace Veltrane::IO;

namespace {

    /// The file names of "inputs", each an existing regular file.
    std::vector<std::string> input_files(const Configuration& cfg) {
        // A configuration that is null or lacks "inputs" gives an empty list, and the stream then
        // ends on the first call.
        const Configuration jin = cfg.isObject() ? cfg["inputs"] : Configuration();
        std::vector<std::string> ret;
        if (jin.isNull()) return ret;
        if (!jin.isArray()) {
            raise<ValueError>("TensorFileSource: \"inputs\" must be a list of file names, got %s",
                              Aux::TensorDM::json_excerpt(jin));
        }
        for (Json::ArrayIndex ind = 0; ind < jin.size(); ++ind) {
            const Configuration& one = jin[ind];
            if (!one.isString() || one.asString().empty()) {
                raise<ValueError>("TensorFileSource: \"inputs\"[%d] must be a file name, got %s",
                                  ind, Aux::TensorDM::json_excerpt(one));
            }
            const std::string path = one.asString();
            struct stat st;
            // stat() follows symbolic links, so a link to a regular file passes.
            if (stat(path.c_str(), &st) != 0) {
                raise<ValueError>("TensorFileSource: \"inputs\"[%d] \"%s\": %s", ind, path,
                                  std::strerror(errno));
            }
            if (!S_ISREG(st.st_mode)) {
                raise<ValueError>("TensorFileSource: \"inputs\"[%d] \"%s\" is not a file", ind,
                                  path);
            }
            ret.push_back(path);
        }
        return ret;
    }

} // namespace

TensorFileSource::TensorFileSource() : Logger("TensorFileSource", "io") {}
TensorFileSource::~TensorFileSource() {}

Configuration TensorFileSource::default_configuration() const {
    Configuration cfg;
    cfg["inputs"] = Json::arrayValue;
    for (const auto& path : m_inputs)
        cfg["inputs"].append(path);
    return cfg;
}

void TensorFileSource::configure(const Configuration& cfg) {
    if (!cfg.isNull() && !cfg.isObject()) {
        raise<ValueError>("TensorFileSource: configuration must be an object, got %s",
                          Aux::TensorDM::json_excerpt(cfg));
    }
    // A bad list throws before the assignment, so the former list and read position stay as they
    // were.
    m_inputs = input_files(cfg);
    m_reader.reset();
    m_file = 0;
    m_pos = 0;
    m_configured = true;
    m_ended = false;
    log->debug("reading tensor sets of {} files", m_inputs.size());
}

bool TensorFileSource::operator()(output_pointer& out) {
    out = nullptr;
    if (!m_configured) raise<RuntimeError>("TensorFileSource: not configured");
    if (m_ended) return false;
    // The loop passes over files without sets. With files of 2, 0 and 1 sets, the third call drops
    // the first file, opens and drops the second and returns the set of the third; the fourth call
    // ends the stream.
    while (m_file < m_inputs.size()) {
        if (!m_reader) {
            m_reader = std::make_unique<TensorFile::Reader>(m_inputs[m_file]);
            m_pos = 0;
        }
        if (m_pos < m_reader->size()) {
            out = m_reader->read(m_pos++);
            log->debug("set {} of {}: ident {}", m_pos - 1, m_reader->path(), out->ident());
            return true;
        }
        log->debug("{}: {} sets", m_reader->path(), m_reader->size());
        m_reader.reset();
        ++m_file;
    }
    m_ended = true;
    log->debug("end of stream after {} files", m_inputs.size());
    return true;
}
