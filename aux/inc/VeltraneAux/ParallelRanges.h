#pragma once

#include <cstddef>
#include <functional>

namespace Veltrane::Aux {

    /// Run fn(begin, end) over [0, count) in ranges of at most grain items on nthreads
    /// threads, the calling one among them: the tasks of the calling task arena when nthreads
    /// is 0 or its concurrency (as in a job's run), else those of an arena of its own; one
    /// thread runs the ranges in order. A thread waiting here takes no other task of the arena
    /// (another node's call in a job). What the caller wrote before is seen by fn, and what fn
    /// wrote is seen by the caller after, race detectors included. The first exception is
    /// raised again once the running ranges are done; the others are not started.
    void parallel_ranges(size_t count, size_t grain, int nthreads,
                         const std::function<void(size_t, size_t)>& fn);

} // namespace Veltrane::Aux
