// The noise round trip of `veltrane-aux noise` (defaults: 2560 channels x 6000 ticks, one
// thread) against the same stages written by hand on FFTW: per-channel normal draws
// scaled by the sigmas into half spectra, one batched real inverse, the frame copied to a
// tensor and back, one batched real forward and the mean amplitudes turned into sigmas.
// Both run as whole processes, in turn; the benchmark's time is ours, counter "ref_s" the
// hand-written job's, "ratio" ours/hand. Goal: 1.2 or less. With --threads N ours runs
// with N threads and the ratio is against our own one-thread run (goals: 3x the speed at 4
// threads, 4x at 6; as whole processes they include start, exit and first touches of fresh
// memory, which no thread shares: bench_host measures the same job in process). In process:
// the collection of a frame of noise waves by NoiseTools::Collector against the same written
// plainly on FFTW (goal: 1.0 or less), and the plain program's threaded stages.
#include "VeltraneAux/NoiseTools.h"
#include "VeltraneAux/Testing.h"
#include "VeltraneUtil/FastRandom.h"
#include "VeltraneUtil/PluginManager.h"

#include "RunCommand.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

    constexpr int k_nchan = 2560, k_ntick = 6000;
    constexpr double k_tick_ns = 500.0;
    constexpr uint64_t k_seed = 12345;

    using complex_t = std::complex<float>;

    // The same built-in spectrum as the command's.
    float sigma_at(int k) {
        const double freq = k * 1e3 / (k_ntick * k_tick_ns), f0 = 0.08;
        return (float)(1.0 + 4.0 * (freq / f0) * std::exp(1.0 - freq / f0));
    }

    // The hand-written job; returns the median relative deviation of the estimate.
    double hand_job() {
        const int n = k_ntick, nhalf = n / 2, nspec = nhalf + 1, mode = nhalf + 1;
        const size_t nreal = (size_t)k_nchan * n, ncomplex = (size_t)k_nchan * nspec;
        std::vector<float> sig(nspec);
        for (int k = 0; k < nspec; ++k)
            sig[k] = sigma_at(k);
        auto* spec = static_cast<complex_t*>(fftwf_malloc(sizeof(complex_t) * ncomplex));
        auto* frame = static_cast<float*>(fftwf_malloc(sizeof(float) * nreal));
        std::vector<float> draw(2 * mode + 1);
        for (int ch = 0; ch < k_nchan; ++ch) {
            Veltrane::FastRandom rng(k_seed, ch);
            rng.normal(draw.data(), draw.size());
            complex_t* one = spec + (size_t)ch * nspec;
            for (int k = 0; k < nspec; ++k)
                one[k] = {sig[k] * draw[k], sig[k] * draw[nhalf + k]};
            one[0] = {std::abs(one[0]), 0};
            one[nhalf] = {std::abs(one[nhalf]), 0};
        }
        fftwf_plan inv =
            fftwf_plan_many_dft_c2r(1, &n, k_nchan, reinterpret_cast<fftwf_complex*>(spec), nullptr,
                                    1, nspec, frame, nullptr, 1, n, FFTW_ESTIMATE);
        fftwf_execute(inv);
        for (size_t ind = 0; ind < nreal; ++ind)
            frame[ind] /= (float)n;
        // To a tensor and back.
        std::vector<float> tensor(frame, frame + nreal);
        fftwf_free(frame);
        auto* back = static_cast<float*>(fftwf_malloc(sizeof(float) * nreal));
        std::memcpy(back, tensor.data(), sizeof(float) * nreal);
        std::vector<float>().swap(tensor);
        fftwf_plan fwd = fftwf_plan_many_dft_r2c(1, &n, k_nchan, back, nullptr, 1, n,
                                                 reinterpret_cast<fftwf_complex*>(spec), nullptr, 1,
                                                 nspec, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
        fftwf_execute(fwd);
        std::vector<double> sum(nspec, 0);
        for (int ch = 0; ch < k_nchan; ++ch) {
            const complex_t* one = spec + (size_t)ch * nspec;
            for (int k = 0; k < nspec; ++k)
                sum[k] += std::sqrt((double)std::norm(one[k]));
        }
        std::vector<double> devs(nspec);
        const double norm = std::sqrt(2.0 / 3.14159265) / k_nchan;
        for (int k = 0; k < nspec; ++k)
            devs[k] = std::abs((float)(sum[k] * norm) - sig[k]) / sig[k];
        std::nth_element(devs.begin(), devs.begin() + nspec / 2, devs.end());
        fftwf_destroy_plan(inv);
        fftwf_destroy_plan(fwd);
        fftwf_free(back);
        fftwf_free(spec);
        return devs[nspec / 2];
    }

    // Wall seconds of a process with its output thrown away.
    double run_process(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::string self_exe() {
        char exe[4096];
        const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (len <= 0) return "";
        exe[len] = 0;
        return exe;
    }

    std::map<std::string, double>& ratios() {
        static std::map<std::string, double> all;
        return all;
    }

    // The ratio of the means; counter "ratio_best" that of the best times, the least
    // disturbed by other work on the machine and by the kernel's cost of fresh pages, which
    // varies from run to run on some machines.
    void side_by_side(benchmark::State& state, const std::string& name,
                      const std::vector<std::string>& ours, const std::vector<std::string>& ref) {
        double tours = 0, tref = 0, bours = 1e30, bref = 1e30;
        run_process(ours);
        run_process(ref);
        for (auto _ : state) {
            const double a = run_process(ours), b = run_process(ref);
            if (a < 0 || b < 0) {
                state.SkipWithError("a job failed");
                return;
            }
            tours += a;
            tref += b;
            bours = std::min(bours, a);
            bref = std::min(bref, b);
            state.SetIterationTime(a);
        }
        const double iters = (double)state.iterations();
        state.counters["ref_s"] = tref / iters;
        state.counters["ratio"] = tours / tref;
        state.counters["ratio_best"] = bours / bref;
        ratios()[name] = tours / tref;
    }

    void BM_noise_job_vs_hand(benchmark::State& state) {
        side_by_side(state, "noise job / hand-written FFTW job", {VELTRANE_APP, "noise"},
                     {self_exe(), "--hand-job"});
    }

    // Seconds of the threaded stages (generate and collect) in a --json report, and of the
    // whole process in wall.
    double threaded_seconds(const std::string& args, double& wall) {
        const std::string cmd = std::string(VELTRANE_APP) + " " + args + " --json";
        const auto start = std::chrono::steady_clock::now();
        const auto res = Veltrane::TestSupport::run_command(cmd);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (res.status != 0) return -1;
        const std::string& text = res.out;
        double total = 0;
        for (const char* stage : {"\"generate\"", "\"collect\""}) {
            const auto at = text.find(stage);
            if (at == std::string::npos) return -1;
            // {"seconds" : x, "stage" : "name"}: the number before the name.
            const auto key = text.rfind("\"seconds\"", at);
            const auto colon = text.find(':', key);
            if (key == std::string::npos || colon == std::string::npos) return -1;
            total += std::atof(text.c_str() + colon + 1);
        }
        return total;
    }

    // Threads: ours with N threads against ours with one, whole processes and the
    // threaded stages alone ("stage_ratio"); goals as printed at the end. "bound": the
    // whole process's ratio were the threaded stages to run N times as fast and the rest
    // (start, the tensor conversions, exit) as it does, from the best one-thread run.
    void BM_noise_threads(benchmark::State& state) {
        const int n = (int)state.range(0);
        const std::string nthreads = std::to_string(n);
        const std::string name = "noise job, " + nthreads + " threads / 1 thread";
        side_by_side(state, name, {VELTRANE_APP, "noise", "--threads", nthreads},
                     {VELTRANE_APP, "noise", "--threads", "1"});
        double many = 0, one = 0, best_wall = 1e30, best_stages = 0;
        for (int rep = 0; rep < 5; ++rep) {
            double wall_many = 0, wall_one = 0;
            const double a = threaded_seconds("noise --threads " + nthreads, wall_many);
            const double b = threaded_seconds("noise --threads 1", wall_one);
            if (a < 0 || b < 0) {
                state.SkipWithError("a job failed");
                return;
            }
            many += a;
            one += b;
            if (wall_one < best_wall) {
                best_wall = wall_one;
                best_stages = b;
            }
        }
        const double bound = (best_wall - best_stages + best_stages / n) / best_wall;
        state.counters["stage_ratio"] = many / one;
        state.counters["bound"] = bound;
        ratios()["noise stages, " + nthreads + " threads / 1 thread"] = many / one;
        ratios()["noise job bound, " + nthreads + " threads / 1 thread"] = bound;
    }

    // The waves of the default job, made once.
    const std::vector<std::vector<float>>& noise_waves() {
        static const std::vector<std::vector<float>> waves = [] {
            std::vector<std::vector<float>> out(k_nchan, std::vector<float>(k_ntick));
            for (int ch = 0; ch < k_nchan; ++ch) {
                Veltrane::FastRandom rng(k_seed, ch);
                rng.normal(out[ch].data(), k_ntick);
            }
            return out;
        }();
        return waves;
    }

    // The plain collection: one real-input plan, one spectrum buffer, the n/2 + 1 amplitudes
    // of every wave summed in double, then the sigmas.
    std::vector<float> plain_collect(fftwf_plan plan, complex_t* spec) {
        const int nspec = k_ntick / 2 + 1;
        std::vector<double> sum(nspec, 0);
        for (const auto& wave : noise_waves()) {
            fftwf_execute_dft_r2c(plan, const_cast<float*>(wave.data()),
                                  reinterpret_cast<fftwf_complex*>(spec));
            for (int k = 0; k < nspec; ++k)
                sum[k] += std::sqrt((double)std::norm(spec[k]));
        }
        std::vector<float> sig(nspec);
        const double norm = std::sqrt(2.0 / 3.14159265) / k_nchan;
        for (int k = 0; k < nspec; ++k)
            sig[k] = (float)(sum[k] * norm);
        return sig;
    }

    using clock_t_ = std::chrono::steady_clock;
    double since(clock_t_::time_point start) {
        return std::chrono::duration<double>(clock_t_::now() - start).count();
    }

    // Ours and the plain collection in turn; the ratio of their best times.
    void BM_collect_vs_plain(benchmark::State& state) {
        Veltrane::PluginManager::instance().add("VeltraneAux");
        auto dft = Veltrane::Testing::get_dft();
        const auto& waves = noise_waves();
        auto* spec = static_cast<complex_t*>(fftwf_malloc(sizeof(complex_t) * (k_ntick / 2 + 1)));
        int n = k_ntick;
        fftwf_plan plan =
            fftwf_plan_many_dft_r2c(1, &n, 1, const_cast<float*>(waves[0].data()), nullptr, 1, n,
                                    reinterpret_cast<fftwf_complex*>(spec), nullptr, 1, n / 2 + 1,
                                    FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
        auto ours = [&] {
            Veltrane::Aux::NoiseTools::Collector col(dft, k_ntick);
            for (const auto& wave : waves)
                col.add(wave);
            return col.sigmas();
        };
        double bours = 1e30, bref = 1e30, dev = 0;
        for (auto _ : state) {
            auto t0 = clock_t_::now();
            const auto mine = ours();
            const double a = since(t0);
            t0 = clock_t_::now();
            const auto theirs = plain_collect(plan, spec);
            const double b = since(t0);
            for (size_t k = 0; k < theirs.size(); ++k)
                dev = std::max(dev, (double)std::abs(mine[k] - theirs[k]) / theirs[k]);
            bours = std::min(bours, a);
            bref = std::min(bref, b);
            state.SetIterationTime(a);
        }
        fftwf_destroy_plan(plan);
        fftwf_free(spec);
        state.counters["best_ms"] = 1e3 * bours;
        state.counters["best_ref_ms"] = 1e3 * bref;
        state.counters["max_rel_dev"] = dev;
        state.counters["ratio"] = bours / bref;
        ratios()["collect / plain FFTW collection"] = bours / bref;
    }

    // The job's generation in process: GeneratorN waves of every channel from its own
    // random stream, drawn by N threads in chunks of 64 channels, each wave kept as a trace
    // keeps it. With fresh set the waves' memory goes back to the system after each round
    // (as it starts in a new process), so each round faults its pages in afresh; otherwise
    // the heap stays grown. The ratio is against one thread in the same run, in turn.
    double generate_round(const Veltrane::IDFT::pointer& dft, int nthreads, bool fresh) {
        const int nspec = k_ntick / 2 + 1;
        std::vector<float> sigmas(k_ntick);
        for (int k = 0; k < k_ntick; ++k)
            sigmas[k] = sigma_at(k < nspec ? k : k_ntick - k);
        std::vector<std::vector<float>> waves(k_nchan);
        std::atomic<int> next{0};
        auto work = [&] {
            Veltrane::FastRandom rng;
            Veltrane::Aux::NoiseTools::GeneratorN gen(dft, [&](size_t count) {
                std::vector<float> out(count);
                rng.normal(out.data(), count);
                return out;
            });
            for (int first; (first = next.fetch_add(64)) < k_nchan;) {
                for (int ch = first; ch < std::min(k_nchan, first + 64); ++ch) {
                    rng = Veltrane::FastRandom(k_seed, ch);
                    waves[ch] = gen.wave(sigmas);
                }
            }
        };
        const auto start = clock_t_::now();
        std::vector<std::thread> pool;
        for (int ind = 1; ind < nthreads; ++ind)
            pool.emplace_back(work);
        work();
        for (auto& th : pool)
            th.join();
        const double secs = since(start);
        benchmark::DoNotOptimize(waves[k_nchan - 1][1]);
        waves.clear();
        waves.shrink_to_fit();
        if (fresh) malloc_trim(0);
        return secs;
    }

    /// Rounds on N threads and on one, in turn after one warm-up each: the best of each as
    /// counters, the ratio of the bests under the given name. round(threads) gives seconds.
    template <typename Round>
    void best_threads_against_one(benchmark::State& state, int nthreads, const std::string& name,
                                  Round&& round) {
        round(nthreads);
        round(1);
        double many = 1e30, one = 1e30;
        for (auto _ : state) {
            const double a = round(nthreads), b = round(1);
            many = std::min(many, a);
            one = std::min(one, b);
            state.SetIterationTime(a);
        }
        state.counters["best_ms"] = 1e3 * many;
        state.counters["best_1_ms"] = 1e3 * one;
        state.counters["speedup"] = one / many;
        ratios()[name + std::to_string(nthreads) + " threads / 1 thread"] = many / one;
    }

    void BM_generate_threads(benchmark::State& state) {
        Veltrane::PluginManager::instance().add("VeltraneAux");
        auto dft = Veltrane::Testing::get_dft();
        const int nthreads = (int)state.range(0);
        const bool fresh = state.range(1) != 0;
        if (fresh) mallopt(M_MMAP_THRESHOLD, 1 << 20); // the default's dynamic growth off
        best_threads_against_one(state, nthreads,
                                 "generate" + std::string(fresh ? " fresh pages, " : ", "),
                                 [&](int threads) { return generate_round(dft, threads, fresh); });
    }

    // The plain FFTW program's generate and collect stages on N threads: channels in chunks
    // of 64 drawn from their own streams into one fresh frame (its pages first touched by
    // the threads that fill them), then each chunk's amplitudes summed and the chunk sums
    // added in order. What the machine gives a program with no library around it.
    template <typename Fn> void plain_parallel(int nthreads, Fn&& fn) {
        std::atomic<int> next{0};
        auto work = [&] {
            for (int first; (first = next.fetch_add(64)) < k_nchan;)
                fn(first, std::min(k_nchan, first + 64));
        };
        std::vector<std::thread> pool;
        for (int ind = 1; ind < nthreads; ++ind)
            pool.emplace_back(work);
        work();
        for (auto& th : pool)
            th.join();
    }

    double plain_round(int nthreads) {
        const int n = k_ntick, nhalf = n / 2, nspec = nhalf + 1, mode = nhalf + 1;
        std::vector<float> sig(nspec);
        for (int k = 0; k < nspec; ++k)
            sig[k] = sigma_at(k);
        static fftwf_plan inv = nullptr, fwd = nullptr;
        auto* spec = static_cast<complex_t*>(fftwf_malloc(sizeof(complex_t) * nspec));
        auto* probe = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
        if (!inv) {
            auto* cspec = reinterpret_cast<fftwf_complex*>(spec);
            inv = fftwf_plan_dft_c2r_1d(n, cspec, probe, FFTW_ESTIMATE);
            fwd = fftwf_plan_dft_r2c_1d(n, probe, cspec, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
        }
        fftwf_free(spec);
        fftwf_free(probe);
        const auto start = clock_t_::now();
        const size_t nreal = (size_t)k_nchan * n;
        auto* frame = static_cast<float*>(fftwf_malloc(sizeof(float) * nreal));
        plain_parallel(nthreads, [&](int begin, int end) {
            std::vector<float> draw(2 * mode + 1);
            std::vector<complex_t> half(nspec);
            for (int ch = begin; ch < end; ++ch) {
                Veltrane::FastRandom rng(k_seed, ch);
                rng.normal(draw.data(), draw.size());
                for (int k = 0; k < nspec; ++k)
                    half[k] = {sig[k] * draw[k], sig[k] * draw[nhalf + k]};
                half[0] = {std::abs(half[0]), 0};
                half[nhalf] = {std::abs(half[nhalf]), 0};
                float* wave = frame + (size_t)ch * n;
                fftwf_execute_dft_c2r(inv, reinterpret_cast<fftwf_complex*>(half.data()), wave);
                for (int ind = 0; ind < n; ++ind)
                    wave[ind] /= (float)n;
            }
        });
        std::vector<std::vector<double>> sums(k_nchan / 64 + 1);
        plain_parallel(nthreads, [&](int begin, int end) {
            std::vector<complex_t> half(nspec);
            auto& sum = sums[begin / 64];
            sum.assign(nspec, 0);
            for (int ch = begin; ch < end; ++ch) {
                fftwf_execute_dft_r2c(fwd, frame + (size_t)ch * n,
                                      reinterpret_cast<fftwf_complex*>(half.data()));
                for (int k = 0; k < nspec; ++k)
                    sum[k] += std::sqrt((double)std::norm(half[k]));
            }
        });
        std::vector<double> all(nspec, 0);
        for (const auto& sum : sums)
            for (size_t k = 0; k < sum.size(); ++k)
                all[k] += sum[k];
        const double secs = since(start);
        benchmark::DoNotOptimize(all[1]);
        fftwf_free(frame);
        return secs;
    }

    // The plain program's stages on N threads against one, in turn; counter "plain_speedup".
    void BM_plain_threads(benchmark::State& state) {
        const int nthreads = (int)state.range(0);
        best_threads_against_one(state, nthreads, "plain FFTW stages, ", plain_round);
    }

} // namespace

BENCHMARK(BM_plain_threads)
    ->Arg(4)
    ->Arg(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK(BM_generate_threads)
    ->ArgsProduct({{4, 6}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK(BM_collect_vs_plain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_noise_job_vs_hand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_noise_threads)
    ->Arg(2)
    ->Arg(4)
    ->Arg(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--hand-job") {
        std::printf("median relative deviation %.4f\n", hand_job());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fprintf(stderr, "\nratio (goal):\n");
    for (const auto& [name, ratio] : ratios()) {
        const auto pos = name.find(" threads"), comma = name.find(", ");
        double goal = name.find("collect") != std::string::npos ? 1.0 : 1.2;
        if (pos != std::string::npos) {
            const int nthreads = std::stoi(name.substr(comma + 2, pos - comma - 2));
            const double speedup = nthreads == 4 ? 3.0 : nthreads == 6 ? 4.0 : 0.7 * nthreads;
            goal = 1.0 / speedup;
        }
        std::fprintf(stderr, "  %-45s %6.3f  (%.3f) %s\n", name.c_str(), ratio, goal,
                     ratio <= goal ? "ok" : "OVER");
    }
    return 0;
}
