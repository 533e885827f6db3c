/*
 * Exercises a node that merges several queues of frames into one by frame ident and emits an
 * end-of-stream once every port has one at its front. What cannot go out yet is held inside the
 * FrameSync, so successive calls on one object depend on each other. The table cases use call,
 * which turns ints into frames and the output back into ints, while other tests go through the
 * type-erased adaptor. The random test feeds the same chunks to the node and to merge_model,
 * compares the two, then checks properties that do not rest on the model.
 */
#include "VeltraneAux/FrameSync.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Logging.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <random>
#include <regex>
#include <sstream>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    IFrame::pointer fr(int ident) { return std::make_shared<SimpleFrame>(ident, 0.0, 0.5); }

    // Idents of the emitted frames, -1 for an end-of-stream.
    std::vector<int> idents(const FrameSync::output_queues& oqs) {
        std::vector<int> ret;
        for (const auto& f : std::get<0>(oqs))
            ret.push_back(f ? f->ident() : -1);
        return ret;
    }

    // One typed call: port k receives ins[k] (-1 for an end-of-stream).
    std::vector<int> call(FrameSync& fs, const std::vector<std::vector<int>>& ins) {
        // Each port gets a queue even when it receives nothing, because the number of queues must
        // equal the multiplicity.
        FrameSync::input_queues iqs(ins.size());
        for (size_t k = 0; k < ins.size(); ++k) {
            for (int id : ins[k])
                iqs[k].push_back(id < 0 ? nullptr : fr(id));
        }
        FrameSync::output_queues oqs;
        // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(fs(iqs, oqs));
        return idents(oqs);
    }

    using V = std::vector<int>;

} // namespace

// One sequence of calls on a single FrameSync. calls[c][k] lists what port k receives in call c,
// and want[c] what that call alone emits, with -1 for an end-of-stream in both.
struct SyncCase {
    const char* label;
    std::vector<std::vector<std::vector<int>>> calls; // per call, per port
    std::vector<std::vector<int>> want;               // per call
};

class FrameSyncMerge : public ::testing::TestWithParam<SyncCase> {};

TEST_P(FrameSyncMerge, Emits) {
    // The first call sets the number of ports, so every call of a case must list the same number.
    // The object is shared by the calls so that held markers carry over.
    FrameSync fs(GetParam().calls[0].size());
    for (size_t c = 0; c < GetParam().calls.size(); ++c) {
        EXPECT_EQ(call(fs, GetParam().calls[c]), GetParam().want[c]) << "call " << c;
    }
}

