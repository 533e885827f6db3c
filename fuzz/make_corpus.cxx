// Writes the seed corpora of the fuzz targets from the writers: make_corpus <corpus dir>.
#include "FuzzTensors.h"

#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/TaggedFrameTensorSet.h"
#include "VeltraneAux/TensorDMdataset.h"
#include "VeltraneAux/TensorDMframe.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Veltrane;
using namespace Veltrane::Aux;
namespace fs = std::filesystem;

namespace {
    // Builds small frames, datasets and texts and stores them as starting inputs, in one directory
    // per fuzz target below g_top. main sets g_top from its argument before the first put(), which
    // relies on it. Tensor seeds go through FuzzTensors::encode, the counterpart of the decode
    // that the tensor targets start with; the others are written as plain bytes.
    fs::path g_top;

    // An existing file of the same name is replaced. The text is written by its length in binary
    // mode, so NUL bytes inside a seed survive.
    void put(const std::string& target, const std::string& name, const std::string& text) {
        const fs::path dir = g_top / target;
        fs::create_directories(dir);
        std::ofstream(dir / name, std::ios::binary) << text;
    }

    /// Small frames: tags "" and "a", a summary, a mask, traces of differing spans.
    std::vector<std::shared_ptr<SimpleFrame>> frames() {
        // The first and third traces share their first argument, 1, and the third has no samples,
        // so the seeds cover a repeat and an empty trace.
        ITrace::vector traces{std::make_shared<SimpleTrace>(1, 10, std::vector<float>{1, -2, 3}),
                              std::make_shared<SimpleTrace>(2, 11, std::vector<float>{4.5f}),
                              std::make_shared<SimpleTrace>(1, 9, std::vector<float>{})};
        Waveform::ChannelMaskMap cmm;
        cmm["bad"][2] = {{0, 3}};
        auto one = std::make_shared<SimpleFrame>(5, 1.5, traces, 0.5, cmm);
        one->tag_frame("raw");
        // The lists are positions in traces. Tag "a" takes 0 and 2 with one summary value for
        // each, and "" takes the remaining trace 1 without a summary.
        one->tag_traces("a", {0, 2}, {0.5, 1.5});
        one->tag_traces("", {1});
        // The plain counterpart: two traces of equal length, one trace tag, no frame tag, summary
        // or mask.
        auto two = std::make_shared<SimpleFrame>(
            7, 0.0,
            ITrace::vector{std::make_shared<SimpleTrace>(3, 0, std::vector<float>{1, 2}),
                           std::make_shared<SimpleTrace>(4, 0, std::vector<float>{3, 4})},
            0.5);
        two->tag_traces("gauss", {0, 1});
        return {one, two};
    }
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus <corpus dir>\n");
        return 2;
    }
    g_top = argv[1];
    // One counter serves all the frame seeds, so the numbers in a directory have gaps: the first
    // frame gives seed0 to seed2 for the three layouts and seed3 for the tagged set, the second
    // seed4 to seed6 and seed7.
    int num = 0;
    for (const auto& frame : frames()) {
        for (auto mode : {TensorDM::sparse, TensorDM::tagged, TensorDM::unified}) {
            const std::string name = "seed" + std::to_string(num++);
            const auto tens = TensorDM::as_tensors(
                frame, "frames/" + std::to_string(frame->ident()), mode, mode == TensorDM::unified);
            const std::string text = FuzzTensors::encode(tens, frame->ident());
            put("FrameTensors", name, text);
            put("TensorFrame", name, text);
            put("TensorIndex", name, text);
        }
        TaggedFrameTensorSet writer;
        Configuration cfg;
        // Both frames are written with the same three tags, though the first has no traces tagged
        // "gauss" and the second none tagged "a" or "", so the seeds also cover requested tags
        // without traces.
        for (const std::string tag : {"a", "", "gauss"}) {
            Configuration entry;
            entry["tag"] = tag;
            entry["pad"] = 0.0;
            // The value starts as null, and append turns it into a list.
            cfg["tensors"].append(entry);
        }
        writer.configure(cfg);
        ITensorSet::pointer ts;
        writer(frame, ts);
        // The set's metadata is encoded too, because the target takes the tags it configures from
        // there.
        put("TaggedTensorSetFrame", "seed" + std::to_string(num++),
            FuzzTensors::encode(*ts->tensors(), ts->ident(), ts->metadata()));
    }

    PointCloud::Dataset ds;
    ds.metadata()["tag"] = "x";
    // Both arrays have three entries, one "chid" for each "q".
    ds.add("chid", PointCloud::Array(std::vector<int>{1, 2, 3}));
    ds.add("q", PointCloud::Array(std::vector<double>{0.5, 1.5, 2.5}));
    put("TensorDataset", "seed0", FuzzTensors::encode(TensorDM::as_tensors(ds, "d")));
    PointCloud::Dataset empty;
    // A dataset without arrays or metadata covers the empty case.
    put("TensorDataset", "seed1", FuzzTensors::encode(TensorDM::as_tensors(empty, "e")));

    const char* configs[] = {
        R"({"multiplicity": 3})",
        R"({"multiplicity": 2, "ident_port": 1, "tensor_order": [1, 0]})",
        R"({"tags": ["a", ""], "types": ["waveform", "channels"]})",
        R"({"tensors": [{"tag": "a"}, {"tag": ""}]})",
        R"({"tensors": [{"tag": "a", "pad": 1.5}]})",
        R"({"datapath": "frames/%d", "mode": "unified", "digitize": true, "scale": 2})",
        R"({"dpre": "frames/[0-9]+$", "baseline": 1, "scale": 0.5, "offset": 2})",
    };
    // The bound must match the number of texts above. Each text gets its position as a leading
    // digit, so the fourth is stored as '3' followed by its JSON; one character suffices only up
    // to position 9.
    for (int ind = 0; ind < 7; ++ind)
        put("Configuration", "seed" + std::to_string(ind),
            std::string(1, char('0' + ind)) + configs[ind]);

    // Cluster graph shapes (ClusterShapes.h): two blobs with measures in one slice after
    // channels active in no slice and empty vertices, then a channel active without blob.
    const std::string shaped{0, char(200), 0,  1,         7,  2,   1, 5, 10, 3, 3, 1,
                             4, 2,         5,  0,         40, 100, 1, 3, 6,  0, 6, 1,
                             4, 2,         20, char(140), 1,  4,   0, 1, 5,  2, 7, 30};
    for (const char* target : {"ClusterArrays", "ClusterTensors"})
        put(target, "shaped0", shaped);
    // A set of metadata and two tensors, f4 of shape (2, 2) and c16 of shape (1).
    put("TensorFileRoundTrip", "seed0",
        std::string{3, 0, 0, 0, 7, 2, 5, 1, 'k', 5, 2, 'a', 'b', 2, 10, 2, 2, 2} +
            std::string(16, char(0x3f)) + std::string{0, 13, 1, 1} + std::string(16, char(1)) +
            std::string{5, 3, 'x', char(0xc3), char(0xa9)});

    // The adjacent literals join into one JSON list. Its second entry leaves out "start" and
    // "period".
    put("WaveformMap", "seed0",

        R"([{"name": "ramp", "start": 0, "period": 0.5, "samples": [0, 1, 2, 3]},)"
        R"( {"name": "flat", "samples": [1]}])");
    // The other form is an object, here with a key that differs from the entry's "name" and with
    // no samples.
    put("WaveformMap", "seed1", R"({"one": {"name": "x", "period": 2, "samples": []}})");
    return 0;
}
