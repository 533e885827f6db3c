/*
 * Makes named spdlog loggers that share one set of outputs. A message goes from its logger to a
 * FormattingSink, which applies the logger's pattern, and from there as a finished line to the
 * fan-out sink of outputs(). Adding or removing an output therefore affects loggers that already
 * exist. Making a logger and setting the level take the same mutex, and both load the
 * environment's levels first.
 */
#include "VeltraneUtil/Logging.h"

#include "VeltraneUtil/Exceptions.h"

#include <spdlog/cfg/env.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/registry.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>

namespace Veltrane::Log {

    namespace {

        /// Where formatted lines end up: spdlog's fan-out sink, standard error to start
        /// with. Its sinks print the line they are given ("%v").
        std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs() {
            static const auto outs = [] {
                auto ret = std::make_shared<spdlog::sinks::dist_sink_mt>();
                auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
                err->set_pattern("%v");
                ret->add_sink(err);
                return ret;
            }();
            return outs;
        }

        // Formats with its logger's pattern and hands the finished line to the outputs.
        class FormattingSink : public spdlog::sinks::base_sink<std::mutex> {
          protected:
            void sink_it_(const spdlog::details::log_msg& msg) override {
                spdlog::memory_buf_t buf;
                formatter_->format(msg, buf);
                size_t len = buf.size();
                // The formatter ends the text with a line break and the outputs add their own, so
                // "text\n" is passed on as "text" to avoid blank lines.
                while (len > 0 && (buf.data()[len - 1] == '\n' || buf.data()[len - 1] == '\r')) {
                    --len;
                }
                // The copy keeps the level and time of the message. Its payload points into buf,
                // so an output that stores the line must copy the text before this call returns.
                spdlog::details::log_msg line(msg);
                line.payload = spdlog::string_view_t(buf.data(), len);
                outputs()->log(line);
            }
            void flush_() override { outputs()->flush(); }
        };

        std::mutex& make_mutex() {
            static std::mutex mtx;
            return mtx;
        }

        /// The levels of SPDLOG_LEVEL, once, before any logger is made.
        void load_env_levels() {
            static std::once_flag env_once;
            std::call_once(env_once, [] {
                // Statics are destroyed in reverse order, so outputs made before spdlog's registry
                // outlive it and the loggers it holds.
                outputs();
                spdlog::cfg::load_env_levels();
            });
        }

    } // namespace

    logptr_t logger(const std::string& name, bool share_sinks) {
        std::lock_guard<std::mutex> lock(make_mutex());
        load_env_levels();
        // A known name returns the logger as it was first made; share_sinks then has no effect.
        if (auto existing = spdlog::get(name)) {
            return existing;
        }
        static spdlog::sink_ptr shared = std::make_shared<FormattingSink>();
        // A pattern is set on the sink, so changing it on one logger changes it for the others on
        // the shared sink. A sink of its own keeps a logger's pattern apart.
        spdlog::sink_ptr sink = share_sinks ? shared : std::make_shared<FormattingSink>();
        auto lg = std::make_shared<spdlog::logger>(name, sink);
        // Gives the logger the registry's pattern and level and registers it, so that the lookup
        // above finds it next time.
        spdlog::initialize_logger(lg);
        return lg;
    }

    void set_level(const std::string& level) {
        auto lvl = spdlog::level::from_str(level);
        // from_str() returns off for names it does not know, so only the word itself shows that
        // off was meant.
        if (lvl == spdlog::level::off && level != "off") {
            raise<ValueError>("unknown log level \"%s\"", level);
        }
        std::lock_guard<std::mutex> lock(make_mutex());
        // Loaded now because it happens once: otherwise the next new logger would bring in the
        // environment's levels over the one set here.
        load_env_levels();
        // Every logger, made or still to be made, whatever the environment named.
        spdlog::details::registry::instance().set_levels({}, &lvl);
    }

    void add_output(spdlog::sink_ptr sink) {
        // Set up before it is added, since lines from other threads may arrive at once. The lowest
        // level leaves the filtering to the loggers.
        sink->set_pattern("%v");
        sink->set_level(spdlog::level::trace);
        outputs()->add_sink(std::move(sink));
    }

    void remove_output(const spdlog::sink_ptr& sink) { outputs()->remove_sink(sink); }

} // namespace Veltrane::Log
