// Clusters as tensors and back.
#include "ClusterChecks.h"
#include "ClusterTestHelpers.h"
#include "TestHelpers.h"
#include "VeltraneAux/SimpleCluster.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/TensorDMcluster.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace ClusterTest;
using Veltrane::Testing::expect_cluster_roundtrip;
using Veltrane::Testing::message_of;
using Veltrane::Testing::parse_json;

namespace {

    // The ident lands in the parent tensor's metadata; the default 5 is the value that the Layout
    // test expects there.
    ICluster::pointer hand_cluster(const HandCluster& hand, int ident = 5) {
        return std::make_shared<SimpleCluster>(hand.graph, ident);
    }

    /// The tensor of tens at datapath replaced by make(old).
    void replace(ITensor::vector& tens, const std::string& datapath,
                 const std::function<ITensor::pointer(const ITensor&)>& make) {
        // The loop takes the pointers by reference, so the assignment swaps the tensor inside the
        // caller's vector. Only the first tensor with a matching datapath is replaced.
        for (auto& ten : tens) {
            if (ten->metadata()["datapath"].asString() == datapath) {
                ten = make(*ten);
                return;
            }
        }
        // Reaching this point means that a table entry names an array the hand cluster does not
        // write. FAIL records that and returns, which gtest permits only in a function returning
        // void.
        FAIL() << "no tensor at " << datapath;
    }

    // Builds zeros of type T in the given shape but keeps the old metadata, so the parent's listed
    // datapath still leads to the new tensor.
    template <typename T>
    ITensor::pointer retyped(const ITensor& old, const ITensor::shape_t& shape) {
        // The element count is the product of the extents, so the data always fits the claimed
        // shape: {3, 7, 1} gives 21 elements.
        size_t nelem = 1;
        for (auto extent : shape)
            nelem *= extent;
        std::vector<T> data(nelem, T(0));
        return std::make_shared<SimpleTensor>(shape, data.data(), old.metadata());
    }

    /// A tensor of doubles that claims a shape without bytes behind it.
    class HollowTensor : public ITensor {
      public:
        // The shape is free to claim anything, while size() stays 0 and data() stays null. A
        // reader has to compare the byte count with the shape before it touches the data.
        HollowTensor(shape_t shape, Configuration md) : m_shape(shape), m_md(md) {}
        const std::type_info& element_type() const override { return typeid(double); }
        size_t element_size() const override { return sizeof(double); }
        shape_t shape() const override { return m_shape; }
        const std::byte* data() const override { return nullptr; }
        size_t size() const override { return 0; }
        Configuration metadata() const override { return m_md; }

      private:
        shape_t m_shape;
        Configuration m_md;
    };

    ITensor::pointer with_parent_md(const ITensor& old, const std::string& key,
                                    const Configuration& value) {
        // metadata() returns by value, so changing md leaves the old tensor as it was; the caller
        // has to store the returned tensor in place of the parent.
        auto md = old.metadata();
        md[key] = value;
        return std::make_shared<SimpleTensor>(md);
    }

} // namespace

TEST(TensorDMcluster, Layout) {
    HandCluster hand;
    const auto tens = TensorDM::as_tensors(hand_cluster(hand), "clusters/5");
    // One parent, five node arrays (one per node letter) and seven edge arrays. The parent comes
    // first and the loop below relies on that by starting at index 1.
    ASSERT_EQ(tens.size(), 1u + 5u + 7u);

    const auto& parent = tens[0];
    // The parent carries metadata only: its element type is void, and it has no bytes and no
    // dimensions.
    EXPECT_EQ(parent->element_type(), typeid(void));
    EXPECT_EQ(parent->size(), 0u);
    EXPECT_TRUE(parent->shape().empty());
    const auto md = parent->metadata();
    EXPECT_EQ(md["datatype"].asString(), "cluster");
    EXPECT_EQ(md["datapath"].asString(), "clusters/5");
    EXPECT_EQ(md["ident"].asInt(), 5);

    std::set<std::string> listed;
    for (const char* key : {"nodes", "edges"}) {
        for (const auto& name : md[key].getMemberNames()) {
            // Node arrays are named by one letter and edge arrays by two, one for each end of the
            // edge.
            EXPECT_EQ(name.size(), key[0] == 'n' ? 1u : 2u);
            EXPECT_EQ(md[key][name].asString(), std::string("clusters/5/") + key + "/" + name);
            listed.insert(md[key][name].asString());
        }
    }
    // The expected column count of each node array, by node letter. Every edge array has three
    // columns instead.
    const std::map<std::string, size_t> columns{{"a", 6}, {"w", 12}, {"b", 39}, {"s", 7}, {"m", 5}};
    std::set<std::string> written;
    for (size_t ind = 1; ind < tens.size(); ++ind) {
        const auto tmd = tens[ind]->metadata();
        EXPECT_EQ(tmd.size(), 2u);
        const std::string path = tmd["datapath"].asString();
        written.insert(path);
        const auto shape = tens[ind]->shape();
        ASSERT_EQ(shape.size(), 2u);
        const bool node = path.find("/nodes/") != std::string::npos;
        EXPECT_EQ(tmd["datatype"].asString(), node ? "clnodeset" : "cledgeset");
        EXPECT_EQ(tens[ind]->dtype(), node ? "f8" : "i4");
        // The last letter of a node path is the node letter, so "clusters/5/nodes/w" looks up 12.
        // The lookup runs only for node paths.
        EXPECT_EQ(shape[1], node ? columns.at(path.substr(path.size() - 1)) : 3u) << path;
        // Doubles take 8 bytes and 4-byte ints take 4, so a wire array of 6 rows has 6 * 12 * 8 =
        // 576 bytes.
        EXPECT_EQ(tens[ind]->size(), shape[0] * shape[1] * (node ? 8 : 4));
    }
    // Equality of the sets works both ways: every listed path has a tensor, and no array is
    // written without being listed.
    EXPECT_EQ(listed, written);

    // An empty cluster lists empty objects.
    const auto empty =
        TensorDM::as_tensors(std::make_shared<SimpleCluster>(cluster_graph_t(), 0), "c");
    // Node kinds without nodes get no array, so the parent is all that remains. Its two members
    // must still be objects, not null.
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0]->metadata()["nodes"].isObject());
    EXPECT_TRUE(empty[0]->metadata()["edges"].isObject());
    EXPECT_EQ(empty[0]->metadata()["nodes"].size(), 0u);
}

