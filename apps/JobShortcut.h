#pragma once
// Commands that are shortcuts of jobs: they build a job's configuration and run it through
// the host, as `veltrane-aux run` does.

#include "VeltraneHost/Engine.h"
#include "VeltraneHost/Job.h"
#include "VeltraneUtil/Configuration.h"

#include <memory>
#include <string>

namespace Veltrane::App {

    /// A job that ran to its end and what the run did.
    struct JobOutcome {
        Host::Job job;
        Host::RunReport report;

        /// The seconds a node spent in its calls; 0 for a node the job does not have.
        double seconds(const std::string& tn) const;

        /// The component "type:name" of the job as T, or null.
        template <typename T> std::shared_ptr<T> component(const std::string& tn) const {
            for (const auto& comp : job.components) {
                if (comp.tn() == tn) return std::dynamic_pointer_cast<T>(comp.object);
            }
            return nullptr;
        }
    };

    /// First SIGINT or SIGTERM: the running job stops its sources and drains; a second one
    /// ends the process at once, leaving no temporary file behind.
    void install_job_signals();

    /// Resolve and run a job that a command built. A job with problems is a usage error (its
    /// problems on standard error, exit status 2); a run that fails leaves no partial output,
    /// reports its first error and ends the command with the run's status. Returns only when
    /// the job ran to its end. The job is not drained on a signal: the program's own handlers
    /// (Output::install_signal_cleanup()) end it, leaving every output as it was.
    JobOutcome run_job(const Configuration& cfg, const std::string& name,
                       const Host::RunOptions& ropts);

} // namespace Veltrane::App
