// Type-erased node adaptors: unpacking, the true/false contract and port lists.
#include "VeltraneIface/IFaninNode.h"
#include "VeltraneIface/IFanoutNode.h"
#include "VeltraneIface/IFrameMerge.h"
#include "VeltraneIface/IFunctionNode.h"
#include "VeltraneIface/ISinkNode.h"
#include "VeltraneIface/ISourceNode.h"
#include "VeltraneIface/ITensorSetSink.h"

#include <gtest/gtest.h>

#include <complex>

using namespace Veltrane;

namespace {

    struct Num {
        int value;
    };
    struct Other {};
    using num_ptr = std::shared_ptr<const Num>;

    // Doubles its input; answers false when told to.
    struct Doubler : IFunctionNode<Num, Num> {
        // Counted before anything else, so a test can tell an input the adaptor refused (count
        // unchanged) from a component that ran and answered false.
        int calls{0};
        bool answer{true};
        bool operator()(const input_pointer& in, output_pointer& out) override {
            ++calls;
            // The output is made whatever the answer, so in the test of a false answer it is the
            // adaptor that must drop a finished value. A null input leaves out as it was passed
            // in.
            if (in) out = std::make_shared<Num>(Num{2 * in->value});
            return answer;
        }
    };

    struct Summer : IFaninNode<Num, Num, 0> {
        int calls{0};
        bool operator()(const input_vector& in, output_pointer& out) override {
            ++calls;
            int tot = 0;
            // A null input adds zero rather than being dereferenced.
            for (const auto& one : in)
                tot += one ? one->value : 0;
            out = std::make_shared<Num>(Num{tot});
            return true;
        }
    };

    // Declares nports outputs and fills them with copies of the input.
    struct Copier : IFanoutNode<Num, Num, 0> {
        size_t nports{3};
        size_t nmade{3};
        std::vector<std::string> output_types() override { return Node::type_names<Num>(nports); }
        bool operator()(const input_pointer& in, output_vector& out) override {
            // assign() sets the length as well as the values, so nmade can disagree with the
            // nports that output_types() declares.
            out.assign(nmade, in);
            return true;
        }
    };

    struct Counter : ISinkNode<Num> {
        int seen{0};
        bool operator()(const input_pointer& in) override {
            if (in) ++seen;
            return true;
        }
    };

    // Emits every input of every queue, port order.
    struct Passer : IHydraNodeVT<Num, std::tuple<Num>, 0> {
        bool operator()(input_queues& inqs, output_queues& outqs) override {
            for (auto& q : inqs) {
                for (auto& one : q)
                    std::get<0>(outqs).push_back(one);
                // Empties the component's own queues on purpose: the test then checks that the
                // caller's queues keep their entries.
                q.clear();
            }
            return true;
        }
    };

    // The conversion to num_ptr comes before the boxing because any_cast matches the exact held
    // type; a shared_ptr to non-const Num would not unpack.
    boost::any num(int value) { return num_ptr(std::make_shared<Num>(Num{value})); }
    // Throws bad_any_cast for another type, and needs a non-null pointer since it is dereferenced
    // unchecked.
    int value_of(const boost::any& a) { return boost::any_cast<num_ptr>(a)->value; }

} // namespace

TEST(FunctionNode, NullInputReachesComponentAndNullOutputIsStored) {
    Doubler comp;
    IFunctionNodeBase& node = comp;
    // Starts as a real value, so the null found afterwards must have been stored by the call.
    boost::any out = num(5);
    ASSERT_TRUE(node(boost::any(num_ptr()), out));
    EXPECT_EQ(comp.calls, 1);
    ASSERT_EQ(out.type(), typeid(num_ptr));
    EXPECT_EQ(boost::any_cast<num_ptr>(out), nullptr);
}

