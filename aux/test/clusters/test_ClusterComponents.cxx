// ClusterTensor and TensorCluster reached by class name, as the host reaches them.
#include "ClusterChecks.h"
#include "ClusterFixture.h"
#include "ClusterShapes.h"
#include "LogCapture.h"
#include "TestHelpers.h"
#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/SimpleCluster.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneIface/IClusterTensorSet.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/INamed.h"
#include "VeltraneIface/ITensorSetCluster.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"
#include "VeltraneUtil/String.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Veltrane;
using namespace Veltrane::Aux;
using Testing::expect_cluster_roundtrip;
using Testing::parse_json;

namespace {

    /// A fresh pair of converters of one instance name, configured through the registries,
    /// logging at debug level.
    struct Converters {
        // Lookup by class and instance name hands back the same object each time, so both
        // converters and their call counters outlive this struct. Tests that expect call=0
        // therefore need an instance name no other test uses.
        std::shared_ptr<IClusterTensorSet> ct;
        std::shared_ptr<ITensorSetCluster> tc;

        Converters(const std::string& name, const Configuration& ctcfg,
                   const Configuration& tccfg) {
            // The plugin must be loaded before the lookups below, since they find the classes by
            // name in the registries.
            PluginManager::instance().add("VeltraneAux");
            ct = Factory::lookup<IClusterTensorSet>("ClusterTensor", name);
            tc = Factory::lookup<ITensorSetCluster>("TensorCluster", name);
            // The global level is raised only while the names are set, then put back to info for
            // the rest of the program.
            spdlog::set_level(spdlog::level::debug);
            std::dynamic_pointer_cast<INamed>(ct)->set_name(name);
            std::dynamic_pointer_cast<INamed>(tc)->set_name(name);
            spdlog::set_level(spdlog::level::info);
            // spdlog::set_level also applies to loggers already registered, so these two must be
            // raised after the return to info. Without debug level here the tests could not find
            // the "input cluster" and "output cluster" lines.
            Log::logger("aux/ClusterTensor/" + name, false)->set_level(spdlog::level::debug);
            Log::logger("aux/TensorCluster/" + name, false)->set_level(spdlog::level::debug);
            configure(ct, ctcfg);
            configure(tc, tccfg);
        }
        // gtest allows ASSERT_TRUE only in functions returning void, which a constructor is not,
        // hence this helper. A failed assertion leaves the helper before the null pointer is used,
        // but the constructor carries on.
        template <typename P> static void configure(const P& comp, const Configuration& cfg) {
            auto cfgable = std::dynamic_pointer_cast<IConfigurable>(comp);
            ASSERT_TRUE(cfgable);
            // The given values are laid over the defaults, so an empty configuration keeps
            // "clusters/%d" as datapath, and one that sets only "anodes" keeps the default "dpre".
            cfgable->configure(update(cfgable->default_configuration(), cfg));
        }
        // A failed call is recorded without stopping the test, and whatever is in the result is
        // returned. A null cluster stands for end of stream and gives a null set.
        ITensorSet::pointer write(const ICluster::pointer& cluster) {
            ITensorSet::pointer out;
            EXPECT_TRUE((*ct)(cluster, out));
            return out;
        }
    };

    /// The toy detector's anodes and a configuration of TensorCluster naming them.
    struct Toy {
        IAnodePlane::vector anodes = Testing::toy_anodes("toy-small");
        Configuration tccfg() const {
            Configuration cfg;
            // Starting from an explicit array keeps the value an array even with no anodes, as
            // TensorCluster refuses other types such as a plain string.
            cfg["anodes"] = Json::arrayValue;
            for (const auto& anode : anodes)
                cfg["anodes"].append(String::format("AnodePlane:%d", anode->ident()));
            return cfg;
        }
        // The ident also seeds the generator, so a given ident always asks for the same cluster,
        // and tests can tell clusters apart by ident alone.
        ICluster::pointer cluster(int ident) const {
            Testing::ToyClusterOptions opts;
            opts.ident = ident;
            opts.seed = unsigned(ident);
            return Testing::make_toy_cluster(anodes[0], opts);
        }
    };

    // Paths come back in tensor order. The tests rely on entry 0 being the cluster's own path,
    // such as "clusters/5", ahead of parts such as "clusters/5/nodes/b".
    std::vector<std::string> datapaths(const ITensorSet::pointer& ts) {
        std::vector<std::string> ret;
        for (const auto& ten : *ts->tensors())
            ret.push_back(ten->metadata()["datapath"].asString());
        return ret;
    }

