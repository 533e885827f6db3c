#pragma once
// A benchmark reporter that prints as the console reporter does and keeps, for the ratios a
// benchmark program prints at the end, the best time per iteration of each benchmark.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace Veltrane::TestSupport {

    class BestTimes : public benchmark::ConsoleReporter {
      public:
        BestTimes() : ConsoleReporter(::isatty(::fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

        void ReportRuns(const std::vector<Run>& runs) override {
            for (const auto& run : runs) {
                if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
                const double ns = run.real_accumulated_time * 1e9 / double(run.iterations);
                auto [it, fresh] = best.emplace(key(run), ns);
                if (!fresh) it->second = std::min(it->second, ns);
            }
            ConsoleReporter::ReportRuns(runs);
        }

        /// The best nanoseconds per iteration of a benchmark, or 0 when it did not run.
        double get(const std::string& name) const {
            auto it = best.find(name);
            return it == best.end() ? 0.0 : it->second;
        }

        /// By benchmark: its name and arguments ("Fill/1000000/0"), whatever its repetitions
        /// and timing options; real (or manual) time over all repetitions.
        std::map<std::string, double> best;

      private:
        static std::string key(const Run& run) {
            const auto& name = run.run_name;
            return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
        }
    };

} // namespace Veltrane::TestSupport
