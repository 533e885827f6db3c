#include "VeltraneUtil/Logging.h"

#include <spdlog/cfg/env.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace Veltrane::Log {

    namespace {

        // Where formatted lines end up.
        struct Outputs {
            std::mutex mutex;
            std::vector<spdlog::sink_ptr> sinks;

            Outputs() { add(std::make_shared<spdlog::sinks::stderr_sink_mt>()); }
            void add(spdlog::sink_ptr sink) {
                sink->set_pattern("%v");
                sink->set_level(spdlog::level::trace);
                std::lock_guard<std::mutex> lock(mutex);
                sinks.push_back(std::move(sink));
            }
            void remove(const spdlog::sink_ptr& sink) {
                std::lock_guard<std::mutex> lock(mutex);
                sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
            }
            void write(const spdlog::details::log_msg& line) {
                std::lock_guard<std::mutex> lock(mutex);
                for (auto& sink : sinks) {
                    if (sink->should_log(line.level)) sink->log(line);
                }
            }
            void flush() {
                std::lock_guard<std::mutex> lock(mutex);
                for (auto& sink : sinks)
                    sink->flush();
            }
        };

        Outputs& outputs() {
            static Outputs outs;
            return outs;
        }

        // Formats with its own pattern and hands the finished line to the outputs.
        class FormattingSink : public spdlog::sinks::base_sink<std::mutex> {
          protected:
            void sink_it_(const spdlog::details::log_msg& msg) override {
                spdlog::memory_buf_t buf;
                formatter_->format(msg, buf);
                size_t len = buf.size();
                while (len > 0 && (buf.data()[len - 1] == '\n' || buf.data()[len - 1] == '\r')) {
                    --len;
                }
                spdlog::details::log_msg line(msg);
                line.payload = spdlog::string_view_t(buf.data(), len);
                outputs().write(line);
            }
            void flush_() override { outputs().flush(); }
        };

        std::mutex& make_mutex() {
            static std::mutex mtx;
            return mtx;
        }

    } // namespace

    logptr_t logger(const std::string& name, bool share_sinks) {
        std::lock_guard<std::mutex> lock(make_mutex());
        static std::once_flag env_once;
        std::call_once(env_once, [] {
            outputs();
            spdlog::cfg::load_env_levels();
        });
        if (auto existing = spdlog::get(name)) {
            return existing;
        }
        static spdlog::sink_ptr shared = std::make_shared<FormattingSink>();
        spdlog::sink_ptr sink = share_sinks ? shared : std::make_shared<FormattingSink>();
        auto lg = std::make_shared<spdlog::logger>(name, sink);
        spdlog::initialize_logger(lg);
        return lg;
    }

    void add_output(spdlog::sink_ptr sink) { outputs().add(std::move(sink)); }
    void remove_output(const spdlog::sink_ptr& sink) { outputs().remove(sink); }

} // namespace Veltrane::Log