    // All tensors of a come before those of b, and the result takes the ident of a. The order
    // matters to the test of which match is read first.
    ITensorSet::pointer joined(const ITensorSet::pointer& a, const ITensorSet::pointer& b) {
        ITensor::vector tens(a->tensors()->begin(), a->tensors()->end());
        tens.insert(tens.end(), b->tensors()->begin(), b->tensors()->end());
        return TensorDM::as_tensorset(tens, a->ident());
    }

} // namespace

TEST(ClusterComponents, RegisteredAndListed) {
    PluginManager::instance().add("VeltraneAux");
    const auto& cat = Factory::catalog();
    ASSERT_EQ(cat.count("ClusterTensor"), 1u);
    ASSERT_EQ(cat.count("TensorCluster"), 1u);
    // The vectors are compared whole, so the order in which the interfaces are listed counts too.
    EXPECT_EQ(cat.at("ClusterTensor").interfaces,
              (std::vector<std::string>{"Veltrane::INamed", "Veltrane::IClusterTensorSet",
                                        "Veltrane::IConfigurable"}));
    // IConfigurable is left out of this list although the class implements it, as the casts below
    // show. The configurable registry therefore does not know the type, and a lookup there has to
    // go through the fallback.
    EXPECT_EQ(cat.at("TensorCluster").interfaces,
              (std::vector<std::string>{"Veltrane::INamed", "Veltrane::ITensorSetCluster"}));
    EXPECT_EQ(Factory::registry<IConfigurable>().known_types().count("TensorCluster"), 0u);

    // This creates the instances named "defaults" that the lookup at the end of the test must find
    // again.
    Converters conv("defaults", Configuration(), Configuration());
    EXPECT_EQ(dump_json(std::dynamic_pointer_cast<IConfigurable>(conv.ct)->default_configuration()),
              R"({"datapath":"clusters/%d"})");
    // The default expression accepts "clusters/5" but not "clusters/5/nodes/b", so only the tensor
    // of the cluster itself is picked out of a set.
    EXPECT_EQ(dump_json(std::dynamic_pointer_cast<IConfigurable>(conv.tc)->default_configuration()),
              R"({"anodes":[],"dpre":"clusters/[[:digit:]]+$"})");
    // The host configures TensorCluster through the configurable registry's fallback.
    auto cfgable = Factory::lookup<IConfigurable>("TensorCluster", "defaults");
    // Pointer equality matters here: a second object would take the configuration while the one
    // handling data kept its old settings.
    EXPECT_EQ(cfgable, std::dynamic_pointer_cast<IConfigurable>(conv.tc));
}

TEST(ClusterComponents, PipelineThroughAdaptors) {
    Toy toy;
    Converters conv("pipe", Configuration(), toy.tccfg());
    Testing::LogCapture logs;
    const auto cluster = toy.cluster(5);

    // boost::any_cast needs the exact stored type, so the values travel as ICluster::pointer and
    // ITensorSet::pointer, not as pointers to concrete classes.
    boost::any in = cluster, mid, out;
    // Going through the untyped node base exercises the packing and unpacking around the typed
    // call. A cast to a reference throws if the interface is missing.
    auto& write = dynamic_cast<IFunctionNodeBase&>(*conv.ct);
    auto& read = dynamic_cast<IFunctionNodeBase&>(*conv.tc);
    ASSERT_TRUE(write(in, mid));
    const auto ts = boost::any_cast<ITensorSet::pointer>(mid);
    ASSERT_TRUE(ts);
    EXPECT_EQ(ts->ident(), 5);
    // The set's metadata must be an empty object, which compares unequal to a null value.
    EXPECT_EQ(ts->metadata(), Configuration(Json::objectValue));
    EXPECT_EQ(datapaths(ts)[0], "clusters/5");

    ASSERT_TRUE(read(mid, out));
    const auto back = boost::any_cast<ICluster::pointer>(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ident(), 5);
    expect_cluster_roundtrip(cluster->graph(), back->graph());

    const std::string summary = dumps(cluster->graph(), false);
    // The counter starts at zero for each instance, so this first call on "pipe" logs call=0. The
    // summary is made from the same graph, so the texts must agree exactly.
    EXPECT_TRUE(logs.contains("<ClusterTensor:pipe> call=0 input cluster: " + summary))
        << logs.text();
    EXPECT_TRUE(
        logs.contains("<TensorCluster:pipe> call=0 output cluster: " + dumps(back->graph(), false)))
        << logs.text();
}

