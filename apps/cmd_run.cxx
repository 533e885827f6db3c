// veltrane-aux run: check a job configuration, then run its graph of components.
#include "Commands.h"
#include "JobShortcut.h"

#include "VeltraneHost/Engine.h"
#include "VeltraneHost/Job.h"
#include "VeltraneHost/Report.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Heap.h"
#include "VeltraneUtil/OutputFile.h"

#include <cstdlib>
#include <iostream>

#include <unistd.h>

using namespace Veltrane;

namespace {

    /// Room the heap keeps for blocks freed by one node and allocated by the next.
    constexpr uint64_t k_heap_pad = uint64_t(512) << 20;

    // Zero threads and zero max_in_flight stand for "not given" and leave the choice to the job or
    // the engine. Empty dot and summary paths mean that the file is not written.
    struct Options {
        std::string job;
        std::vector<std::string> ext_str, ext_code, jpath;
        int threads{0};
        size_t max_in_flight{0};
        std::string dot, summary;
        bool dry_run{false}, progress{false};
        double stall_seconds{300};
    };

    /// "name=value" pairs; a bare name takes the environment variable of that name.
    std::map<std::string, std::string> pairs(const std::vector<std::string>& args,
                                             const std::string& option) {
        // The first equals sign splits the argument, so "a=b=c" sets a to "b=c" and "a=" sets it
        // to an empty string. A name given twice keeps its last value.
        std::map<std::string, std::string> ret;
        for (const auto& arg : args) {
            const auto eq = arg.find('=');
            if (eq == 0) throw CLI::ValidationError(option, "no name in \"" + arg + "\"");
            if (eq != std::string::npos) {
                ret[arg.substr(0, eq)] = arg.substr(eq + 1);
                continue;
            }
            // getenv tells an unset variable from an empty one: the first is refused, the second
            // is passed on as an empty value.
            const char* env = std::getenv(arg.c_str());
            if (!env) {
                throw CLI::ValidationError(option, "\"" + arg +
                                                       "\" has no value and no environment "
                                                       "variable of that name");
            }
            ret[arg] = env;
        }
        return ret;
    }

    // The report is null when the job was refused; the graph and the summary are then written from
    // the checked job alone.
    void write_outputs(const Options& opts, const Host::Job& job, const Host::RunReport* report) {
        if (!opts.dot.empty()) Output::write_file(opts.dot, Host::dot(job, report));
        if (!opts.summary.empty())
            Output::write_file(opts.summary,
                               dump_json_pretty(Host::summary_json(job, report)) + "\n");
    }

    // Does all that can fail before the graph runs. Bad arguments leave as exceptions, while
    // faults found in the job's components and edges are collected in the returned Job, so that
    // run() can list them all at once.
    Host::Job check(const Options& opts) {
        Host::LoadOptions load;
        load.ext_str = pairs(opts.ext_str, "--ext-str");
        load.ext_code = pairs(opts.ext_code, "--ext-code");
        load.jpath = opts.jpath;
        // Tested before the job is loaded, so that a long run does not end with a graph or summary
        // that cannot be written.
        for (const auto& path : {opts.dot, opts.summary}) {
            if (path.empty()) continue;
            const std::string why = Output::why_not_target(path);
            if (!why.empty()) throw CLI::ValidationError("cannot write " + path + ": " + why);
        }
        Configuration cfg;
        try {
            // Only a ValueError counts as a usage error here. It is printed with the subcommand's
            // name and replaced by a bare exit status; other exceptions pass through to the
            // caller.
            cfg = Host::load_job(opts.job, load);
        }
        catch (const ValueError& err) {
            std::cerr << "veltrane-aux run: " << error_message(err) << std::endl;
            throw App::ExitStatus{App::k_exit_usage};
        }
        return Host::resolve(cfg, opts.job);
    }

