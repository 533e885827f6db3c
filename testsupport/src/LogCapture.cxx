/*
 * Feeds log messages into the member stream from construction until the destructor removes the
 * sink again.
 */
#include "LogCapture.h"

#include <spdlog/sinks/ostream_sink.h>

namespace Veltrane::TestSupport {

    LogCapture::LogCapture() : m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_out)) {
        Log::add_output(m_sink);
    }

    LogCapture::~LogCapture() { Log::remove_output(m_sink); }

} // namespace Veltrane::TestSupport