TEST(ClusterComponents, ClusterAfterManyInactiveChannelsPasses) {
    // Two blobs after 5000 channels active in no slice: their descriptors lie far above the
    // rows, and the cluster still comes through.
    Toy toy;
    Converters conv("inactive", Configuration(), toy.tccfg());
    const std::vector<std::uint8_t> data{Testing::inactive_channels,
                                         0x88,
                                         0x13,
                                         Testing::new_slice,
                                         1,
                                         5,
                                         10,
                                         Testing::new_blob,
                                         3,
                                         1,
                                         4,
                                         2,
                                         5,
                                         0,
                                         40,
                                         100,
                                         1,
                                         Testing::new_blob,
                                         6,
                                         0,
                                         6,
                                         1,
                                         4,
                                         2,
                                         20,
                                         140,
                                         0};
    Testing::ShapeBytes bytes(data);
    // The blobs are grown on a face of the same anodes that the TensorCluster configuration names,
    // so that reading can find their faces again.
    const auto graph = Testing::ShapedCluster(toy.anodes[0]->faces()[0]).grow(bytes);
    // Guards the premise of the test: with fewer vertices the round trip could pass without ever
    // meeting the high descriptors.
    ASSERT_GT(boost::num_vertices(graph), 5000u);
    const auto cluster = std::make_shared<SimpleCluster>(graph, 8);
    const auto ts = conv.write(cluster);
    ICluster::pointer back;
    ASSERT_TRUE((*conv.tc)(ts, back));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ident(), 8);
    expect_cluster_roundtrip(graph, back->graph(), true, false);
}

TEST(ClusterComponents, ClusterTensorDatapaths) {
    Toy toy;
    // A pattern with no conversion is accepted and used as it stands, so clusters 5 and 6 both
    // land on "one/place".
    Converters fixed("fixed", parse_json(R"({"datapath": "one/place"})"), Configuration());
    EXPECT_EQ(datapaths(fixed.write(toy.cluster(5)))[0], "one/place");
    EXPECT_EQ(datapaths(fixed.write(toy.cluster(6)))[0], "one/place");

    auto cfgable = Factory::lookup<IConfigurable>("ClusterTensor", "badpattern");
    // One pattern takes two integers and the other ends in a bare percent sign. Both must be
    // refused at configuration, before any cluster is written.
    for (const char* pattern : {"clusters/%d/%d", "clusters/%"}) {
        Configuration cfg;
        cfg["datapath"] = pattern;
        EXPECT_EQ(Testing::message_of<ValueError>([&] { cfgable->configure(cfg); }),
                  std::string("ClusterTensor: \"datapath\" pattern \"") + pattern +
                      "\" does not take one integer");
    }

    Converters conv("eos", Configuration(), Configuration());
    Testing::LogCapture logs;
    // End of stream passes through silently and is not counted, so the cluster written next still
    // logs call=0. TensorCluster differs: it logs and counts each end of stream.
    EXPECT_EQ(conv.write(nullptr), nullptr);
    EXPECT_EQ(logs.text(), "");
    conv.write(toy.cluster(2));
    EXPECT_TRUE(logs.contains("<ClusterTensor:eos> call=0 input cluster: ")) << logs.text();
}

TEST(ClusterComponents, TensorClusterReadsFirstMatch) {
    Toy toy;
    Converters conv("first", Configuration(), toy.tccfg());
    // Both "clusters/1" and "clusters/2" match the default expression; the earlier tensor wins and
    // the later cluster is left unread.
    const auto both = joined(conv.write(toy.cluster(1)), conv.write(toy.cluster(2)));
    ICluster::pointer out;
    ASSERT_TRUE((*conv.tc)(both, out));
    EXPECT_EQ(out->ident(), 1);
}

TEST(ClusterComponents, TensorClusterEndOfStreamCounts) {
    Converters conv("tceos", Configuration(), Configuration());
    Testing::LogCapture logs;
    ICluster::pointer out;
    // End of stream counts as success, returning true with a null output, unlike a failed
    // conversion, which returns false.
    EXPECT_TRUE((*conv.tc)(nullptr, out));
    EXPECT_TRUE((*conv.tc)(nullptr, out));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(logs.contains("<TensorCluster:tceos> EOS at call=0")) << logs.text();
    EXPECT_TRUE(logs.contains("<TensorCluster:tceos> EOS at call=1")) << logs.text();
}

