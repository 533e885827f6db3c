// The tensor file sink as a host drives it, and the command line end to end.
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneIO/TensorFile.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/INamed.h"
#include "VeltraneIface/ITensorSetSink.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"

#include "RunCommand.h"

#include <gtest/gtest.h>

#include <boost/any.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace Veltrane;
namespace TF = Veltrane::IO::TensorFile;

namespace {

    /// Run the command-line program; its standard error is discarded.
    TestSupport::CommandResult run(const std::string& args) {
        // The arguments are appended as one string, so callers put the blanks between them.
        return TestSupport::run_command(std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane-aux " +
                                        args);
    }

    // Malformed text makes the stream operator throw, so a broken listing fails the test instead
    // of passing as a null value.
    Configuration parse(const std::string& text) {
        Configuration ret;
        std::istringstream(text) >> ret;
        return ret;
    }

} // namespace

TEST(TensorFileSink, WritesEverySetThroughTheRegistry) {
    // The sink is looked up by its class name as a string, so the plugin asked to provide it is
    // added first.
    PluginManager::instance().add("VeltraneIO");
    const std::string path = testing::TempDir() + "/sink.zip";
    // A file left by an earlier run would defeat the check below that nothing is at the path
    // before the end of the stream.
    std::remove(path.c_str());

    auto cfgable = Factory::lookup<IConfigurable>("TensorFileSink", "out");
    auto cfg = cfgable->default_configuration();
    EXPECT_EQ(cfg["outname"].asString(), "tensorsets.zip");
    EXPECT_FALSE(cfg["compress"].asBool());
    EXPECT_EQ(cfg["level"].asInt(), TF::default_level);
    // 0 and 13 lie just outside the range 1 to 12. The copies still have compress false, so a bad
    // level is refused even when nothing would be deflated.
    for (int level : {0, 13}) {
        Configuration bad = cfg;
        bad["level"] = level;
        EXPECT_THROW(cfgable->configure(bad), ValueError) << level;
    }
    cfg["outname"] = path;
    cfg["compress"] = true;
    cfg["level"] = 9;
    cfgable->configure(cfg);
    Factory::find<INamed>("TensorFileSink", "out")->set_name("out");

    // Found through its untyped base, as a host holds it: sets go in wrapped in boost::any, and
    // the signature tells which type to wrap.
    auto sink = Factory::find<ISinkNodeBase>("TensorFileSink", "out");
    EXPECT_EQ(sink->signature(), type_name<ISinkNode<ITensorSet>>());
    // The idents are out of order on purpose, so that the reader's list shows arrival order and
    // not a sorted one.
    for (int ident : {3, 1, 2}) {
        Configuration md;
        md["n"] = ident;
        ITensorSet::pointer tset = Aux::TensorDM::as_tensorset(
            {Aux::TensorDM::make_metadata_tensor("thing", "things/" + std::to_string(ident))},
            ident, md);
        EXPECT_TRUE((*sink)(boost::any(tset)));
    }
    EXPECT_FALSE(std::ifstream(path).good()); // written at end of stream
    // A null set pointer marks the end of the stream. That call writes the file out, and it
    // returns true as the calls with a set do.
    EXPECT_TRUE((*sink)(boost::any(ITensorSet::pointer())));

    TF::Reader reader(path);
    EXPECT_EQ(reader.idents(), (std::vector<int>{3, 1, 2}));
    // Ident 1 was sent second, so this finds a set by ident and not by its position.
    auto back = reader.read_ident(1);
    EXPECT_EQ(back->metadata()["n"].asInt(), 1);
    EXPECT_EQ(back->tensors()->at(0)->metadata()["datapath"].asString(), "things/1");

    // After the end of stream the sink has no file.
    ITensorSet::pointer late = Aux::TensorDM::as_tensorset({}, 9);
    EXPECT_THROW((*sink)(boost::any(late)), RuntimeError);
    // The bad directory is reported while configuring, before a set is sent.
    cfg["outname"] = "/no/such/dir/out.zip";
    EXPECT_THROW(cfgable->configure(cfg), ValueError);
}

// Configured again, the sink writes the sets it has before it opens the new file; a file
// without sets is not left behind, and a refused name leaves the open file as it is.
TEST(TensorFileSink, ReconfiguredSinkFinishesItsFileFirst) {
    PluginManager::instance().add("VeltraneIO");
    const std::string dir = testing::TempDir() + "/sink-again-";
    for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip"})
        std::remove((dir + name).c_str());
    auto cfgable = Factory::lookup<IConfigurable>("TensorFileSink", "again");
    auto sink = Factory::find<ISinkNodeBase>("TensorFileSink", "again");
    // Starts from the defaults each time, so the output name is the one setting that differs
    // between calls.
    auto configure = [&](const std::string& name) {
        auto cfg = cfgable->default_configuration();
        cfg["outname"] = dir + name;
        cfgable->configure(cfg);
    };
    // A set without tensors is enough here, as the test looks at idents alone.
    auto send = [&](int ident) {
        EXPECT_TRUE((*sink)(boost::any(Aux::TensorDM::as_tensorset({}, ident))));
    };
    configure("a.zip");
    send(1);
    send(2);
    // The directory in this name does not exist. The sink must keep a.zip open, which the next set
    // proves by ending up there as ident 3.
    EXPECT_THROW(configure("no/such/dir/x.zip"), ValueError);
    send(3);
    // Opening b.zip completes a.zip without an end of stream, so a.zip can be read at once.
    configure("b.zip");
    EXPECT_EQ(TF::Reader(dir + "a.zip").idents(), (std::vector<int>{1, 2, 3}));
    // b.zip has received no set when c.zip replaces it, and c.zip none when d.zip does, so neither
    // may appear on disk.
    configure("c.zip");
    configure("d.zip");
    send(4);
    // Ends the stream, which puts d.zip in place with the one set sent since it was opened.
    EXPECT_TRUE((*sink)(boost::any(ITensorSet::pointer())));
    EXPECT_FALSE(std::ifstream(dir + "b.zip").good());
    EXPECT_FALSE(std::ifstream(dir + "c.zip").good());
    EXPECT_EQ(TF::Reader(dir + "d.zip").idents(), (std::vector<int>{4}));
}

