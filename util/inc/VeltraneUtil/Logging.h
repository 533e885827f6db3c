#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace Veltrane::Log {

    using logptr_t = std::shared_ptr<spdlog::logger>;

    /// The logger of the given name, made on first use. With share_sinks true the logger
    /// writes through the process-wide sink whose line pattern it shares with the other
    /// shared loggers; with false it gets a sink of its own so set_pattern() affects it alone.
    /// Either way the lines reach every output (standard error unless changed). Levels are
    /// taken from the environment variable SPDLOG_LEVEL, spdlog's usual way.
    logptr_t logger(const std::string& name, bool share_sinks = true);

    /// Set the level of every logger, those made and those still to be made, over the levels
    /// of SPDLOG_LEVEL: "trace", "debug", "info", "warn", "error", "critical" or "off"
    /// (spdlog's names, also "warning" and "err"). ValueError for another name.
    void set_level(const std::string& level);

    /// Add a sink that receives every formatted line (for example a test's ostream sink).
    void add_output(spdlog::sink_ptr sink);
    /// Remove a sink added by add_output().
    void remove_output(const spdlog::sink_ptr& sink);

} // namespace Veltrane::Log
