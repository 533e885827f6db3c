// Random: the random-number service, IRandom over a standard generator.
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IRandom.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/NamedFactory.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace Veltrane::Gen {

    /// Draws from the "default" generator (the standard library's default engine) or the
    /// "twister" (32-bit Mersenne twister), seeded from the "seeds" list. Not thread-safe.
    class Random : public IRandom, public IConfigurable {
      public:
        // Member initializers have run by now, so an instance that is never configured draws the
        // same sequence as one given the default configuration.
        Random() { seed(); }

        Configuration default_configuration() const override {
            Configuration cfg;
            cfg["generator"] = "default";
            cfg["seeds"] = Json::arrayValue;
            // These values must stay equal to the fallback in configure() and to the initializer
            // of m_seeds, or the three ways of getting the defaults would give different
            // sequences.
            for (int one : {0, 1, 2, 3, 4})
                cfg["seeds"].append(one);
            return cfg;
        }

        void configure(const Configuration& cfg) override {
            const std::string gen = get<std::string>(cfg, "generator", "default");
            if (gen != "default" && gen != "twister") {
                raise<ValueError>("Random: unknown \"generator\" \"%s\" (\"default\" or "
                                  "\"twister\")",
                                  gen);
            }
            const Configuration jseeds = branch(cfg, "seeds");
            std::vector<std::uint32_t> seeds;
            // Absent or null "seeds" selects the default list. An empty list is still an array, so
            // it is accepted and seeds the engine from an empty sequence, which is repeatable too.
            if (!jseeds.isNull()) {
                if (!jseeds.isArray()) {
                    raise<ValueError>("Random: \"seeds\" must be a list of integers");
                }
                for (const auto& one : jseeds) {
                    if (!one.isInt64() && !one.isUInt64()) {
                        raise<ValueError>("Random: \"seeds\" must be a list of integers, got %s",
                                          dump_json(one));
                    }
                    seeds.push_back(static_cast<std::uint32_t>(one.asLargestUInt()));
                }
            }
            else {
                seeds = {0, 1, 2, 3, 4};
            }
            // Members change only after the checks above, so a refused value leaves the previous
            // setup in force. Both must be set before seed(), which reads them; configuring again
            // with the same values restarts the same sequence.
            m_twister = gen == "twister";
            m_seeds = seeds;
            seed();
        }

        int binomial(int max, double prob) override {
            // The negated form also refuses NaN, for which every comparison is false.
            if (max < 0 || !(prob >= 0.0 && prob <= 1.0)) {
                raise<ValueError>("Random: binomial needs max >= 0 and prob in [0, 1], got %d "
                                  "and %g",
                                  max, prob);
            }
            return draw(std::binomial_distribution<int>(max, prob));
        }
        int poisson(double mean) override {
            if (!(mean >= 0.0) || !std::isfinite(mean)) {
                raise<ValueError>("Random: poisson needs a finite mean >= 0, got %g", mean);
            }
            // The standard distribution requires a mean above zero, so zero is answered here,
            // without advancing the engine.
            if (mean == 0.0) return 0;
            return draw(std::poisson_distribution<int>(mean));
        }
        double normal(double mean, double sigma) override {
            if (!(sigma >= 0.0) || !std::isfinite(sigma) || !std::isfinite(mean)) {
                raise<ValueError>("Random: normal needs a finite mean and sigma >= 0, got %g "
                                  "and %g",
                                  mean, sigma);
            }
            // A zero width is outside what the standard distribution accepts; the result is
            // exactly the mean and no random number is consumed.
            if (sigma == 0.0) return mean;
            return draw(std::normal_distribution<double>(mean, sigma));
        }
        double uniform(double begin, double end) override {
            // Testing the difference catches infinite or NaN bounds and also a span too wide for a
            // double: -1e308 to 1e308 overflows to infinity and is refused.
            if (!(begin <= end) || !std::isfinite(end - begin)) {
                raise<ValueError>("Random: uniform needs finite begin <= end, got %g and %g", begin,
                                  end);
            }
            if (begin == end) return begin;
            return draw(std::uniform_real_distribution<double>(begin, end));
        }
        double exponential(double mean) override {
            if (!(mean > 0.0) || !std::isfinite(mean)) {
                raise<ValueError>("Random: exponential needs a finite mean > 0, got %g", mean);
            }
            // The standard distribution takes a rate, the inverse of the mean: a mean of 4 becomes
            // 0.25.
            return draw(std::exponential_distribution<double>(1.0 / mean));
        }
        int range(int first, int last) override {
            if (first > last) {
                raise<ValueError>("Random: range needs first <= last, got %d and %d", first, last);
            }
            // Both ends are included, so range(1, 6) can return six values, and equal ends are
            // valid.
            return draw(std::uniform_int_distribution<int>(first, last));
        }

      private:
        // Only the selected engine is seeded. The other may hold an old state, but configure() is
        // the one place that switches engines and it seeds right after.
        void seed() {
            std::seed_seq seq(m_seeds.begin(), m_seeds.end());
            if (m_twister) {
                m_mt.seed(seq);
            }
            else {
                m_def.seed(seq);
            }
        }

        // The distribution is built anew for each call, so nothing it caches carries over: a
        // result depends only on the arguments and the engine's state. Every call advances the
        // shared engine, so the order of calls affects later values.
        template <typename Dist> typename Dist::result_type draw(Dist dist) {
            return m_twister ? dist(m_mt) : dist(m_def);
        }

        bool m_twister{false};
        std::vector<std::uint32_t> m_seeds{0, 1, 2, 3, 4};
        // The standard leaves the choice of this engine to the library, so the same seeds can give
        // other numbers on another platform.
        std::default_random_engine m_def;
        std::mt19937 m_mt;
    };

} // namespace Veltrane::Gen

VELTRANE_FACTORY(Random, Veltrane::Gen::Random, Veltrane::IRandom, Veltrane::IConfigurable)
