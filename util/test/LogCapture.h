/*
 * Attaches an in-memory sink to the log outputs for one scope, so a test can search the lines
 * logged since construction.
 */
#pragma once

#include "VeltraneUtil/Logging.h"

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <string>

namespace Veltrane::Testing {

    /// Collects every formatted log line while it lives.
    class LogCapture {
      public:
        LogCapture() : m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_out)) {
            Log::add_output(m_sink);
        }
        ~LogCapture() { Log::remove_output(m_sink); }
        std::string text() const { return m_out.str(); }
        bool contains(const std::string& part) const {
            return text().find(part) != std::string::npos;
        }

      private:
        // Must be declared before m_sink: the sink holds a reference to this stream, and members
        // are built in declaration order.
        std::ostringstream m_out;
        spdlog::sink_ptr m_sink;
    };

} // namespace Veltrane::Testing
