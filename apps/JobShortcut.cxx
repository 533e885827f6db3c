/*
 * Runs a job that a command configured and turns a refused or failed one into an ExitStatus.
 * run_job() resolves the job, stops if resolving found problems, then runs it; both failure paths
 * remove temporary files before throwing. The signal handler counts arrivals in one atomic, so the
 * first asks the host to stop and a later one ends the process.
 */
#include "JobShortcut.h"

#include "Commands.h"

#include "VeltraneUtil/OutputFile.h"

#include <atomic>
#include <csignal>
#include <iostream>

#include <unistd.h>

using namespace Veltrane;

namespace {

    std::atomic<int> g_signals{0};

    extern "C" void on_signal(int sig) {
        if (g_signals.fetch_add(1) == 0) {
            Host::request_stop(sig);
            return;
        }
        Output::remove_temporaries();
        ::_exit(128 + sig);
    }

} // namespace

double App::JobOutcome::seconds(const std::string& tn) const {
    // Job and report nodes are matched by position, so both lists must keep the same order.
    for (size_t ind = 0; ind < job.nodes.size() && ind < report.nodes.size(); ++ind) {
        if (job.nodes[ind].tn == tn) return report.nodes[ind].total_seconds;
    }
    return 0;
}

void App::install_job_signals() {
    struct sigaction act {};
    act.sa_handler = on_signal;
    sigemptyset(&act.sa_mask);
    ::sigaction(SIGINT, &act, nullptr);
    ::sigaction(SIGTERM, &act, nullptr);
}

App::JobOutcome App::run_job(const Configuration& cfg, const std::string& name,
                             const Host::RunOptions& ropts) {
    JobOutcome ret{Host::resolve(cfg, name), {}};
    if (!ret.job.ok()) {
        Output::remove_temporaries();
        for (const auto& one : ret.job.problems)
            std::cerr << one << "\n";
        throw ExitStatus{k_exit_usage};
    }
    ret.report = Host::run(ret.job, ropts);
    if (ret.report.status == 0) return ret;
    // Error text wins over the signal message; without it, status 130 prints as signal 2.
    if (!ret.report.error.empty())
        std::cerr << "veltrane-aux: " << ret.report.error << "\n";
    else if (ret.report.status > 128)
        std::cerr << "veltrane-aux " << name << ": stopped by signal " << ret.report.status - 128
                  << "\n";
    Output::remove_temporaries();
    throw ExitStatus{ret.report.status};
}
