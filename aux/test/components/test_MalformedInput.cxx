// Malformed configuration and tensor sets given to the components: each is refused with a
// ValueError that names the key or datapath and the value.
#include "TensorTestHelpers.h"
#include "TestHelpers.h"

#include "VeltraneAux/FrameTensor.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneAux/TaggedFrameTensorSet.h"
#include "VeltraneAux/TaggedTensorSetFrame.h"
#include "VeltraneAux/TensorCluster.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneAux/TensorFrame.h"
#include "VeltraneAux/TensorPacker.h"
#include "VeltraneAux/TensorSetFanin.h"
#include "VeltraneAux/TensorSetUnpacker.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Veltrane;
using namespace Veltrane::Aux;
using Testing::parse_json;

namespace {

    // One refused input. The name becomes the test name suffix, so it must be unique and hold
    // characters that gtest accepts. The call is stored rather than run, so that its exception is
    // raised inside the test body and not while the list of cases is being built.
    struct InputCase {
        std::string name;
        std::function<void()> call;
        std::string message;
    };
    // gtest finds this through the namespace of InputCase, so it must stay beside the struct. A
    // failing case is then reported by its name.
    void PrintTo(const InputCase& param, std::ostream* os) { *os << param.name; }

    // Returns a closure that parses the text, builds a new C and configures it, so no state passes
    // between cases. The text is captured by value because the caller's string is gone by the time
    // the test runs. It is handed over as it stands, without the component's defaults merged in,
    // which allows a configuration that is not an object at all, such as "[1]".
    template <typename C> std::function<void()> configure(const std::string& json) {
        return [json] {
            C comp;
            comp.configure(parse_json(json));
        };
    }

    // Makes a tensor from metadata alone, for cases that are decided before any samples matter.
    ITensor::pointer tensor(const std::string& json) {
        return std::make_shared<SimpleTensor>(parse_json(json));
    }

    /// A tagged set of one tag "t": waveform (1, 2), channels (1), with the given metadata.
    ITensorSet::pointer tagged_set(const std::string& setmd, const std::string& wavemd) {
        const float wave[2] = {1, 2};
        const int chan[1] = {7};
        // The shape is one channel by two ticks, so the channels tensor below needs exactly one
        // entry to agree with it.
        auto wten =
            std::make_shared<SimpleTensor>(ITensor::shape_t{1, 2}, wave, parse_json(wavemd));
        // This metadata is fixed and well formed, which leaves setmd and wavemd as the places
        // where a case can put its fault.
        auto cten = std::make_shared<SimpleTensor>(
            ITensor::shape_t{1}, chan, parse_json(R"({"tag": "t", "type": "channels"})"));
        return std::make_shared<SimpleTensorSet>(
            1, parse_json(setmd), std::make_shared<ITensor::vector>(ITensor::vector{wten, cten}));
    }

    // The reader gets a valid configuration for tag "t", so the expected error comes from reading
    // the set. Both texts are captured by value and the set is built when the closure runs.
    std::function<void()> read_tagged(const std::string& setmd, const std::string& wavemd) {
        return [setmd, wavemd] {
            TaggedTensorSetFrame reader;
            reader.configure(parse_json(R"({"tensors": [{"tag": "t"}]})"));
            IFrame::pointer out;
            reader(tagged_set(setmd, wavemd), out);
        };
    }

    // Well-formed waveform metadata, for the cases whose fault lies in the set's own metadata.
    const std::string wave_md = R"({"tag": "t", "type": "waveform"})";

} // namespace

class MalformedInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(MalformedInput, IsRefused) {
    // Both the exception type and the message are checked, so rewording an error in a component
    // means changing its case here.
    TensorTest::expect_error<ValueError>(GetParam().call, GetParam().message);
}