TEST(TensorFileCli, ComponentsListsTheSink) {
    auto res = run("components --plugin VeltraneIO --json");
    // Fatal, since the output of a failed run need not be JSON and parsing it would throw.
    ASSERT_EQ(res.status, 0);
    bool found = false;
    for (const auto& one : parse(res.out)) {
        // The listing may hold other components too, so the test searches by class and does not
        // rely on a position.
        if (one["class"].asString() != "TensorFileSink") continue;
        found = true;
        EXPECT_EQ(one["default_configuration"]["outname"].asString(), "tensorsets.zip");
    }
    EXPECT_TRUE(found);
}

TEST(TensorFileCli, NoiseSavesFramesThatTensorsLists) {
    const std::string path = testing::TempDir() + "/noise-frames.zip";
    for (const char* mode : {"unified", "tagged", "sparse"}) {
        // Each mode writes to the same path, so the previous file is removed and cannot stand in
        // for one that was not written.
        std::remove(path.c_str());
        auto res = run(std::string("noise --channels 40 --ticks 100 --json --mode ") + mode +
                       " --save " + path);
        ASSERT_EQ(res.status, 0) << mode;
        auto listing = run("tensors --json " + path);
        ASSERT_EQ(listing.status, 0) << mode;
        auto sets = parse(listing.out);
        // One run saves two sets: ident 0 is the generated frame and ident 1 the restored one.
        ASSERT_EQ(sets.size(), 2u) << mode;
        for (Json::ArrayIndex ind = 0; ind < 2; ++ind) {
            const auto& one = sets[ind];
            EXPECT_EQ(one["ident"].asInt(), int(ind));
            EXPECT_EQ(one["metadata"]["frame"].asString(), ind ? "restored" : "generated");
            EXPECT_EQ(one["tensors"][0]["datatype"].asString(), "frame");
            EXPECT_EQ(one["tensors"][0]["datapath"].asString(), "frames/" + std::to_string(ind));
            // The frame tensor comes first and the first trace tensor directly after it, in each
            // of the three modes.
            EXPECT_EQ(one["tensors"][1]["datatype"].asString(), "trace");
            EXPECT_EQ(one["tensors"][1]["dtype"].asString(), "f4");
            ASSERT_EQ(one["frames"].size(), 1u);
            EXPECT_NE(one["frames"][0]["taginfo"].asString().find("with 40 traces"),
                      std::string::npos);
        }
        const auto& trace = sets[0]["tensors"][1]["shape"];
        // Sparse mode has a tensor per trace, so the first is one row of 100 ticks; the other
        // modes put the 40 channels into one array.
        if (std::string(mode) == "sparse") {
            EXPECT_EQ(trace, parse("[100]"));
        }
        else {
            EXPECT_EQ(trace, parse("[40, 100]"));
        }
    }
    // Deflated at a level: smaller, and the same sets.
    const std::string deflated = testing::TempDir() + "/noise-frames-deflated.zip";
    std::remove(deflated.c_str());
    ASSERT_EQ(
        run("noise --channels 40 --ticks 100 --mode sparse --save " + deflated + " --compress 12")
            .status,
        0);
    // The loop ended with sparse, so path now holds a stored file of the same mode and size of
    // frame as the deflated one. Opening at the end makes tellg give the file size.
    EXPECT_LT(std::ifstream(deflated, std::ios::ate).tellg(),
              std::ifstream(path, std::ios::ate).tellg());
    // Compared as text, so the listing must not depend on the file's name or on how its members
    // are packed.
    EXPECT_EQ(run("tensors --json " + deflated).out, run("tensors --json " + path).out);
    // A level below the range, one above it, a level without a file to save, and an option without
    // its value. These are usage errors with status 2, unlike unreadable files, which give status
    // 1 below.
    for (const char* bad : {"--save x.zip --compress 0", "--save x.zip --compress 13",
                            "--compress 3", "--save x.zip --compress"}) {
        EXPECT_EQ(run(std::string("noise --channels 4 --ticks 10 ") + bad).status, 2) << bad;
    }
    // The refused commands must stop before they create their output.
    EXPECT_FALSE(std::ifstream("x.zip").good());

    auto text = run("tensors " + path);
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("set 1: "), std::string::npos);

    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the program runs.
    std::ofstream(path, std::ios::trunc) << "not a zip";
    EXPECT_EQ(run("tensors " + path).status, 1);
    EXPECT_EQ(run("tensors /no/such/file.zip").status, 1);
    EXPECT_NE(run("tensors").status, 0);
}
