#include "VeltraneAux/ParallelRanges.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <mutex>

void Veltrane::Aux::parallel_ranges(size_t count, size_t grain, int nthreads,
                                    const std::function<void(size_t, size_t)>& fn) {
    grain = std::max<size_t>(grain, 1);
    const int arena_threads = tbb::this_task_arena::max_concurrency();
    if (nthreads <= 0) nthreads = arena_threads;
    if (nthreads == 1 || count <= grain) {
        for (size_t begin = 0; begin < count; begin += grain)
            fn(begin, std::min(count, begin + grain));
        return;
    }
    // Each range starts and ends under this lock, so that the handoffs are visible to race
    // detectors, which do not see into the task scheduler's own synchronisation. One for all
    // calls: made once, before any thread uses it.
    static std::mutex handoff;
    auto run = [&] {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(
                tbb::blocked_range<size_t>(0, count, grain),
                [&fn](const tbb::blocked_range<size_t>& range) {
                    { std::lock_guard<std::mutex> lock(handoff); }
                    fn(range.begin(), range.end());
                    { std::lock_guard<std::mutex> lock(handoff); }
                },
                tbb::simple_partitioner());
        });
    };
    { std::lock_guard<std::mutex> lock(handoff); }
    if (nthreads == arena_threads) {
        run();
    }
    else {
        tbb::task_arena arena(nthreads);
        arena.execute(run);
    }
    std::lock_guard<std::mutex> lock(handoff);
}
