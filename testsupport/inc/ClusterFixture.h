#pragma once
// Toy clusters on the toy detectors for tests and benchmarks: the builder of the jobs'
// plug-in library, under the names the tests use.

#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneJobs/ToyClusters.h"

#include <string>

namespace Veltrane::Testing {

    using Jobs::make_toy_cluster;
    using Jobs::toy_cluster_options;
    using Jobs::ToyClusterOptions;

    /// The anode planes of a toy detector ("toy-small": one face; "toy-large": two faces with
    /// wrapped induction wires), loading the plug-ins they need.
    IAnodePlane::vector toy_anodes(const std::string& detector = "toy-small");

} // namespace Veltrane::Testing
