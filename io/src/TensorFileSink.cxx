/*
 * Hands a stream of tensor sets to one TensorFile::Writer. A call of configure() opens the writer,
 * each non-null set is appended to it, and the null pointer that ends the stream closes it. The
 * writer pointer doubles as the state: while it is null, any call of the operator raises, so a
 * further stream needs another configure() first.
 */
#include "VeltraneIO/TensorFileSink.h"

#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/OutputFile.h"

VELTRANE_FACTORY(TensorFileSink, Veltrane::IO::TensorFileSink, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::ITensorSetSink)

using namespace Veltrane;
using namespace Veltrane::IO;

TensorFileSink::TensorFileSink() : Logger("TensorFileSink", "io") {}
TensorFileSink::~TensorFileSink() {}

Configuration TensorFileSink::default_configuration() const {
    Configuration cfg;
    cfg["outname"] = m_outname;
    cfg["compress"] = m_compress;
    cfg["level"] = m_level;
    return cfg;
}

void TensorFileSink::configure(const Configuration& cfg) {
    const auto outname = get<std::string>(cfg, "outname", m_outname);
    if (outname.empty()) raise<ValueError>("TensorFileSink: empty 'outname'");
    const bool compress = get<bool>(cfg, "compress", m_compress);
    const int level = get<int>(cfg, "level", m_level);
    // Both bounds are allowed. The check comes before m_writer is touched, so a refused level
    // leaves the previous file and settings in use.
    if (level < TensorFile::min_level || level > TensorFile::max_level) {
        raise<ValueError>("TensorFileSink: 'level' %d is not in [%d, %d]", level,
                          TensorFile::min_level, TensorFile::max_level);
    }
    // A refused target leaves the open file as it is.
    Output::check_target(outname);
    // The sets already appended are written, never dropped; a file still without sets
    // is dropped, so that configuring twice leaves no empty file behind.
    if (m_writer && m_writer->size() > 0) {
        m_writer->close();
        log->debug("reconfigured: wrote {} tensor sets to {}", m_count, m_outname);
    }
    // If opening the new file throws, m_writer is left null and the next call raises instead of
    // appending to the old file. The settings are stored only after a successful open, which is
    // also why the message above names the old output.
    m_writer.reset();
    m_writer = std::make_unique<TensorFile::Writer>(outname, compress, level);
    m_outname = outname;
    m_compress = compress;
    m_level = level;
    m_count = 0;
    log->debug("writing tensor sets to {} ({})", m_outname,
               m_compress ? "deflated at level " + std::to_string(m_level) : "stored");
}

bool TensorFileSink::operator()(const ITensorSet::pointer& in) {
    if (!m_writer) {
        raise<RuntimeError>("TensorFileSink: no open file (not configured or stream ended)");
    }
    if (!in) {
        m_writer->close();
        m_writer.reset();
        log->debug("end of stream: wrote {} tensor sets to {}", m_count, m_outname);
        return true;
    }
    m_writer->append(in);
    ++m_count;
    log->debug("call={} ident={} tensors={}", m_count, in->ident(),
               in->tensors() ? in->tensors()->size() : 0);
    return true;
}