TEST(TensorDMcluster, ReadsBack) {
    HandCluster hand;
    const auto tens = TensorDM::as_tensors(hand_cluster(hand, 9), "clusters/9");
    for (const std::string path : {"clusters/9", ""}) {
        const auto back = TensorDM::as_cluster(tens, hand.anodes, path);
        // 9 differs from the default ident of hand_cluster, so it can only have come through the
        // tensors.
        EXPECT_EQ(back->ident(), 9);
        expect_cluster_roundtrip(hand.graph, back->graph(), false);
    }
}

TEST(TensorDMcluster, EdgeNameInEitherOrder) {
    HandCluster hand;
    auto tens = TensorDM::as_tensors(hand_cluster(hand), "c");
    auto md = tens[0]->metadata();
    // Only the name in the parent is turned round; both names stand for the same array, whose
    // datapath and columns are untouched. The old name is then removed so that the edges are not
    // listed twice.
    md["edges"]["sa"] = md["edges"]["as"];
    md["edges"].removeMember("as");
    tens[0] = std::make_shared<SimpleTensor>(md);
    expect_cluster_roundtrip(hand.graph, TensorDM::as_cluster(tens, hand.anodes)->graph(), false);
}

TEST(TensorDMcluster, LaterSetWithSameDatapathWins) {
    HandCluster hand;
    auto tens = TensorDM::as_tensors(hand_cluster(hand, 1), "c");
    HandCluster other;
    // Vertex 15 is emptied in place rather than removed, so the other vertices keep their numbers.
    // Its edges go first, since an edge may not end at a node without a kind.
    boost::clear_vertex(15, other.graph);
    other.graph[15] = cluster_node_t();
    for (const auto& ten : TensorDM::as_tensors(hand_cluster(other, 2), "c"))
        tens.push_back(ten);
    // The first parent by datatype, the later arrays by datapath.
    const auto back = TensorDM::as_cluster(tens, hand.anodes, "c");
    // Ident 2 belongs to the appended set, so its parent is the one used, not just its arrays.
    EXPECT_EQ(back->ident(), 2);
    // A default node has code 0. Vertex 15 being empty shows that the node arrays, too, come from
    // the appended set.
    EXPECT_EQ(back->graph()[15].code(), 0);
}

namespace {

    // One way to spoil a valid tensor set. The name becomes part of the gtest name, so it must be
    // unique and free of spaces and dashes; the message is compared in full.
    struct BadTensors {
        const char* name;
        std::function<void(ITensor::vector&)> change;
        std::string message;
    };