// Only the fronts of the queues are compared. With {9, 2} and {5}, 5 goes first, then 9, and 2
// last because it sat behind 9. In three_ports the marker of the third port is held through the
// first call while 4 and 6 still go out, and is emitted once the other two ports end.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSyncMerge,
    ::testing::Values(
        SyncCase{"interleave", {{{1, 3}, {2, 4}}, {{}, {}}}, {{1, 2, 3, 4}, {}}},
        SyncCase{"empty_port_does_not_block", {{{5}, {}}, {{}, {2}}}, {{5}, {2}}},
        SyncCase{"tie_lowest_port_first", {{{7}, {7}}}, {{7, 7}}},
        SyncCase{"eos_held_until_all_end", {{{-1}, {8, -1}}}, {{8, -1}}},
        SyncCase{"eos_then_next_stream", {{{-1, 1}, {-1, 1}}}, {{-1, 1, 1}}},
        SyncCase{"eos_waits_for_silent_port", {{{-1}, {}}, {{}, {3}}, {{}, {-1}}}, {{}, {3}, {-1}}},
        SyncCase{"out_of_order_port_keeps_delivery_order", {{{9, 2}, {5}}}, {{5, 9, 2}}},
        SyncCase{"three_ports", {{{4}, {1, 6}, {2, -1}}, {{-1}, {-1}, {}}}, {{1, 2, 4, 6}, {-1}}},
        SyncCase{"single_port", {{{3, -1, 1}}}, {{3, -1, 1}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FrameSync, FramesPassUnchanged) {
    FrameSync fs;
    auto a = fr(1), b = fr(2);
    FrameSync::input_queues iqs{{b}, {a}};
    FrameSync::output_queues oqs;
    fs(iqs, oqs);
    ASSERT_EQ(std::get<0>(oqs).size(), 2u);
    // These compare pointers, so the very same frame objects must come out, not copies with equal
    // idents.
    EXPECT_EQ(std::get<0>(oqs)[0], a);
    EXPECT_EQ(std::get<0>(oqs)[1], b);
}

TEST(FrameSync, RejectsBadMultiplicityAndPortCount) {
    try {
        FrameSync bad(0);
        // FAIL returns from the test if nothing was thrown; the try block is there so that the
        // text of the error can be checked too.
        FAIL() << "no exception";
    }
    catch (const ValueError& e) {
        EXPECT_EQ(error_message(e), "FrameSync: multiplicity must be positive");
    }
    FrameSync fs(2);
    FrameSync::input_queues iqs(3);
    FrameSync::output_queues oqs;
    try {
        fs(iqs, oqs);
        FAIL() << "no exception";
    }
    catch (const ValueError& e) {
        EXPECT_EQ(error_message(e), "FrameSync: got 3 input queues for multiplicity 2");
    }
    // Too few queues are refused just like too many.
    iqs.resize(1);
    EXPECT_THROW(fs(iqs, oqs), ValueError);
}

TEST(FrameSync, TypesAndRegistry) {
    PluginManager::instance().add("VeltraneAux");
    auto node = Factory::lookup<IFrameMerge>("FrameSync", "fsreg");
    ASSERT_TRUE(node);
    // A node made by the factory has the default multiplicity of two, and lists one input type per
    // port.
    EXPECT_EQ(node->input_types(), std::vector<std::string>(2, type_name<IFrame>()));
    EXPECT_EQ(node->output_types(), std::vector<std::string>{type_name<IFrame>()});
    EXPECT_EQ(node->category(), INode::hydraNode);
    EXPECT_EQ(FrameSync(4).input_types().size(), 4u);
}

TEST(FrameSync, AdaptorCopiesInputsAndGivesOneQueue) {
    FrameSync fs;
    IHydraNodeBase& node = fs;
    // The output starts with three queues on purpose: the adaptor has to leave exactly one,
    // whatever was there before.
    any_queue_vector in(2), out(3);
    in[0].push_back(fr(2));
    in[1].push_back(fr(1));
    in[1].push_back(IFrame::pointer());
    ASSERT_TRUE(node(in, out));
    ASSERT_EQ(out.size(), 1u);
    // The end-of-stream on port 1 is not among the results, because port 0 has not ended.
    ASSERT_EQ(out[0].size(), 2u);
    EXPECT_EQ(Node::unpack<IFrame>(out[0][0])->ident(), 1);
    EXPECT_EQ(Node::unpack<IFrame>(out[0][1])->ident(), 2);
    // The adaptor leaves the caller's queues as they were, with the marker still counted in the
    // second.
    EXPECT_EQ(in[0].size(), 1u);
    EXPECT_EQ(in[1].size(), 2u);
    any_queue_vector wrong(2);
    // A queue element that does not hold a frame pointer must make the call throw; the type of the
    // exception is left open.
    wrong[0].push_back(std::string("x"));
    EXPECT_ANY_THROW(node(wrong, out));
}

TEST(FrameSync, LogLinePattern) {
    std::ostringstream os;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(os);
    Log::add_output(sink);
    FrameSync fs;
    fs.set_name("fs");
    EXPECT_EQ(fs.get_name(), "fs");
    // The level is set on the logger named after the instance, so it has to follow set_name. It
    // goes back to info afterwards because loggers are shared by name across the process.
    Log::logger("glue/FrameSync/fs", false)->set_level(spdlog::level::debug);
    call(fs, {{1}, {2}});
    Log::logger("glue/FrameSync/fs", false)->set_level(spdlog::level::info);
    // The sink refers to the local stream os, so it must be detached before the test ends.
    Log::remove_output(sink);
    const std::string text = os.str();
    const std::regex line(R"(\[\d\d:\d\d:\d\d\.\d{3}\] D \[  glue  \] <FrameSync:fs> oqs size: 2)");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
    // The newline alternative lets the match begin at any line of the text, without relying on ^
    // matching after a line break.
    const std::regex port(
        R"((^|\n)\[\d\d:\d\d:\d\d\.\d{3}\] D \[  glue  \] <FrameSync:fs> port 1 frame 2)");
    EXPECT_TRUE(std::regex_search(text, port)) << text;
}

namespace {
    /// Per port, nrounds rounds of up to five frames of rising idents (ties happen), each
    /// round's idents from 20 * round on, each round ended by an end-of-stream.
    std::vector<std::vector<IFrame::pointer>> random_streams(std::mt19937& rng, size_t nports,
                                                             int nrounds) {
        std::vector<std::vector<IFrame::pointer>> streams(nports);
        // All ports start a round from the same ident, so ties between ports occur as well as
        // within one.
        int next_ident = 0;
        for (int r = 0; r < nrounds; ++r) {
            for (auto& s : streams) {
                // Up to five frames with steps of at most 2 stay within 10 of the round's start.
                // Round 1 thus uses 20 to 30, and ident / 20 gives the round back.
                const int n = rng() % 6;
                int id = next_ident;
                for (int i = 0; i < n; ++i) {
                    id += rng() % 3; // ties happen
                    s.push_back(fr(id));
                }
                // A round is closed even when it holds no frames, so every port carries exactly
                // nrounds markers.
                s.push_back(nullptr);
            }
            next_ident += 20;
        }
        return streams;
    }

    /// The merge model: smallest ident among fronts, lowest port on ties; all-eos emits one
    /// null.
    void merge_model(std::vector<std::deque<IFrame::pointer>>& model,
                     std::vector<IFrame::pointer>& want) {
        const size_t nports = model.size();
        while (true) {
            // -1 means that no port has a frame at its front.
            int best = -1;
            size_t neos = 0;
            for (size_t k = 0; k < nports; ++k) {
                // An empty port neither blocks the others nor counts as ended, so frames may go
                // out while it is silent, but an end-of-stream may not.
                if (model[k].empty()) continue;
                if (!model[k].front()) {
                    ++neos;
                    continue;
                }
                // The strict comparison keeps the earlier port on equal idents.
                if (best < 0 || model[k].front()->ident() < model[best].front()->ident()) {
                    best = k;
                }
            }
            if (best >= 0) {
                want.push_back(model[best].front());
                model[best].pop_front();
            }
            else if (neos == nports) {
                // Every front is a null here, so one marker is taken from each port and a single
                // one is emitted for all.
                for (auto& q : model)
                    q.pop_front();
                want.push_back(nullptr);
            }
            else {
                // What is left are markers waiting for silent ports. They stay in the queues,
                // which the caller keeps for its next chunk.
                break;
            }
        }
    }

    /// Invariants independent of the model: every frame once, one end-of-stream per round,
    /// each port's frames in its order, the frames of one round between two markers.
    void expect_stream_invariants(const std::vector<std::vector<IFrame::pointer>>& streams,
                                  const std::vector<IFrame::pointer>& got, int nrounds, int trial) {
        const size_t nports = streams.size();
        // The size of a stream includes its nrounds markers, so they are subtracted to count
        // frames alone.
        size_t nframes = 0;
        for (const auto& s : streams)
            nframes += s.size() - nrounds;
        EXPECT_EQ(got.size(), nframes + nrounds);
        EXPECT_EQ((int)std::count(got.begin(), got.end(), nullptr), nrounds);
        for (size_t k = 0; k < nports; ++k) {
            // Frames are matched by pointer, so equal idents on different ports cannot be
            // confused.
            std::vector<IFrame::pointer> mine, sent_frames;
            for (const auto& f : streams[k]) {
                if (f) sent_frames.push_back(f);
            }
            for (const auto& f : got) {
                if (f &&
                    std::find(sent_frames.begin(), sent_frames.end(), f) != sent_frames.end()) {
                    mine.push_back(f);
                }
            }
            EXPECT_EQ(mine, sent_frames) << "port " << k << " order, trial " << trial;
        }
        // Between consecutive end-of-stream markers come exactly the frames of one round.
        int round = 0;
        for (const auto& f : got) {
            if (!f) {
                ++round;
                continue;
            }
            // The number of markers passed so far is the round that the frame must belong to.
            EXPECT_EQ(f->ident() / 20, round) << "trial " << trial;
        }
    }
} // namespace

// Frames delivered in random chunks over many calls through the type-erased adaptor come out
// each once, per port in delivery order, as the merge of queue fronts says, with one
// end-of-stream per round that every port has ended.
TEST(FrameSync, RandomChunksThroughAdaptor) {
    // The fixed seed makes each run draw the same streams and chunks, so a reported trial can be
    // repeated.
    std::mt19937 rng(77);
    for (int trial = 0; trial < 30; ++trial) {
        const size_t nports = 1 + rng() % 4;
        const int nrounds = 1 + rng() % 3;
        const auto streams = random_streams(rng, nports, nrounds);

        FrameSync fs(nports);
        IHydraNodeBase& node = fs;
        std::vector<size_t> sent(nports, 0);
        std::vector<std::deque<IFrame::pointer>> model(nports);
        std::vector<IFrame::pointer> got, want;
        while (true) {
            any_queue_vector in(nports), out;
            bool any = false;
            for (size_t k = 0; k < nports; ++k) {
                // A port sends up to three entries per call, possibly none, and never more than it
                // has left.
                const size_t n = std::min<size_t>(rng() % 4, streams[k].size() - sent[k]);
                for (size_t i = 0; i < n; ++i) {
                    in[k].push_back(streams[k][sent[k]]);
                    model[k].push_back(streams[k][sent[k]]);
                    ++sent[k];
                    any = true;
                }
            }
            ASSERT_TRUE(node(in, out));
            ASSERT_EQ(out.size(), 1u);
            for (const auto& a : out[0])
                got.push_back(Node::unpack<IFrame>(a));
            // The model must run after each chunk, not once at the end: silent ports do not block,
            // so the order of the output depends on how the input was cut up.
            merge_model(model, want);
            bool done = true;
            for (size_t k = 0; k < nports; ++k)
                done = done && sent[k] == streams[k].size();
            // The loop ends only after a call in which nothing was sent. That extra call with
            // empty queues shows that no output was still owed or is repeated.
            if (done && !any) break;
        }
        // Pointers are compared, so this covers the identity of the frames and the places of the
        // end-of-stream markers. It stops the test at the first bad trial.
        ASSERT_EQ(got, want) << "trial " << trial;

        expect_stream_invariants(streams, got, nrounds, trial);
    }
}