// Cases made with configure() fail while settings are read; the others fail when a configured
// reader is called. Several sit just past a limit: a "tbin" of 2147483647 plus 2 ticks passes the
// largest int, 3e9 does not fit an int, and 17 entries of "t" exceed the 16 allowed. The deeply
// nested patterns are also unclosed, so expecting the nesting message fixes the order of checks:
// depth comes before the pattern is compiled. The line break inside the long tag list is plain
// JSON whitespace.
INSTANTIATE_TEST_SUITE_P(
    Components, MalformedInput,
    ::testing::Values(
        InputCase{"PackerMultiplicityHuge",
                  configure<TensorPacker>(R"({"multiplicity": 400000000})"),
                  "TensorPacker multiplicity 400000000 is above the limit of 1024"},
        InputCase{"PackerConfigurationArray", configure<TensorPacker>("[1]"),
                  "TensorPacker: configuration must be an object, got [1]"},
        InputCase{"FaninMultiplicityHuge",
                  configure<TensorSetFanin>(R"({"multiplicity": 400000000})"),
                  "illegal 'multiplicity' value: 400000000"},
        InputCase{"FaninMultiplicityNotInteger",
                  configure<TensorSetFanin>(R"({"multiplicity": "two"})"),
                  "configuration \"multiplicity\": Value is not convertible to Int."},
        InputCase{"FaninOrderNotList",
                  configure<TensorSetFanin>(R"({"multiplicity": 2, "tensor_order": 1})"),
                  "illegal 'tensor_order' value: 1"},
        InputCase{"UnpackerConfigurationNumber", configure<TensorSetUnpacker>("3"),
                  "TensorSetUnpacker: configuration must be an object, got 3"},
        InputCase{"UnpackerTagNotString",
                  configure<TensorSetUnpacker>(R"({"tags": [[1]], "types": ["x"]})"),
                  "TensorSetUnpacker \"tags\" and \"types\" entries must be strings (port 0)"},
        InputCase{"TaggedReaderConfigurationArray", configure<TaggedTensorSetFrame>("[]"),
                  "TaggedTensorSetFrame: configuration must be an object, got []"},
        InputCase{"TaggedReaderEntryNotObject",
                  configure<TaggedTensorSetFrame>(R"({"tensors": ["t"]})"),
                  "TaggedTensorSetFrame: \"tensors\" entries must be objects, got \"t\""},
        InputCase{"TaggedWriterTensorsNotList",
                  configure<TaggedFrameTensorSet>(R"({"tensors": {"tag": "t"}})"),
                  "TaggedFrameTensorSet: \"tensors\" must be a list, got {\"tag\":\"t\"}"},
        InputCase{"FrameTensorConfigurationString", configure<FrameTensor>(R"("tagged")"),
                  "FrameTensor: configuration must be an object, got \"tagged\""},
        InputCase{"TensorFrameInvalidDpre", configure<TensorFrame>(R"({"dpre": "frames/[("})"),
                  "TensorFrame: invalid \"dpre\" \"frames/[(\": Unexpected character within "
                  "'[...]' in regular expression"},
        InputCase{"TensorClusterInvalidDpre",
                  configure<TensorCluster>(R"({"dpre": "clusters/[("})"),
                  "TensorCluster: invalid \"dpre\" \"clusters/[(\": Unexpected character "
                  "within '[...]' in regular expression"},
        InputCase{"TensorClusterDpreDeep",
                  configure<TensorCluster>(R"({"dpre": "((((((((((((((((((a"})"),
                  "TensorCluster: \"dpre\" \"((((((((((((((((((a\" nests deeper than 16"},
        InputCase{"TensorFrameDpreHugeCount",
                  configure<TensorFrame>(R"({"dpre": "a{3333333333}"})"),
                  "TensorFrame: \"dpre\" \"a{3333333333}\" holds a number of more than 6 digits"},
        InputCase{"TensorFrameDpreDeep",
                  configure<TensorFrame>(R"({"dpre": "((((((((((((((((((a"})"),
                  "TensorFrame: \"dpre\" \"((((((((((((((((((a\" nests deeper than 16"},
        InputCase{"TensorFrameZeroScale", configure<TensorFrame>(R"({"scale": 0})"),
                  "inverse sample transform needs a non-zero scale"},
        InputCase{"TensorFrameLongDatapath",
                  [] {
                      TensorFrame reader;
                      // This pattern would accept a name made of "f" alone, so the refusal can
                      // only come from the length check, which has to run before matching: 30000
                      // characters against a limit of 1024.
                      reader.configure(parse_json(R"({"dpre": "f.*"})"));
                      auto ten = TensorDM::make_metadata_tensor("frame", std::string(30000, 'f'));
                      IFrame::pointer out;
                      reader(TensorDM::as_tensorset({ten}), out);
                  },
                  "TensorFrame: a datapath of 30000 characters is too long to match against "
                  "\"dpre\" (at most 1024)"},
        InputCase{"TensorFrameDatapathArray",
                  [] {
                      TensorFrame reader;
                      // With default settings, the array given as "datapath" is the one thing
                      // wrong. It has to be refused by type before it can be compared with the
                      // pattern.
                      reader.configure(reader.default_configuration());
                      IFrame::pointer out;
                      reader(TensorDM::as_tensorset({tensor(R"({"datapath": [1]})")}), out);
                  },
                  "metadata \"datapath\" of \"tensor set\" must be a string, got [1]"},
        InputCase{
            "TaggedReaderTbinNotNumber",
            read_tagged(R"({"tags": ["t"]})", R"({"tag": "t", "type": "waveform", "tbin": "abc"})"),
            "metadata \"tbin\" of \"waveform of tag 't'\" must be an integer in int range, "
            "got \"abc\""},
        InputCase{"TaggedReaderTbinAtIntMax",
                  read_tagged(R"({"tags": ["t"]})",
                              R"({"tag": "t", "type": "waveform", "tbin": 2147483647})"),
                  "TaggedTensorSetFrame: waveform tensor for tag 't' with \"tbin\" 2147483647 "
                  "and 2 ticks ends beyond the int range of ticks"},
        InputCase{"TaggedReaderTagNotString", read_tagged(R"({"tags": [[1]]})", wave_md),
                  "metadata \"tags\" of \"tensor set\" must be an array of strings, got [[1]]"},
        InputCase{"TaggedReaderMetadataArray", read_tagged(R"([1, 2])", wave_md),
                  "metadata of \"tensor set\" is not an object: [1,2]"},
        InputCase{"TaggedReaderIdentBeyondInt",
                  read_tagged(R"({"tags": ["t"], "ident": 3e9})", wave_md),
                  "metadata \"ident\" of \"tensor set\" must be an integer in int range, got "
                  "3000000000.0"},
        InputCase{"TaggedReaderTimeNotNumber",
                  read_tagged(R"({"tags": ["t"], "time": "noon"})", wave_md),
                  "metadata \"time\" of \"tensor set\" must be a number, got \"noon\""},
        InputCase{"TaggedReaderTagListedOften",
                  read_tagged(R"({"tags": ["t","t","t","t","t","t","t","t","t","t","t","t","t",
                                 "t","t","t","t"]})",
                              wave_md),
                  "TaggedTensorSetFrame: tensor set lists tag 't' more than 16 times"}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

// The packer's trace-level log line reads metadata only when that level is on, and then
// without throwing on keys of another type.
TEST(TensorPacker, OddMetadataPacks) {
    TensorPacker packer;
    // The multiplicity equals the number of tensors passed in the call below.
    packer.configure(parse_json(R"({"multiplicity": 2})"));
    ITensorSet::pointer out;
    // The first tensor has "tag" and "type" values that are not strings. The second has an array
    // as its metadata, on which a JsonCpp lookup by key would throw. Packing must succeed for
    // both, because the metadata is wanted just for logging.
    ASSERT_TRUE(packer({tensor(R"({"tag": [1], "type": {"a": 1}})"), tensor("[3]")}, out));
    EXPECT_EQ(out->tensors()->size(), 2u);
}