    // Each change gets a fresh set written at datapath "c" and breaks one thing in it, so the
    // paths below all start with "c". The ident 1e10 is a number, but lies beyond the range of a
    // 32-bit int.
    const BadTensors bad_tensors[] = {
        {"NodeElementType",
         [](auto& tens) {
             replace(tens, "c/nodes/b",
                     [](const ITensor& old) { return retyped<float>(old, old.shape()); });
         },
         "cluster array tensor at datapath \"c/nodes/b\" has element type \"f4\", not \"f8\""},
        {"EdgeElementType",
         [](auto& tens) {
             replace(tens, "c/edges/bw",
                     [](const ITensor& old) { return retyped<double>(old, old.shape()); });
         },
         "cluster array tensor at datapath \"c/edges/bw\" has element type \"f8\", not \"i4\""},
        {"Dimensions",
         [](auto& tens) {
             replace(tens, "c/nodes/s", [](const ITensor& old) {
                 // 21 doubles fill this shape exactly, so the number of dimensions is the only
                 // thing wrong.
                 return retyped<double>(old, {3, 7, 1});
             });
         },
         "cluster array tensor at datapath \"c/nodes/s\" has 3 dimensions, not 2"},
        {"TooFewBytes",
         [](auto& tens) {
             replace(tens, "c/nodes/w", [](const ITensor& old) {
                 auto ten = std::make_shared<SimpleTensor>(old.shape(), (const double*)nullptr,
                                                           old.metadata());
                 // 88 bytes are 11 doubles, one short of even a single wire row of 12; the full
                 // shape needs 576.
                 ten->store().resize(8 * 11);
                 return ten;
             });
         },
         "cluster array tensor at datapath \"c/nodes/w\" has 88 bytes, its shape (6, 12) needs "
         "576"},
        {"ShapeOverflow",
         [](auto& tens) {
             replace(tens, "c/nodes/w", [](const ITensor& old) {
                 // 2^62 * 16 is 2^66, which wraps to 0 in a 64-bit size_t. A plain product would
                 // then agree with the tensor's size of 0, so the overflow has to be detected by
                 // itself.
                 return std::make_shared<HollowTensor>(ITensor::shape_t{size_t(1) << 62, 16},
                                                       old.metadata());
             });
         },
         "cluster array tensor at datapath \"c/nodes/w\" has a shape too large"},
        {"HollowShape",
         [](auto& tens) {
             replace(tens, "c/nodes/b", [](const ITensor& old) {
                 // 1000000 * 39 * 8 = 312000000 does not overflow, so this case gets as far as the
                 // comparison with the actual byte count.
                 return std::make_shared<HollowTensor>(ITensor::shape_t{1000000, 39},
                                                       old.metadata());
             });
         },
         "cluster array tensor at datapath \"c/nodes/b\" has 0 bytes, its shape (1000000, 39) "
         "needs 312000000"},
        {"NodesNotObject",
         [](auto& tens) { tens[0] = with_parent_md(*tens[0], "nodes", "c/nodes/w"); },
         "cluster at datapath \"c\": \"nodes\" is not an object"},
        {"MemberNotString",
         [](auto& tens) {
             auto md = tens[0]->metadata();
             md["edges"]["bw"] = 3;
             tens[0] = std::make_shared<SimpleTensor>(md);
         },
         "cluster at datapath \"c\": \"edges\" member \"bw\" is not a datapath string"},
        {"EdgeNameShort",
         [](auto& tens) {
             auto md = tens[0]->metadata();
             // The path leads to an existing edge array, so the length of the name is the only
             // cause of the error.
             md["edges"]["b"] = "c/edges/bw";
             tens[0] = std::make_shared<SimpleTensor>(md);
         },
         "cluster at datapath \"c\": edge array name \"b\" does not have two letters"},
        {"IdentNotInt", [](auto& tens) { tens[0] = with_parent_md(*tens[0], "ident", "five"); },
         "cluster at datapath \"c\": \"ident\" is not an int"},
        {"IdentTooLarge", [](auto& tens) { tens[0] = with_parent_md(*tens[0], "ident", 1e10); },
         "cluster at datapath \"c\": \"ident\" is not an int"},
        {"ArrayAbsent",
         [](auto& tens) {
             auto md = tens[0]->metadata();
             md["nodes"]["b"] = "c/nodes/x";
             tens[0] = std::make_shared<SimpleTensor>(md);
         },
         "no tensor at datapath \"c/nodes/x\""},
        {"NoParent", [](auto& tens) { tens.erase(tens.begin()); },
         "no tensor of datatype \"cluster\""},
    };

    class TensorDMclusterBad : public ::testing::TestWithParam<BadTensors> {};

    TEST_P(TensorDMclusterBad, RejectedWithMessage) {
        HandCluster hand;
        auto tens = TensorDM::as_tensors(hand_cluster(hand), "c");
        GetParam().change(tens);
        // The set is changed before message_of is entered, so only an error thrown by as_cluster
        // can count as the rejection.
        EXPECT_EQ(message_of<ValueError>([&] { TensorDM::as_cluster(tens, hand.anodes); }),
                  GetParam().message);
    }

    INSTANTIATE_TEST_SUITE_P(Table, TensorDMclusterBad, ::testing::ValuesIn(bad_tensors),
                             [](const auto& info) { return std::string(info.param.name); });

} // namespace
