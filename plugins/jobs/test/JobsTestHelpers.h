#pragma once
// Helpers of the jobs plug-in's tests: components as a host makes them, toy clusters, frame
// comparison, scratch paths.

#include "TempFiles.h"
#include "TestHelpers.h"

#include "VeltraneAux/Testing.h"
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFrame.h"
#include "VeltraneJobs/ToyClusters.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"
#include "VeltraneUtil/String.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace JobsTest {

    using namespace Veltrane;

    /// Load the plug-ins a job of these components names, by name.
    inline void load_plugins() {
        for (const char* name : {"VeltraneAux", "VeltraneJobs"})
            PluginManager::instance().add(name);
    }

    /// The instance of a class through the registry, configured with its defaults overlaid
    /// by the JSON text changes; returned as the interface I.
    template <typename I>
    std::shared_ptr<I> configured(const std::string& type, const std::string& inst,
                                  const Configuration& changes) {
        load_plugins();
        auto cfgable = Factory::lookup<IConfigurable>(type, inst);
        cfgable->configure(update(cfgable->default_configuration(), changes));
        return Factory::find<I>(type, inst);
    }
    template <typename I>
    std::shared_ptr<I> configured(const std::string& type, const std::string& inst,
                                  const std::string& changes = "{}") {
        return configured<I>(type, inst, TestSupport::parse_json(changes));
    }
    template <typename I>
    std::shared_ptr<I> configured(const std::string& type, const std::string& inst,
                                  const char* changes) {
        return configured<I>(type, inst, std::string(changes));
    }

    using TestSupport::temp_path;
    inline std::string slurp(const std::string& path) { return TestSupport::file_text(path); }

    /// The anode of the toy detector as a job names it.
    inline std::string toy_anode() {
        static const std::string tn =
            String::format("AnodePlane:%d", Testing::anodes("toy-small").at(0)->ident());
        return tn;
    }

    /// Toy clusters of the given idents on the toy anode, of about 30 blobs (seed ident + 1).
    inline ICluster::vector toy_clusters(const std::vector<int>& idents) {
        const auto anode = Factory::find_tn<IAnodePlane>(toy_anode());
        ICluster::vector ret;
        for (int ident : idents) {
            auto opts = Jobs::toy_cluster_options(30, unsigned(ident) + 1);
            opts.ident = ident;
            ret.push_back(Jobs::make_toy_cluster(anode, opts));
        }
        return ret;
    }

    /// Same ident, time, tick, tags, tagged indices and traces (channel, tbin, samples).
    inline void expect_same_frame(const IFrame::pointer& got, const IFrame::pointer& want) {
        ASSERT_TRUE(got);
        ASSERT_TRUE(want);
        EXPECT_EQ(got->ident(), want->ident());
        EXPECT_EQ(got->time(), want->time());
        EXPECT_EQ(got->tick(), want->tick());
        EXPECT_EQ(got->frame_tags(), want->frame_tags());
        EXPECT_EQ(got->trace_tags(), want->trace_tags());
        for (const auto& tag : want->trace_tags())
            EXPECT_EQ(got->tagged_traces(tag), want->tagged_traces(tag)) << tag;
        const auto gt = got->traces(), wt = want->traces();
        ASSERT_EQ(gt->size(), wt->size());
        for (size_t ind = 0; ind < wt->size(); ++ind) {
            const auto &g = *gt->at(ind), &w = *wt->at(ind);
            EXPECT_EQ(g.channel(), w.channel()) << "trace " << ind;
            EXPECT_EQ(g.tbin(), w.tbin()) << "trace " << ind;
            ASSERT_EQ(g.charge(), w.charge()) << "trace " << ind;
        }
    }

} // namespace JobsTest
