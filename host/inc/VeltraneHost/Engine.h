#pragma once

#include "VeltraneHost/Job.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Veltrane::Host {

    /// How a job runs.
    struct RunOptions {
        /// Worker threads; 0 takes the job's "threads", and 0 there means every core.
        int threads{0};
        /// Data a source may have in flight before the sinks that end its stream take them;
        /// 0 means twice the threads.
        size_t max_in_flight{0};
        /// A node busy on one call longer than this gets a warning, once.
        double stall_seconds{300};
        /// One line per second with what each source emitted, once the job ran a second.
        bool progress{false};
    };

    /// What one node did.
    struct NodeStats {
        uint64_t calls{0};
        double total_seconds{0};
        double max_seconds{0};
        /// Values the node emitted (for a source: its data, not counting the end of stream).
        uint64_t emitted{0};
        bool saw_end{false};
    };

    /// What a run did: per-node figures in the order of Job::nodes, and the outcome.
    struct RunReport {
        std::vector<NodeStats> nodes;
        int threads{0};
        size_t max_in_flight{0};
        double wall_seconds{0};
        /// Peak resident memory of the process, bytes.
        uint64_t peak_memory{0};
        /// 0, 1 for an error, 128 + the signal for a stop by signal.
        int status{0};
        /// The first error, one line naming the node and the datum, or empty.
        std::string error;
    };

    /// Ask the running job to stop its sources and drain (async-signal-safe). The run then
    /// reports 128 + signal.
    void request_stop(int signal) noexcept;
    /// The signal given to request_stop(), or 0.
    int stop_requested() noexcept;

    /// Run a job that resolved without problems on oneTBB's flow graph: every node is called
    /// from one thread at a time and receives its inputs in the order its producers made them,
    /// whatever the threads. Returns when every sink saw the end of stream, or after the first
    /// error, which cancels the graph.
    RunReport run(const Job& job, const RunOptions& opts = {});

} // namespace Veltrane::Host