TEST(FunctionNode, MismatchedInputThrowsBeforeComponentRuns) {
    Doubler comp;
    IFunctionNodeBase& node = comp;
    boost::any out;
    // An empty any is a type mismatch, unlike an any that holds a null num_ptr, which is a valid
    // input.
    EXPECT_THROW(node(boost::any(), out), boost::bad_any_cast);
    EXPECT_THROW(node(boost::any(std::make_shared<const Other>()), out), boost::bad_any_cast);
    // A pointer to non-const is not the port type either.
    EXPECT_THROW(node(boost::any(std::make_shared<Num>(Num{1})), out), boost::bad_any_cast);
    EXPECT_EQ(comp.calls, 0);
    EXPECT_TRUE(out.empty());
}

TEST(FunctionNode, FalseLeavesOutputUntouched) {
    Doubler comp;
    IFunctionNodeBase& node = comp;
    comp.answer = false;
    boost::any out = num(7);
    // Doubler has made a 6 here, yet the 7 must survive; the same call with a true answer then
    // stores the 6.
    EXPECT_FALSE(node(num(3), out));
    EXPECT_EQ(value_of(out), 7);
    comp.answer = true;
    EXPECT_TRUE(node(num(3), out));
    EXPECT_EQ(value_of(out), 6);
}

TEST(FaninNode, SecondInputOfWrongTypeThrowsWithoutCall) {
    Summer comp;
    IFaninNodeBase& node = comp;
    boost::any out;
    // The bad entry sits between two good ones, so a call count of zero shows that the whole
    // vector is unpacked before the component runs. With the entry replaced the sum is 1 + 2 + 3 =
    // 6.
    any_vector in{num(1), boost::any(std::make_shared<const Other>()), num(3)};
    EXPECT_THROW(node(in, out), boost::bad_any_cast);
    EXPECT_EQ(comp.calls, 0);
    in[1] = num(2);
    ASSERT_TRUE(node(in, out));
    EXPECT_EQ(value_of(out), 6);
}

TEST(FanoutNode, OutputVectorHasExactlyThePortCount) {
    Copier comp;
    IFanoutNodeBase& node = comp;
    // Five stale entries of 9 against three ports: both the length and the values have to be
    // replaced.
    any_vector out(5, num(9));
    ASSERT_TRUE(node(num(4), out));
    ASSERT_EQ(out.size(), 3u);
    for (const auto& one : out)
        EXPECT_EQ(value_of(one), 4);

    comp.nmade = 2; // a component that fills fewer outputs than its ports
    EXPECT_THROW(node(num(4), out), std::length_error);
}

TEST(SinkNode, ChecksAndCalls) {
    Counter comp;
    ISinkNodeBase& node = comp;
    EXPECT_TRUE(node(num(1)));
    EXPECT_TRUE(node(boost::any(num_ptr())));
    EXPECT_THROW(node(boost::any(3)), boost::bad_any_cast);
    // Three calls leave a count of one: the null input was accepted but not counted, and the int
    // threw.
    EXPECT_EQ(comp.seen, 1);
}

// Counts up to a limit, then ends its stream with a null value.
struct Ticker : ISourceNode<Num> {
    int next{0};
    int limit{2};
    bool operator()(output_pointer& out) override {
        if (next < limit) out = std::make_shared<Num>(Num{next});
        ++next;
        // With limit 2 the calls give 0, 1, then true with out left unset (next becomes 3), then
        // false (next becomes 4).
        return next <= limit + 1;
    }
};

TEST(SourceNode, MakesValuesThenEndOfStreamThenFalse) {
    Ticker comp;
    ISourceNodeBase& node = comp;
    EXPECT_EQ(node.category(), INode::sourceNode);
    EXPECT_TRUE(node.input_types().empty());
    EXPECT_EQ(node.output_types(), std::vector<std::string>{type_name<Num>()});
    // Holds an int, so the first call has to replace a value of a foreign type.
    boost::any out(7);
    ASSERT_TRUE(node(out));
    EXPECT_EQ(value_of(out), 0);
    ASSERT_TRUE(node(out));
    EXPECT_EQ(value_of(out), 1);
    ASSERT_TRUE(node(out));
    // Ticker did not touch its output on this call, so the null shows that the component does not
    // get the earlier 1 back.
    EXPECT_FALSE(Node::unpack<Num>(out));
    boost::any left(5);
    EXPECT_FALSE(node(left));
    EXPECT_EQ(boost::any_cast<int>(left), 5); // false leaves the value untouched
}

