// The C++ side of the Python reader's tests.
//
//   tensor_account write FILE      a tensor file of every layout the commands do not write: a
//                                  frame with trace tags, summaries, masks and a channel
//                                  holding two traces in the unified, tagged and sparse frame
//                                  layouts (and unified truncated to i2, and two frames in
//                                  one set), the tagged tensor-set layout, and toy clusters
//   tensor_account account FILE... one JSON document: per file, what the C++ readers make of
//                                  it (frames, clusters) or the error they raise
#include "ClusterFixture.h"

#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneAux/TaggedFrameTensorSet.h"
#include "VeltraneAux/TaggedTensorSetFrame.h"
#include "VeltraneAux/TensorDMcluster.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneIO/TensorFile.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"

#include <boost/graph/adjacency_list.hpp>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    /// Four traces, one channel holding two of them; two trace tags, one with a summary;
    /// a frame tag; two masks.
    IFrame::pointer fixture_frame(int ident) {
        // Order matters here: the tags below name traces by position in this list. Channel 3 is
        // held by positions 0 and 3, whose samples cover ticks 2 to 4 and 6 to 7, so the two leave
        // tick 5 uncovered and do not overlap.
        ITrace::vector traces{
            std::make_shared<SimpleTrace>(3, 2, std::vector<float>{1.5f, -2.9f, 3.25f}),
            std::make_shared<SimpleTrace>(1, 0, std::vector<float>{0.5f, 1, 2, 3, 4}),
            std::make_shared<SimpleTrace>(5, 4, std::vector<float>{7, 8}),
            std::make_shared<SimpleTrace>(3, 6, std::vector<float>{-1, -2}),
        };
        Waveform::ChannelMaskMap cmm;
        cmm["bad"][3] = {{0, 2}, {5, 6}};
        cmm["noisy"][5] = {{1, 3}};
        auto frame = std::make_shared<SimpleFrame>(ident, 12.5, traces, 500.0, cmm);
        frame->tag_frame("fixture");
        // A summary runs parallel to its index list, so trace 2 has the value 2.5 here.
        frame->tag_traces("gauss", {0, 1, 2}, {0.5, 1.5, 2.5});
        // The indices are deliberately not ascending and the summary is empty, so a reader that
        // sorts indices or expects a summary for a tag gives a different account.
        frame->tag_traces("wiener", {3, 1}, {});
        return frame;
    }

    ITensorSet::pointer frame_set(int set_ident, TensorDM::FrameTensorMode mode, bool truncate,
                                  const char* what) {
        Configuration md;
        // The label is only metadata carried with the set; the layout itself comes from mode and
        // truncate. That is how "unified-i2" can name a set written with the unified mode.
        md["mode"] = what;
        return TensorDM::as_tensorset(
            TensorDM::as_tensors(fixture_frame(7), "frames/7", mode, truncate), set_ident, md);
    }

    ITensorSet::pointer two_frames_set(int set_ident) {
        auto tens = TensorDM::as_tensors(fixture_frame(7), "frames/7", TensorDM::unified);
        // The second frame needs a datapath of its own, since set_account tells frames of one set
        // apart by datapath. With both at "frames/7" the second would be skipped as already done.
        const auto more = TensorDM::as_tensors(fixture_frame(8), "more/8", TensorDM::sparse);
        tens.insert(tens.end(), more.begin(), more.end());
        return TensorDM::as_tensorset(tens, set_ident);
    }

    ITensorSet::pointer tagged_layout_set() {
        TaggedFrameTensorSet writer;
        Configuration cfg;
        Configuration gauss, wiener;
        gauss["tag"] = "gauss";
        wiener["tag"] = "wiener";
        // Only this tag sets a pad, so the two entries exercise the writer with and without that
        // option.
        wiener["pad"] = 1.5;
        cfg["tensors"].append(gauss);
        cfg["tensors"].append(wiener);
        writer.configure(cfg);
        ITensorSet::pointer out;
        // The writer hands its result back through out, and it must have been configured with the
        // tags first.
        writer(fixture_frame(7), out);
        return out;
    }

    ITensorSet::pointer cluster_set(int ident, bool measures) {
        Testing::ToyClusterOptions opts;
        opts.ident = ident;
        opts.ntracks = 2;
        opts.nslices = 3;
        opts.measures = measures;
        const auto anodes = Testing::toy_anodes("toy-small");
        const auto cluster = Testing::make_toy_cluster(anodes.at(0), opts);
        // One number serves as cluster ident, set ident and end of the datapath: 20 gives
        // "clusters/20" in set 20.
        return TensorDM::as_tensorset(
            TensorDM::as_tensors(cluster, "clusters/" + std::to_string(ident)), ident);
    }

    void write(const std::string& path) {
        IO::TensorFile::Writer writer(path);
        // Sets are read back by position, in the order appended: the four single-frame sets at 0
        // to 3, the pair of frames at 4, the tagged layout at 5 and the clusters at 6 and 7. The
        // first five idents equal their positions; the cluster idents 20 and 21 do not.
        writer.append(frame_set(0, TensorDM::unified, false, "unified"));
        writer.append(frame_set(1, TensorDM::tagged, false, "tagged"));
        writer.append(frame_set(2, TensorDM::sparse, false, "sparse"));
        writer.append(frame_set(3, TensorDM::unified, true, "unified-i2"));
        writer.append(two_frames_set(4));
        writer.append(tagged_layout_set());
        writer.append(cluster_set(20, true));
        writer.append(cluster_set(21, false));
        writer.close();
    }

    // ------------------------------------------------------------------ account

    Configuration frame_account(const IFrame::pointer& frame) {
        Configuration ret;
        ret["ident"] = frame->ident();
        ret["time"] = frame->time();
        ret["tick"] = frame->tick();
        // Starting from an explicit empty array makes a frame without tags give [] instead of
        // null. The other containers below are initialised for the same reason.
        ret["tags"] = Json::arrayValue;
        for (const auto& tag : frame->frame_tags())
            ret["tags"].append(tag);
        ret["trace_tags"] = Json::objectValue;
        for (const auto& tag : frame->trace_tags()) {
            Configuration one;
            one["index"] = Json::arrayValue;
            one["summary"] = Json::arrayValue;
            // These are positions in the "traces" array below, which keeps the frame's order. For
            // "wiener" of the fixture, the frame as built gives index [3, 1] and an empty summary.
            for (size_t ind : frame->tagged_traces(tag))
                one["index"].append(Json::UInt64(ind));
            for (double val : frame->trace_summary(tag))
                one["summary"].append(val);
            ret["trace_tags"][tag] = one;
        }
        ret["traces"] = Json::arrayValue;
        for (const auto& trace : *frame->traces()) {
            Configuration one;
            one["channel"] = trace->channel();
            one["tbin"] = trace->tbin();
            one["samples"] = Json::arrayValue;
            // Samples are floats widened to double, so -2.9f becomes about -2.9000000954, not
            // -2.9. A comparison has to use single precision values.
            for (float val : trace->charge())
                one["samples"].append(val);
            ret["traces"].append(one);
        }
        ret["masks"] = TensorDM::as_config(frame->masks());
        return ret;
    }

    Configuration node_account(const cluster_node_t& node) {
        Configuration ret;
        // Building a string of length one keeps the code a letter in the JSON; a bare char would
        // be stored as a number.
        ret["code"] = std::string(1, node.code());
        // get_if gives null unless the node holds that alternative, so at most one branch runs. It
        // points at the held shared pointer, hence the double dereference.
        if (const auto* ch = std::get_if<cluster_node_t::channel_t>(&node.ptr)) {
            ret["ident"] = (*ch)->ident();
            ret["index"] = (*ch)->index();
            ret["wpid"] = (*ch)->planeid().ident();
        }
        else if (const auto* w = std::get_if<cluster_node_t::wire_t>(&node.ptr)) {
            ret["ident"] = (*w)->ident();
            ret["index"] = (*w)->index();
            ret["segment"] = (*w)->segment();
            ret["channel"] = (*w)->channel();
            ret["wpid"] = (*w)->planeid().ident();
            const auto ray = (*w)->ray();
            for (int k = 0; k < 3; ++k) {
                // The first append turns the missing member into an array, so tail and head each
                // end up as three coordinates, from the ray's first and second point.
                ret["tail"].append(ray.first[k]);
                ret["head"].append(ray.second[k]);
            }
        }
        else if (const auto* b = std::get_if<cluster_node_t::blob_t>(&node.ptr)) {
            ret["ident"] = (*b)->ident();
            ret["value"] = (*b)->value();
            ret["uncertainty"] = (*b)->uncertainty();
            // A blob belongs to a face rather than to one plane, so the face and anode numbers are
            // packed into a plane identifier with the layer left unknown, giving a single integer
            // to compare.
            ret["face"] =
                WirePlaneId(kUnknownLayer, (*b)->face()->which(), (*b)->face()->anode()).ident();
            // A blob without a slice reports -1 instead of dereferencing null; a slice without a
            // frame does the same below.
            ret["slice"] = (*b)->slice() ? (*b)->slice()->ident() : -1;
        }
        else if (const auto* s = std::get_if<cluster_node_t::slice_t>(&node.ptr)) {
            ret["ident"] = (*s)->ident();
            ret["start"] = (*s)->start();
            ret["span"] = (*s)->span();
            ret["frame"] = (*s)->frame() ? (*s)->frame()->ident() : -1;
            ret["activity"] = Json::objectValue;
            for (const auto& [chan, val] : (*s)->activity()) {
                Configuration pair;
                pair.append(val.value());
                pair.append(val.uncertainty());
                // JSON keys must be text, so channel 3 appears as "3" with a [value, uncertainty]
                // pair. Two channels of equal ident would share a key and the later one would win.
                ret["activity"][std::to_string(chan->ident())] = pair;
            }
        }
        else if (const auto* m = std::get_if<cluster_node_t::meas_t>(&node.ptr)) {
            ret["ident"] = (*m)->ident();
            ret["value"] = (*m)->signal().value();
            ret["uncertainty"] = (*m)->signal().uncertainty();
            ret["wpid"] = (*m)->planeid().ident();
        }
        return ret;
    }

    Configuration cluster_account(const ICluster::pointer& cluster) {
        const auto& graph = cluster->graph();
        Configuration ret;
        ret["ident"] = cluster->ident();
        // This counts empty vertices too, so it can exceed the number of entries in "nodes".
        ret["vertices"] = Json::UInt64(boost::num_vertices(graph));
        ret["nodes"] = Json::objectValue;
        for (auto vtx : boost::make_iterator_range(boost::vertices(graph))) {
            if (!graph[vtx].code()) continue; // a vertex that holds nothing
            // The key is the vertex descriptor, not the object's ident, because the edges below
            // refer to nodes by descriptor.
            ret["nodes"][std::to_string(vtx)] = node_account(graph[vtx]);
        }
        ret["edges"] = Json::arrayValue;
        // Edges come in the graph's iteration order with endpoints as stored; nothing is sorted
        // here, so a comparison should not depend on either order.
        for (auto edge : boost::make_iterator_range(boost::edges(graph))) {
            Configuration pair;
            pair.append(Json::UInt64(boost::source(edge, graph)));
            pair.append(Json::UInt64(boost::target(edge, graph)));
            ret["edges"].append(pair);
        }
        return ret;
    }

    /// A set in the tagged tensor-set layout: metadata with "tick" and no tensor of a
    /// datatype.
    bool is_tagged_layout(const ITensorSet& tset) {
        const auto md = tset.metadata();
        // The object test comes first because isMember may not be called on a value such as a
        // string or number.
        if (!md.isObject() || !md.isMember("tick")) return false;
        for (const auto& ten : *tset.tensors()) {
            const auto tmd = ten->metadata();
            if (tmd.isObject() && tmd["datatype"].isString() && !tmd["datatype"].asString().empty())
                return false;
        }
        // A set with "tick" and no tensors at all also ends here and counts as tagged.
        return true;
    }

    IFrame::pointer read_tagged_layout(const ITensorSet::pointer& tset) {
        TaggedTensorSetFrame reader;
        Configuration cfg;
        cfg["tensors"] = Json::arrayValue;
        const Configuration md = tset->metadata();
        // The tags to ask for come from the set's own metadata, so the caller needs no
        // configuration. Without "tags" the loop does nothing and the reader gets an empty list.
        for (const auto& tag : md["tags"]) {
            Configuration one;
            one["tag"] = tag;
            cfg["tensors"].append(one);
        }
        reader.configure(cfg);
        IFrame::pointer frame;
        reader(tset, frame);
        return frame;
    }

    Configuration set_account(const ITensorSet::pointer& tset, const IAnodePlane::vector& anodes) {
        Configuration ret;
        ret["ident"] = tset->ident();
        ret["metadata"] = tset->metadata();
        ret["frames"] = Json::arrayValue;
        ret["clusters"] = Json::arrayValue;
        const auto& tens = *tset->tensors();
        std::vector<std::string> done;
        for (const auto& ten : tens) {
            const auto md = ten->metadata();
            // On const metadata a missing key reads as null and is not inserted, so a tensor
            // without a datatype gets an empty type and adds nothing to the account.
            const std::string type = md["datatype"].isString() ? md["datatype"].asString() : "";
            // A scalar datapath is indexed as its text.
            const auto& jpath = md["datapath"];
            const std::string path = jpath.isArray() || jpath.isObject() ? "" : jpath.asString();
            // Type and path together form the key, for example "frame:frames/7", so a frame and a
            // cluster at the same path are both reported, while repeated entries are converted
            // once.
            if (std::find(done.begin(), done.end(), type + ":" + path) != done.end()) continue;
            done.push_back(type + ":" + path);
            if (type == "frame") {
                // The whole tensor list is passed along with the path, because a frame is spread
                // over several tensors of the set.
                Configuration one = frame_account(TensorDM::as_frame(tens, path));
                one["datapath"] = path;
                ret["frames"].append(one);
            }
            else if (type == "cluster") {
                Configuration one = cluster_account(TensorDM::as_cluster(tens, anodes, path));
                one["datapath"] = path;
                ret["clusters"].append(one);
            }
        }
        // This fallback runs after the loop, so it applies only when no tensor announced a frame.
        // Its entry carries no "datapath".
        if (ret["frames"].empty() && is_tagged_layout(*tset)) {
            ret["frames"].append(frame_account(read_tagged_layout(tset)));
        }
        return ret;
    }

    Configuration file_account(const std::string& path, const IAnodePlane::vector& anodes) {
        Configuration ret;
        ret["file"] = path;
        try {
            // Opening happens inside the try, so a file that cannot be opened with one of the
            // exceptions caught below is reported as its own error and later files are still read.
            IO::TensorFile::Reader reader(path);
            ret["sets"] = Json::arrayValue;
            for (size_t pos = 0; pos < reader.size(); ++pos)
                ret["sets"].append(set_account(reader.read(pos), anodes));
        }
        catch (const Exception& err) {
            // Sets already accounted are dropped, so a result has either "sets" or "error", never
            // both. Exceptions matching neither handler leave the function and end the whole run
            // in main.
            ret.removeMember("sets");
            ret["error"] = error_message(err);
        }
        catch (const std::out_of_range& err) {
            ret.removeMember("sets");
            ret["error"] = err.what();
        }
        return ret;
    }

} // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    // write takes exactly one file and account at least one: "write a b" has argc 4 and gets the
    // usage text with status 2.
    if ((cmd != "write" || argc != 3) && (cmd != "account" || argc < 3)) {
        std::cerr << "usage: " << argv[0] << " write FILE | account FILE...\n";
        return 2;
    }
    try {
        if (cmd == "write") {
            write(argv[2]);
            return 0;
        }
        // The same "toy-small" detector is used when writing clusters, so the readers get matching
        // anodes to rebuild them on.
        const auto anodes = Testing::toy_anodes("toy-small");
        Configuration all = Json::arrayValue;
        for (int arg = 2; arg < argc; ++arg)
            all.append(file_account(argv[arg], anodes));
        // Printing waits until all files are done, so standard output holds one complete array or
        // nothing. A file's recorded error does not change the exit status, which stays 0.
        std::cout << dump_json(all) << std::endl;
    }
    catch (const std::exception& err) {
        std::cerr << argv[0] << ": " << error_message(err) << "\n";
        return 1;
    }
    return 0;
}
