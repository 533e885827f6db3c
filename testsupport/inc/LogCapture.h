/*
 * Gathers log output in a string stream that a test can read or search at any point in the
 * object's life.
 */
#pragma once

#include "VeltraneUtil/Logging.h"

#include <sstream>
#include <string>

namespace Veltrane::TestSupport {

    /// Collects every formatted log line while it lives.
    class LogCapture {
      public:
        LogCapture();
        ~LogCapture();
        LogCapture(const LogCapture&) = delete;
        LogCapture& operator=(const LogCapture&) = delete;

        std::string text() const { return m_out.str(); }
        bool contains(const std::string& part) const {
            // Searches everything captured so far, so a match may span lines.
            return text().find(part) != std::string::npos;
        }

      private:
        std::ostringstream m_out;
        // Declared after m_out, so this pointer is released before the stream is destroyed.
        spdlog::sink_ptr m_sink;
    };

} // namespace Veltrane::TestSupport

namespace Veltrane::Testing {
    using TestSupport::LogCapture;
} // namespace Veltrane::Testing