TEST(HydraNode, OneOutputQueueAndInputsUnchanged) {
    Passer comp;
    IHydraNodeBase& node = comp;
    any_queue_vector inqs(2);
    inqs[0] = {num(1), num(3)};
    inqs[1] = {num(2)};
    // Four queues for a node with one output port; the call must cut them to one.
    any_queue_vector outqs(4);
    ASSERT_TRUE(node(inqs, outqs));
    ASSERT_EQ(outqs.size(), 1u);
    ASSERT_EQ(outqs[0].size(), 3u);
    EXPECT_EQ(value_of(outqs[0][0]), 1);
    // The order is 1, 3, 2 because Passer empties queue 0 before it turns to queue 1.
    EXPECT_EQ(value_of(outqs[0][2]), 2);
    ASSERT_EQ(inqs[0].size(), 2u);
    ASSERT_EQ(inqs[1].size(), 1u);
    EXPECT_EQ(value_of(inqs[0][1]), 3);

    inqs[1].push_back(boost::any(std::string("x")));
    EXPECT_THROW(node(inqs, outqs), boost::bad_any_cast);
}

TEST(NodeContract, CategoriesSignaturesAndPortLists) {
    Doubler fn;
    Summer fanin;
    Counter sink;
    Passer hydra;
    EXPECT_EQ(fn.category(), INode::functionNode);
    EXPECT_EQ(fanin.category(), INode::faninNode);
    EXPECT_EQ(sink.category(), INode::sinkNode);
    EXPECT_EQ(hydra.category(), INode::hydraNode);
    EXPECT_EQ(fn.concurrency(), 1);
    EXPECT_TRUE(fanin.input_types().empty()); // run-time port count, not overridden
    EXPECT_TRUE(hydra.input_types().empty());
    EXPECT_EQ(hydra.output_types(), std::vector<std::string>{type_name<Num>()});
    // These are Itanium C++ ABI manglings, each identifier preceded by its length, so the exact
    // strings depend on the compiler's ABI. In the last one S1_ refers back to IFrame instead of
    // spelling it twice.
    EXPECT_EQ(type_name<IFrame>(), "N8Veltrane6IFrameE");
    EXPECT_EQ(type_name<ITensorSet>(), "N8Veltrane10ITensorSetE");
    EXPECT_EQ(type_name<ITensor>(), "N8Veltrane7ITensorE");
    const std::string fnode = type_name<IFunctionNode<IFrame, IFrame>>();
    EXPECT_EQ(fnode, "N8Veltrane13IFunctionNodeINS_6IFrameES1_EE");
}

TEST(Dtype, ElementTypeCodes) {
    // The three char types are distinct in C++ and get distinct codes. The "i8" for long assumes a
    // platform with 8-byte long, and complex codes count both parts, so two floats are "c8".
    const std::vector<std::pair<std::string, std::string>> cases{
        {dtype<char>(), "c"},
        {dtype<std::byte>(), "B"},
        {dtype<signed char>(), "i1"},
        {dtype<short>(), "i2"},
        {dtype<int>(), "i4"},
        {dtype<long>(), "i8"},
        {dtype<unsigned char>(), "u1"},
        {dtype<unsigned short>(), "u2"},
        {dtype<unsigned int>(), "u4"},
        {dtype<unsigned long>(), "u8"},
        {dtype<float>(), "f4"},
        {dtype<double>(), "f8"},
        {dtype<std::complex<float>>(), "c8"},
        {dtype<std::complex<double>>(), "c16"},
        {dtype<void>(), ""},
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ(got, want);
}