    void run(const Options& opts) {
        // Nodes free data that the next ones allocate again: freed blocks are kept for them.
        Heap::keep_freed_blocks(k_heap_pad);
        const Host::Job job = check(opts);
        // Sinks open their temporary files when they are configured; a job that does not run
        // leaves none of them behind.
        if (!job.ok() || opts.dry_run) Output::remove_temporaries();
        // Each problem gets its own line, then a line with their number. The outputs are still
        // written before the exit status is thrown, so a caller who asked for a JSON record gets
        // one for a refused job too.
        if (!job.ok()) {
            for (const auto& one : job.problems)
                std::cerr << one << "\n";
            std::cerr << "veltrane-aux run: " << job.problems.size()
                      << (job.problems.size() == 1 ? " problem" : " problems") << " in " << opts.job
                      << "; nothing was run" << std::endl;
            write_outputs(opts, job, nullptr);
            throw App::ExitStatus{App::k_exit_usage};
        }
        // The resolved configuration is the only thing printed on standard output. The graph is
        // drawn without a report, since nothing ran.
        if (opts.dry_run) {
            std::cout << dump_json_pretty(job.resolved()) << std::endl;
            if (!opts.dot.empty()) Output::write_file(opts.dot, Host::dot(job));
            return;
        }
        Host::RunOptions ropts;
        ropts.threads = opts.threads;
        ropts.max_in_flight = opts.max_in_flight;
        ropts.stall_seconds = opts.stall_seconds;
        ropts.progress = opts.progress || ::isatty(STDERR_FILENO);
        // Installed only now that the job is about to run, so an interrupt while the job is being
        // checked does not go through the job's handling.
        App::install_job_signals();
        const Host::RunReport report = Host::run(job, ropts);
        std::cerr << Host::summary_table(job, report);
        // An error message takes precedence over a signal. A status above 128 is 128 plus the
        // signal number, so 130 is reported as signal 2.
        if (!report.error.empty())
            std::cerr << "veltrane-aux run: error: " << report.error << "\n";
        else if (report.status > 128)
            std::cerr << "veltrane-aux run: stopped by signal " << report.status - 128
                      << "; the data in flight were drained to the sinks\n";
        // Sinks that did not see their end of stream leave no partial file behind.
        if (report.status == 1) Output::remove_temporaries();
        // Written whatever the outcome, and before the status is thrown below, so that a failed or
        // interrupted run still leaves its record.
        write_outputs(opts, job, &report);
        // The status becomes the program's exit status by way of an exception; a run that went
        // well simply returns.
        if (report.status != 0) throw App::ExitStatus{report.status};
    }

    App::Register reg([](CLI::App& app) {
        // Shared with the callback because the options are bound by reference and filled after
        // this function has returned.
        auto opts = std::make_shared<Options>();
        auto* sub = app.add_subcommand(
            "run", "Check a job (Jsonnet or JSON: plug-ins, components, edges) and run its graph");
        sub->add_option("job", opts->job, "Job configuration file")->required();
        // A vector option would by default take all the words that follow it, the job file
        // included. With expected(1) each use takes one word, and TakeAll collects the words of
        // repeated uses.
        sub->add_option("-V,--ext-str", opts->ext_str,
                        "Variable: name=value (a string; an external variable, and an argument of "
                        "a job that is a function)")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        sub->add_option("--ext-code", opts->ext_code, "Variable: name=Jsonnet code (likewise)")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        sub->add_option("-J,--jpath", opts->jpath,
                        "Directory searched for imports (before VELTRANE_PATH)")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        sub->add_option("--threads", opts->threads,
                        "Worker threads (default: the job's, or all cores)")
            ->check(CLI::Range(0, 4096));
        // The range starts at 1, so the initial 0 in Options can only mean that the option was
        // left out.
        sub->add_option("--max-in-flight", opts->max_in_flight,
                        "Data a source may have in flight (default: 2 x threads)")
            ->check(CLI::Range(size_t(1), size_t(1) << 20));
        sub->add_option("--dot", opts->dot, "Write the graph in Graphviz dot form");
        sub->add_flag("--dry-run", opts->dry_run,
                      "Check the job and print its resolved configuration; run nothing");
        sub->add_option("--summary-json", opts->summary, "Write one JSON record of the job");
        sub->add_flag("--progress", opts->progress,
                      "Progress lines on standard error even when it is not a terminal");
        sub->add_option("--stall-seconds", opts->stall_seconds,
                        "Warn of a node busy on one call for longer (default 300)")
            ->check(CLI::PositiveNumber);
        sub->callback([opts] { run(*opts); });
    });

} // namespace
