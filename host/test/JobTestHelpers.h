/*
 * Builds a job from small pieces of JSON text, resolves it, and reads back what a run left behind.
 * edge() yields one graph entry, toy_job() wraps the two arrays and resolves them, and toy_sink()
 * later finds the sink by name. The lookup goes through the factory, not the job, so runs in one
 * process need distinct node names.
 */
#pragma once
// Jobs of toy nodes for the host's tests, written as JSON text.

#include "ToyNodes.h"
#include "VeltraneHost/Engine.h"
#include "VeltraneHost/Job.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/Persist.h"

#include <gtest/gtest.h>

#include <string>

namespace Veltrane::HostTest {

    inline Configuration json_of(const std::string& text) {
        Configuration cfg;
        std::string errs;
        // The failure is only recorded, since a fatal assertion cannot return a value; the caller
        // goes on with whatever cfg holds.
        if (!Persist::parse_json(text, cfg, errs)) ADD_FAILURE() << errs << "\n" << text;
        return cfg;
    }

    /// A job of the toy plug-in: the configs and graph given as JSON array texts.
    inline Host::Job toy_job(const std::string& configs, const std::string& graph) {
        return Host::resolve(json_of("{\"plugins\": [\"VeltraneHostTest\"], \"configs\": " +
                                     configs + ", \"graph\": " + graph + "}"),
                             "job.jsonnet");
    }

    inline std::string edge(const std::string& tail, const std::string& head, int tport = 0,
                            int hport = 0) {
        return "{\"tail\": {\"node\": \"" + tail + "\", \"port\": " + std::to_string(tport) +
               "}, \"head\": {\"node\": \"" + head + "\", \"port\": " + std::to_string(hport) +
               "}}";
    }

    inline const ToySink& toy_sink(const std::string& name) {
        auto sink = Factory::find<ITensorSetSink>("ToySink", name);
        // The cast to a reference throws std::bad_cast if the node is of another class.
        return dynamic_cast<const ToySink&>(*sink);
    }

    inline std::string all_problems(const Host::Job& job) {
        std::string ret;
        for (const auto& one : job.problems)
            ret += one + "\n";
        return ret;
    }

} // namespace Veltrane::HostTest
