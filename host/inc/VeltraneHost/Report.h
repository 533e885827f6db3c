#pragma once

#include "VeltraneHost/Engine.h"
#include "VeltraneHost/Job.h"

#include <string>

namespace Veltrane::Host {

    /// The table of a run: each node's calls, total and mean time and share of the wall time,
    /// the node that bounds the throughput (the most busy one), the wall time and peak memory.
    std::string summary_table(const Job& job, const RunReport& report);

    /// One JSON record of a job: its evaluated configuration, plug-ins and their paths, threads,
    /// per-node figures, exit status and first error (null when it did not fail). A job that
    /// did not run (problems) has no report: pass null, and its problems are recorded.
    Configuration summary_json(const Job& job, const RunReport* report);

    /// The graph in Graphviz dot form: nodes labelled "type:name", edges by port and data type;
    /// with a report, each node also carries its calls and share of the time, shaded by it.
    std::string dot(const Job& job, const RunReport* report = nullptr);

} // namespace Veltrane::Host