TEST(ClusterComponents, TensorClusterErrors) {
    Toy toy;
    // Without anodes the blobs have no faces.
    Converters conv("noanodes", Configuration(), Configuration());
    // Writing needs no anodes, so this set is sound and serves both failure cases below; only
    // reading it back fails.
    const auto ts = conv.write(toy.cluster(3));
    {
        Testing::LogCapture logs;
        ICluster::pointer out;
        // A conversion failure is reported by the return value and the log, not by an exception,
        // and the output stays null.
        EXPECT_FALSE((*conv.tc)(ts, out));
        EXPECT_EQ(out, nullptr);
        std::string want = "E [  aux   ] <TensorCluster:noanodes> missing face.  Provide "
                           "cluster_graph anodes consistent with data";
        EXPECT_TRUE(logs.contains(want)) << logs.text();
        EXPECT_TRUE(logs.contains("<TensorCluster:noanodes> failed to convert cluster at call=0 "
                                  "with tensor datapaths:"));
        // After the error, each datapath of the set is logged on its own line behind a tab, so the
        // log shows what the set held.
        for (const auto& path : datapaths(ts))
            EXPECT_TRUE(logs.contains("<TensorCluster:noanodes> \t" + path)) << path;
    }
    {
        // Nothing matches: the parts' datapaths do not match in full.
        Converters other("nomatch", Configuration(), parse_json(R"({"dpre": "frames/[0-9]+"})"));
        Testing::LogCapture logs;
        ICluster::pointer out;
        EXPECT_FALSE((*other.tc)(ts, out));
        EXPECT_TRUE(logs.contains("<TensorCluster:nomatch> no tensor datapath matching "
                                  "frames/[0-9]+ at call=0. checked:"))
            << logs.text();
        // The paths checked are listed in full, parts included, not just that of the cluster.
        EXPECT_TRUE(logs.contains("<TensorCluster:nomatch> \tclusters/3/nodes/b"));
        // Counted: the next call is call=1.
        EXPECT_FALSE((*other.tc)(ts, out));
        EXPECT_TRUE(logs.contains("at call=1. checked:"));
    }

    {
        // A datapath too long to match safely is refused, not matched (the expression engine
        // would recurse once per character).
        Converters longpath("longpath", Configuration(), Configuration());
        Configuration md;
        md["datatype"] = "cluster";
        // "clusters/" is 9 characters, so with 200000 digits the path has 200009, far over the
        // limit of 1024. Its form would otherwise match the default expression, so length alone
        // causes the refusal.
        md["datapath"] = "clusters/" + std::string(200000, '1');
        auto tv = std::make_shared<ITensor::vector>();
        tv->push_back(std::make_shared<Aux::SimpleTensor>(md));
        const auto set = std::make_shared<Aux::SimpleTensorSet>(0, Configuration(), tv);
        ICluster::pointer out;
        // This refusal throws, whereas a set with no matching path only returns false.
        EXPECT_EQ(Testing::message_of<ValueError>([&] { (*longpath.tc)(set, out); }),
                  "TensorCluster: a datapath of 200009 characters is too long to match against "
                  "\"dpre\" (at most 1024)");
    }

    auto tc = Factory::lookup<ITensorSetCluster>("TensorCluster", "badanode");
    // The configurations below go straight to configure without the defaults merged in, so each
    // holds just the one faulty key. The first expected message ends with the standard library's
    // own wording and so depends on the library used.
    auto cfgable = std::dynamic_pointer_cast<IConfigurable>(tc);
    // A bad expression fails at configuration, naming it.
    EXPECT_EQ(Testing::message_of<ValueError>(
                  [&] { cfgable->configure(parse_json(R"({"dpre": "clusters/(["})")); }),
              "TensorCluster: invalid \"dpre\" \"clusters/([\": Unexpected character within "
              "'[...]' in regular expression");
    // Anode names are resolved during configuration, so an unknown type fails here and not at the
    // first cluster.
    EXPECT_THROW(cfgable->configure(parse_json(R"({"anodes": ["NoSuchAnode:x"]})")),
                 FactoryException);
    // A lone string is not taken as a list of one; the message quotes the value as JSON, with its
    // quotation marks.
    EXPECT_EQ(Testing::message_of<ValueError>(
                  [&] { cfgable->configure(parse_json(R"({"anodes": "AnodePlane:0"})")); }),
              "TensorCluster: \"anodes\" must be an array of type:name strings, got "
              "\"AnodePlane:0\"");
}
