// The tensor file source as a host drives it: loaded by name, configured, called to the end
// of its stream.
#include "TensorFileTestHelpers.h"
#include "TestHelpers.h"

#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneIO/TensorFile.h"
#include "VeltraneIface/ITensorSetSink.h"
#include "VeltraneIface/ITensorSetSource.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/any.hpp>

#include <filesystem>

using namespace TensorFileTest;
using ::testing::HasSubstr;

namespace {

    /// The source instance, configured with "inputs".
    std::shared_ptr<ITensorSetSource> source_of(const std::string& inst,
                                                const std::vector<std::string>& inputs) {
        // The plugin has to be loaded first, since the factory calls below look the component up
        // by its type name.
        PluginManager::instance().add("VeltraneIO");
        // The same type and instance name are given to lookup here and to find below, so that the
        // source handed back is the one just configured.
        auto cfgable = Factory::lookup<IConfigurable>("TensorFileSource", inst);
        auto cfg = cfgable->default_configuration();
        // Paths go in list order onto the default "inputs"; an empty argument leaves that default
        // as it is, which the "none" source relies on.
        for (const auto& path : inputs)
            cfg["inputs"].append(path);
        cfgable->configure(cfg);
        return Factory::find<ITensorSetSource>("TensorFileSource", inst);
    }

    // The ident goes into the frame, the set's ident, the metadata "n" and the tensor path, so 3
    // gives "frames/3" and a swapped set shows up in several places.
    ITensorSet::pointer frame_set(int ident) {
        Configuration md;
        md["n"] = ident;
        return Aux::TensorDM::as_tensorset(
            Aux::TensorDM::as_tensors(make_tagged_frame(ident), "frames/" + std::to_string(ident),
                                      Aux::TensorDM::FrameTensorMode::tagged),
            ident, md);
    }

    /// A file of the sets written by the TensorFileSink through the registry.
    void sink_file(const std::string& path, const ITensorSet::vector& sets) {
        PluginManager::instance().add("VeltraneIO");
        // Using the path as the instance name gives each output file a sink of its own.
        auto cfgable = Factory::lookup<IConfigurable>("TensorFileSink", path);
        auto cfg = cfgable->default_configuration();
        cfg["outname"] = path;
        cfgable->configure(cfg);
        auto sink = Factory::find<ITensorSetSink>("TensorFileSink", path);
        for (const auto& one : sets)
            ASSERT_TRUE((*sink)(one));
        // A null set marks the end of the stream. For an empty list it is the sink's only call,
        // and callers read the file as soon as this helper returns.
        ASSERT_TRUE((*sink)(ITensorSet::pointer()));
    }

} // namespace

TEST(TensorFileSource, ReadsWhatTheSinkWroteInFileOrderThenEndsTheStream) {
    const auto first = temp_path("first.zip"), second = temp_path("second.zip"),
               empty = temp_path("empty.zip");
    // The idents are deliberately not ascending: a source that sorted by ident would yield 1, 3, 8
    // and fail.
    const ITensorSet::vector sets{frame_set(3), frame_set(1), frame_set(8)};
    sink_file(first, {sets[0], sets[1]});
    sink_file(empty, {});
    sink_file(second, {sets[2]});

    // The empty file sits between two filled ones, so it must add neither a set nor an early end
    // of stream.
    auto source = source_of("ordered", {first, empty, second});
    EXPECT_EQ(source->category(), INode::sourceNode);
    EXPECT_EQ(source->output_types(), std::vector<std::string>{type_name<ITensorSet>()});
    for (const auto& want : sets) {
        boost::any value;
        // The sets are pulled through the type-erased interface, and the typed call below
        // continues from the same position in the stream.
        ASSERT_TRUE(static_cast<ISourceNodeBase&>(*source)(value));
        const auto& got = Node::unpack<ITensorSet>(value);
        expect_tensorset_eq(got, want);
        EXPECT_EQ(Aux::TensorDM::as_frame(*got->tensors())->ident(), want->ident());
    }
    ITensorSet::pointer out;
    // The first call past the last set still returns true, with a null set as the end marker; the
    // call after that returns false.
    EXPECT_TRUE((*source)(out));
    EXPECT_FALSE(out);
    EXPECT_FALSE((*source)(out));

    // With no files at all, the very first call delivers the end marker.
    auto none = source_of("none", {});
    EXPECT_TRUE((*none)(out));
    EXPECT_FALSE(out);
}

TEST(TensorFileSource, MalformedFileIsARunTimeErrorNamingIt) {
    const auto good = temp_path("good.zip"), cut = temp_path("cut.zip");
    sink_file(good, {frame_set(1)});
    sink_file(cut, {frame_set(2), frame_set(3)});
    const auto bytes = slurp(cut);
    // Keeping the first half leaves a file that exists but is incomplete: 1001 bytes would become
    // 500.
    spit(cut, bytes.substr(0, bytes.size() / 2));

    auto source = source_of("truncated", {good, cut}); // files exist: configure passes
    ITensorSet::pointer out;
    ASSERT_TRUE((*source)(out)); // the good file's set comes before the bad file is opened
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ident(), 1);
    // The second call moves on to the cut file, and the message must carry its path so that a user
    // with many inputs can tell which one failed.
    const auto msg = Testing::message_of<ValueError>([&] { (*source)(out); });
    EXPECT_THAT(msg, HasSubstr("tensor file " + cut));
}

// One table row: the JSON text for "inputs" and the part of the error message it must produce.
// Either may hold "@dir", which stands for the test's temporary directory.
struct BadInputs {
    std::string inputs, words;
};

class TensorFileSourceConfig : public ::testing::TestWithParam<BadInputs> {};

TEST_P(TensorFileSourceConfig, RefusedAtConfigureNamingTheValue) {
    const auto dir = ::testing::TempDir();
    auto inputs = GetParam().inputs;
    auto words = GetParam().words;
    for (auto* text : {&inputs, &words}) {
        // Each pass searches from the start again, so the loop ends only because the directory's
        // own name does not contain "@dir". Both texts get the same replacement, so a doubled
        // slash, as in "/tmp//no-such-file.zip", still matches.
        for (auto at = text->find("@dir"); at != std::string::npos; at = text->find("@dir"))
            text->replace(at, 4, dir);
    }
    PluginManager::instance().add("VeltraneIO");
    auto cfgable = Factory::lookup<IConfigurable>("TensorFileSource", "bad");
    Configuration cfg;
    cfg["inputs"] = Testing::parse_json(inputs);
    EXPECT_THAT(Testing::message_of<ValueError>([&] { cfgable->configure(cfg); }),
                HasSubstr(words));
}

// The second row has two bad entries, a directory and a number, yet expects index 0: entries are
// judged in order and the first bad one is reported.
INSTANTIATE_TEST_SUITE_P(
    Table, TensorFileSourceConfig,
    ::testing::Values(
        BadInputs{R"("one.zip")",
                  R"(TensorFileSource: "inputs" must be a list of file names, got "one.zip")"},
        BadInputs{R"(["@dir", 3])", R"(TensorFileSource: "inputs"[0] "@dir" is not a file)"},
        BadInputs{R"([""])", R"(TensorFileSource: "inputs"[0] must be a file name, got "")"},
        BadInputs{R"([{"path": "x"}])", R"("inputs"[0] must be a file name, got {"path":"x"})"},
        BadInputs{R"(["@dir/no-such-file.zip"])",
                  R"(TensorFileSource: "inputs"[0] "@dir/no-such-file.zip": No such file)"}));
