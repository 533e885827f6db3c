/*
 * Exercises a tensor set sink that logs one line per set, giving the ident, the number of children
 * under the tree's root and the number of tensors. tree_set turns a small tree into a tensor set,
 * configured prepares a sink whose debug lines get through, and a LogCapture collects the text to
 * compare. The tests also pin down the registration, the rules for the configured datapath, and
 * the inputs that must leave the log untouched.
 */
#include "LogCapture.h"
#include "TensorTestHelpers.h"

#include "VeltraneAux/ClusterFlashDump.h"
#include "VeltraneAux/TensorDMpointtree.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"

#include <gtest/gtest.h>

using namespace Veltrane;
using namespace Veltrane::Aux;
using TensorTest::expect_error;

namespace {

    /// A tensor set of the given identifier holding a tree at datapath whose root has
    /// nkids children, padded with metadata tensors to ntens tensors.
    ITensorSet::pointer tree_set(int ident, const std::string& datapath, size_t nkids,
                                 size_t ntens) {
        // The children are empty and add no tensors of their own: a tree with two of them still
        // fits in one tensor, as a test below expects.
        PointCloud::Tree::Points::node_t root;
        for (size_t k = 0; k < nkids; ++k)
            root.insert(PointCloud::Tree::Points());
        auto tens = TensorDM::as_tensors(root, datapath);
        // Padding only adds; a tree that already needs ntens tensors or more is left as it is.
        // Naming each pad by the current size keeps the datapaths distinct.
        while (tens.size() < ntens)
            tens.push_back(
                TensorDM::make_metadata_tensor("other", "pad" + std::to_string(tens.size())));
        return TensorDM::as_tensorset(tens, ident);
    }

    std::shared_ptr<ClusterFlashDump> configured(const std::string& datapath) {
        auto dump = std::make_shared<ClusterFlashDump>();
        Configuration cfg;
        cfg["datapath"] = datapath;
        dump->configure(cfg);
        dump->set_name("cfd");
        // The logger's name ends in the instance name, so this must match the set_name call. The
        // line is logged at debug level and would be dropped at a higher one.
        Log::logger("aux/ClusterFlashDump/cfd", false)->set_level(spdlog::level::debug);
        return dump;
    }

} // namespace

TEST(ClusterFlashDump, RegisteredAsNamedSinkAndConfigurableByFallback) {
    auto& named = Singleton<NamedFactoryRegistry<INamed>>::Instance();
    auto& sinks = Singleton<NamedFactoryRegistry<ITensorSetSink>>::Instance();
    auto& cfgs = Singleton<NamedFactoryRegistry<IConfigurable>>::Instance();
    EXPECT_TRUE(named.known_types().count("ClusterFlashDump"));
    EXPECT_TRUE(sinks.known_types().count("ClusterFlashDump"));
    EXPECT_FALSE(cfgs.known_types().count("ClusterFlashDump"));
    PluginManager::instance().add("VeltraneAux");
    // The type is not registered as IConfigurable, as checked above, so this lookup succeeds only
    // by going through another interface of the same component.
    auto cfgable = Factory::lookup<IConfigurable>("ClusterFlashDump", "fallback");
    ASSERT_TRUE(cfgable);
    EXPECT_EQ(cfgable->default_configuration()["datapath"].asString(), "");
}

TEST(ClusterFlashDump, ConfigurationNeedsADatapath) {
    ClusterFlashDump dump;
    EXPECT_EQ(dump.default_configuration().getMemberNames(), std::vector<std::string>{"datapath"});
    expect_error<ValueError>([&] { dump.configure(Configuration()); }, "datapath must be provided");
    Configuration cfg;
    cfg["datapath"] = "";
    expect_error<ValueError>([&] { dump.configure(cfg); }, "datapath must be provided");
    // There is one ident to fill in, so a pattern with two conversions is refused.
    cfg["datapath"] = "clusters/%d/%d";
    EXPECT_THROW(dump.configure(cfg), ValueError);
    cfg["datapath"] = "clusters/%d";
    dump.configure(cfg);
    // default_configuration reports the value now in force, not a fixed default.
    EXPECT_EQ(dump.default_configuration()["datapath"].asString(), "clusters/%d");
    // Without the key the configured value stays.
    dump.configure(Configuration(Json::objectValue));
    EXPECT_EQ(dump.default_configuration()["datapath"].asString(), "clusters/%d");
}

TEST(ClusterFlashDump, LogsOneLinePerTree) {
    auto dump = configured("clusters/%d");
    Testing::LogCapture logs;
    // The %d is filled with the ident of the set, so ident 12 finds the tree at "clusters/12".
    EXPECT_TRUE((*dump)(tree_set(12, "clusters/12", 3, 4)));
    EXPECT_TRUE(logs.contains("D [  aux   ] <ClusterFlashDump:cfd> got pc-tree ident 12 with 3 L2 "
                              "children (clusters) in 4 tensors"))
        << logs.text();
    EXPECT_TRUE((*dump)(tree_set(5, "clusters/5", 0, 1)));
    EXPECT_TRUE(logs.contains("got pc-tree ident 5 with 0 L2 children (clusters) in 1 tensors"))
        << logs.text();
}

TEST(ClusterFlashDump, PlainDatapathEndOfStreamAndMissingTree) {
    auto dump = configured("live/tree");
    Testing::LogCapture logs;
    // A null set marks the end of the stream: it is accepted and logs nothing.
    EXPECT_TRUE((*dump)(nullptr));
    EXPECT_EQ(logs.text(), "");
    // A datapath without a conversion is used as it stands, whatever the ident.
    EXPECT_TRUE((*dump)(tree_set(9, "live/tree", 2, 1)));
    EXPECT_TRUE(logs.contains("got pc-tree ident 9 with 2 L2 children (clusters) in 1 tensors"));
    auto lost = tree_set(9, "elsewhere", 2, 1);
    // The text is kept from before the call to show that the failed lookup throws without logging
    // a partial line.
    const std::string before = logs.text();
    EXPECT_THROW((*dump)(lost), KeyError);
    EXPECT_EQ(logs.text(), before);
}
