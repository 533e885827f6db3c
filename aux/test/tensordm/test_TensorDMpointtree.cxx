/*
 * Exercises the conversion of a tree of local point clouds, and of named sets of datasets, to
 * tensors and back. The writer numbers nodes in pre-order, stores the parent position of each,
 * concatenates clouds of equal name over the nodes, and keeps per-node point counts so that the
 * reader can cut them apart again. Expected results come from a separate recursive walk in the
 * helpers, which the round-trip tests compare node by node. The malformed-input cases start from
 * one small valid tree, whose tensor order they index directly, so a change of layout affects them
 * too.
 */
#include "TensorTestHelpers.h"
#include "TestHelpers.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/TensorDMpointtree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

using namespace Veltrane;
using namespace Veltrane::Aux;
using namespace Veltrane::Aux::TensorDM;
using TensorTest::expect_error;
using Veltrane::TestSupport::datapath_of;
using Veltrane::TestSupport::x_dataset;
using node_t = PointCloud::Tree::Points::node_t;

namespace {

    /// One node of a tree in pre-order as the test sees it.
    struct Flat {
        // Pre-order position of the parent; the root holds 0, its own position.
        int parent;
        size_t nchildren;
        // Borrowed from the node, so the tree must outlive the record.
        const PointCloud::named_pointclouds_t* pcs;
    };

    /// Pre-order by plain recursion, independent of the tree's own walk.
    void reference_walk(const node_t& node, int parent, std::vector<Flat>& out) {
        // Taken before the push, so it equals the index this node's record gets and can be handed
        // to the children as their parent.
        const int me = int(out.size());
        out.push_back({parent, node.nchildren(), &node.value().local_pcs()});
        for (const auto& kid : node.children())
            reference_walk(*kid, me, out);
    }

    std::vector<Flat> flatten(const node_t& root) {
        std::vector<Flat> ret;
        reference_walk(root, 0, ret);
        return ret;
    }

    void expect_array_eq(const PointCloud::Array& a, const PointCloud::Array& b,
                         const std::string& what) {
        EXPECT_EQ(a.dtype(), b.dtype()) << what;
        EXPECT_EQ(a.shape(), b.shape()) << what;
        // Stops here on a size mismatch, since the byte comparison below would otherwise read past
        // the shorter array.
        ASSERT_EQ(a.size_bytes(), b.size_bytes()) << what;
        // Empty arrays may have a null data pointer, which memcmp must not be given even for zero
        // bytes.
        if (a.size_bytes()) {
            EXPECT_EQ(0, std::memcmp(a.bytes(), b.bytes(), a.size_bytes())) << what;
        }
    }

    /// Local point clouds as a reader returns them: those without points are dropped.
    void expect_pcs_eq(const PointCloud::named_pointclouds_t& wrote,
                       const PointCloud::named_pointclouds_t& got, const std::string& what) {
        // Clouds with points that were written. Each is looked up by name below, so equal totals
        // at the end also rule out extra clouds in the result.
        size_t nonempty = 0;
        for (const auto& [name, ds] : wrote) {
            if (!ds.size_major()) {
                EXPECT_FALSE(got.count(name)) << what << " " << name;
                continue;
            }
            ++nonempty;
            auto it = got.find(name);
            ASSERT_NE(it, got.end()) << what << " " << name;
            EXPECT_EQ(it->second.keys(), ds.keys()) << what << " " << name;
            for (const auto& aname : ds.keys()) {
                expect_array_eq(*ds.get(aname), *it->second.get(aname),
                                what + " " + name + "/" + aname);
            }
        }
        EXPECT_EQ(got.size(), nonempty) << what;
    }

    void expect_tree_eq(const node_t& wrote, const node_t& got) {
        const auto a = flatten(wrote), b = flatten(got);
        // Guards the indexing of b below, which runs over the length of a.
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k) {
            // Parent position and child count at every pre-order step together fix the shape of
            // the tree, including the order of siblings.
            EXPECT_EQ(a[k].parent, b[k].parent) << "node " << k;
            EXPECT_EQ(a[k].nchildren, b[k].nchildren) << "node " << k;
            expect_pcs_eq(*a[k].pcs, *b[k].pcs, "node " + std::to_string(k));
        }
    }

    std::vector<int32_t> ints_of(const ITensor::pointer& ten) {
        // The tensor's size is in bytes and is divided by the 4 bytes of an int32_t; element type
        // is not checked, so callers should pass "i4" tensors.
        std::vector<int32_t> ret(ten->size() / 4);
        if (!ret.empty()) std::memcpy(ret.data(), ten->data(), ten->size());
        return ret;
    }

    /// Root with children A and B, A with child C; "x" of 3 points on the root, 2 on C.
    std::unique_ptr<node_t> small_tree() {
        // Pre-order positions are root 0, A 1, C 2, B 3. This gives the parent array {0, 0, 1, 0}
        // and the "x" counts {3, 0, 2, 0} that the tests below expect or alter.
        auto root = std::make_unique<node_t>();
        root->value().local_pcs()["x"] = x_dataset({1, 2, 3});
        auto* a = root->insert(PointCloud::Tree::Points());
        auto* c = a->insert(PointCloud::Tree::Points());
        c->value().local_pcs()["x"] = x_dataset({4, 5});
        root->insert(PointCloud::Tree::Points());
        return root;
    }

    /// The tensors with the one at datapath replaced.
    ITensor::vector replaced(ITensor::vector tens, const std::string& datapath,
                             ITensor::pointer ten) {
        // The vector is a by-value copy and just its pointers are swapped, so the caller's tensors
        // stay as they were. Order is kept, and a datapath that matches nothing returns the vector
        // unchanged.
        for (auto& one : tens) {
            if (datapath_of(one) == datapath) one = ten;
        }
        return tens;
    }

    template <typename T>
    ITensor::pointer like(const ITensor::pointer& ten, const std::vector<T>& vals) {
        // Metadata, and with it the datapath, carries over so the reader still finds the tensor;
        // shape and element type come from vals. Passing floats for an integer tensor therefore
        // changes its type.
        return std::make_shared<SimpleTensor>(ITensor::shape_t{vals.size()}, vals.data(),
                                              ten->metadata());
    }

    ITensor::pointer at_path(const ITensor::vector& tens, const std::string& datapath) {
        for (const auto& one : tens)
            if (datapath_of(one) == datapath) return one;
        // Callers that pass the result straight to ints_of need the datapath to be present, as
        // ints_of dereferences it.
        return nullptr;
    }

} // namespace

TEST(TensorDMpointtree, LoneRootWithoutPointClouds) {
    node_t root;
    auto tens = as_tensors(root, "tree");
    // With no clouds in the tree neither a named set nor a count map is written, and the header
    // refers to both with empty strings.
    ASSERT_EQ(tens.size(), 1u);
    EXPECT_EQ(tens[0]->dtype(), "i4");
    EXPECT_EQ(tens[0]->shape(), ITensor::shape_t{1});
    EXPECT_EQ(ints_of(tens[0]), std::vector<int32_t>{0});
    auto md = tens[0]->metadata();
    EXPECT_EQ(md["datatype"].asString(), "pctree");
    EXPECT_EQ(md["datapath"].asString(), "tree");
    EXPECT_EQ(md["pointclouds"].asString(), "");
    EXPECT_EQ(md["lpcmaps"].asString(), "");
    auto got = as_pctree(tens, "tree");
    EXPECT_EQ(got->nchildren(), 0u);
    EXPECT_TRUE(got->value().local_pcs().empty());
}

TEST(TensorDMpointtree, LayoutOfSmallTree) {
    auto root = small_tree();
    auto tens = as_tensors(*root, "t");
    std::vector<std::string> paths;
    for (const auto& ten : tens)
        paths.push_back(datapath_of(ten));
    // The malformed-input cases rely on this order: index 0 is the parent array, 4 the dataset of
    // count maps and 5 the counts for "x".
    EXPECT_EQ(paths, (std::vector<std::string>{"t", "t/pointclouds", "t/pointclouds/namedpcs/x",
                                               "t/pointclouds/namedpcs/x/arrays/x", "t/lpcmaps",
                                               "t/lpcmaps/arrays/x"}));
    // Entry k is the parent position of node k: A (1) and B (3) hang from the root, C (2) from A.
    EXPECT_EQ(ints_of(tens[0]), (std::vector<int32_t>{0, 0, 1, 0}));
    auto md = tens[0]->metadata();
    EXPECT_EQ(md["pointclouds"].asString(), "t/pointclouds");
    EXPECT_EQ(md["lpcmaps"].asString(), "t/lpcmaps");
    EXPECT_EQ(tens[1]->metadata()["datatype"].asString(), "pcnamedset");
    EXPECT_EQ(tens[1]->metadata()["items"]["x"].asString(), "t/pointclouds/namedpcs/x");
    EXPECT_EQ(tens[2]->metadata()["datatype"].asString(), "pcdataset");
    EXPECT_EQ(tens[4]->metadata()["arrays"]["x"].asString(), "t/lpcmaps/arrays/x");
    auto named = as_dataset(tens, "t/pointclouds/namedpcs/x");
    // Points are joined in pre-order, the root's three before C's two.
    EXPECT_EQ(named.get("x")->elements<double>().to_vector(), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(tens[5]->dtype(), "i4");
    // Running sums of the counts give the slices: node 0 takes points 0 to 2, node 1 none, node 2
    // points 3 and 4, node 3 none. The counts add up to the 5 joined points.
    EXPECT_EQ(ints_of(tens[5]), (std::vector<int32_t>{3, 0, 2, 0}));

    auto got = as_pctree(tens, "t");
    expect_tree_eq(*root, *got);
    const auto& kids = got->children();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(got->value().local_pcs().at("x").get("x")->elements<double>().to_vector(),
              (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(kids[0]
                  ->children()[0]
                  ->value()
                  .local_pcs()
                  .at("x")
                  .get("x")
                  ->elements<double>()
                  .to_vector(),
              (std::vector<double>{4, 5}));
    EXPECT_TRUE(kids[0]->value().local_pcs().empty());
    EXPECT_TRUE(kids[1]->value().local_pcs().empty());
    // The empty datapath finds the first tree.
    EXPECT_EQ(as_pctree(tens, "")->nchildren(), 2u);
}

TEST(TensorDMpointtree, EmptyCloudsContributeNothing) {
    node_t root;
    root.value().local_pcs()["x"] = x_dataset({});
    // Its array names differ from those of the child's "y", yet the writer accepts the pair
    // because a cloud without points takes no part in the joining.
    root.value().local_pcs()["y"] = PointCloud::Dataset(); // no arrays at all
    auto* kid = root.insert(PointCloud::Tree::Points());
    kid->value().local_pcs()["x"] = x_dataset({7});
    kid->value().local_pcs()["y"] = x_dataset({8, 9});
    auto tens = as_tensors(root, "t");
    // The root's empty cloud is recorded as count 0, the same as a node with no such cloud. The
    // reader can't tell these apart, which is why the name is gone from the root afterwards.
    EXPECT_EQ(ints_of(at_path(tens, "t/lpcmaps/arrays/x")), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(ints_of(at_path(tens, "t/lpcmaps/arrays/y")), (std::vector<int32_t>{0, 2}));
    auto got = as_pctree(tens, "t");
    EXPECT_TRUE(got->value().local_pcs().empty());
    expect_tree_eq(root, *got);
}

TEST(TensorDMpointtree, EmptyParentArrayIsLoneRoot) {
    // The writer stores {0} for a lone root, but the reader also takes an array of length zero as
    // one node.
    auto ten = std::make_shared<SimpleTensor>(ITensor::shape_t{0}, static_cast<const int*>(nullptr),
                                              Testing::parse_json(R"({"datatype":"pctree",
                                                   "datapath":"t","pointclouds":"","lpcmaps":""})"));
    auto got = as_pctree(ITensor::vector{ten}, "t");
    EXPECT_EQ(got->nchildren(), 0u);
}

TEST(TensorDMpointtree, RandomTreesRoundTrip) {
    // The fixed seed repeats the same trees in every run, so a reported trial number can be
    // reproduced.
    std::mt19937 rng(20261222);
    const std::vector<std::string> names{"3d", "2dp0", "2dp1"};
    for (int trial = 0; trial < 60; ++trial) {
        const int nnodes = 1 + int(rng() % 80);
        auto root = std::make_unique<node_t>();
        std::vector<node_t*> made{root.get()};
        for (int k = 1; k < nnodes; ++k) {
            // The parent is picked from the nodes made so far, so insertion order usually differs
            // from pre-order and the writer has to renumber the nodes.
            made.push_back(made[rng() % made.size()]->insert(PointCloud::Tree::Points()));
        }
        // Runs on over the whole tree, giving each point its own value, so points handed to the
        // wrong node or cloud show up. At most 80 nodes * 3 names * 4 points = 960 are made, small
        // enough for the float quarters below to be exact.
        double next = 0;
        for (auto* node : made) {
            for (const auto& name : names) {
                // Leaves the name off the node entirely, while a zero npts below adds a cloud that
                // has arrays but no points; both paths are covered.
                if (rng() % 2) continue;
                const size_t npts = rng() % 5;
                std::vector<double> xs;
                std::vector<float> uv;
                std::vector<int> ids;
                for (size_t i = 0; i < npts; ++i) {
                    xs.push_back(next);
                    uv.push_back(float(next) + 0.25f);
                    uv.push_back(float(next) - 0.25f);
                    ids.push_back(int(next));
                    next += 1;
                }
                PointCloud::Dataset ds;
                ds.add("x", PointCloud::Array(xs));
                // Two floats per point, so the first dimension is npts and matches the length of
                // the other two arrays.
                ds.add("uv", PointCloud::Array(uv.data(), {npts, 2}, false));
                ds.add("id", PointCloud::Array(ids));
                node->value().local_pcs()[name] = ds;
            }
        }
        const std::string path = "clusters/" + std::to_string(trial);
        auto tens = as_tensors(*root, path);
        SCOPED_TRACE("trial " + std::to_string(trial));
        auto got = as_pctree(tens, path);
        tens.clear(); // the tree read back owns its points
        expect_tree_eq(*root, *got);
        // A tree read back writes and reads back as the tree it was read from.
        expect_tree_eq(*root, *as_pctree(as_tensors(*got, path), path));
    }
}

TEST(TensorDMpointtree, WriterRefusesMismatchedClouds) {
    node_t root;
    root.value().local_pcs()["x"] = x_dataset({1});
    auto* kid = root.insert(PointCloud::Tree::Points());
    PointCloud::Dataset other;
    other.add("x", PointCloud::Array(std::vector<float>{1}));
    kid->value().local_pcs()["x"] = other;
    // Clouds of one name are joined over the nodes, so their arrays must agree: here "x" is double
    // on the root and float on the child. Both hold a point, so neither is passed over as empty.
    EXPECT_THROW(as_tensors(root, "t"), ValueError);
    // Starts afresh so that the array name is the sole difference; the float "x" would otherwise
    // remain and trigger the previous refusal again.
    other = PointCloud::Dataset();
    other.add("y", PointCloud::Array(std::vector<double>{1}));
    kid->value().local_pcs()["x"] = other;
    EXPECT_THROW(as_tensors(root, "t"), ValueError);
}

/// A malformed input made from the small tree's tensors, and the message it must give.
struct BadTree {
    // Also serves as the suffix of the generated test name, so it must be unique and use just
    // letters, digits and underscores.
    const char* what;
    // Receives the valid tensors and returns an altered vector; the input is const, so a case
    // builds replacements rather than editing in place.
    std::function<ITensor::vector(const ITensor::vector&)> spoil;
    const char* message;
};

class TensorDMpointtreeBad : public ::testing::TestWithParam<BadTree> {};

TEST_P(TensorDMpointtreeBad, ReaderRefuses) {
    const auto& bad = GetParam();
    auto root = small_tree();
    const auto good = as_tensors(*root, "t");
    const auto tens = bad.spoil(good);
    expect_error<ValueError>([&] { as_pctree(tens, "t"); }, bad.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TensorDMpointtreeBad,
    ::testing::Values(
        BadTree{"parent_not_below",
                [](const ITensor::vector& t) {
                    // Node 2 names itself as parent. A parent position must be lower than the
                    // node's own, which lets a reader attach nodes in array order.
                    return replaced(t, "t", like(t[0], std::vector<int32_t>{0, 0, 2, 0}));
                },
                "pctree at datapath \"t\": node 2 has parent position 2, which is not below its "
                "own"},
        BadTree{"parent_ahead",
                [](const ITensor::vector& t) {
                    // Position 3 is a node of the tree, but it comes after node 1 and so can't be
                    // its parent in pre-order.
                    return replaced(t, "t", like(t[0], std::vector<int32_t>{0, 3, 1, 0}));
                },
                "pctree at datapath \"t\": node 1 has parent position 3, which is not below its "
                "own"},
        BadTree{"parent_negative",
                [](const ITensor::vector& t) {
                    // A plain "less than own position" test would let -1 through, so negative
                    // values have to be refused as well.
                    return replaced(t, "t", like(t[0], std::vector<int32_t>{0, 0, -1, 0}));
                },
                "pctree at datapath \"t\": node 2 has parent position -1, which is not below its "
                "own"},
        BadTree{"root_parent",
                [](const ITensor::vector& t) {
                    // The root has no parent, and its entry must be 0 by convention.
                    return replaced(t, "t", like(t[0], std::vector<int32_t>{1, 0, 1, 0}));
                },
                "pctree at datapath \"t\": the root's parent position is 1, not 0"},
        BadTree{"not_i4",
                [](const ITensor::vector& t) {
                    // The values are the valid ones; the element type alone causes the refusal.
                    return replaced(t, "t", like(t[0], std::vector<float>{0, 0, 1, 0}));
                },
                "pctree at datapath \"t\" has elements of type \"f4\", not \"i4\""},
        BadTree{
            "map_short",
            [](const ITensor::vector& t) {
                // A map needs one count per node, zeros included, so dropping the trailing 0 for B
                // already makes it malformed.
                return replaced(t, "t/lpcmaps/arrays/x", like(t[5], std::vector<int32_t>{3, 0, 2}));
            },
            "local point-cloud map \"t/lpcmaps\" of \"x\" has 3 counts for 4 nodes"},
        BadTree{
            "map_wide",
            [](const ITensor::vector& t) {
                // The expected message assumes a platform where long has 8 bytes.
                return replaced(t, "t/lpcmaps/arrays/x", like(t[5], std::vector<long>{3, 0, 2, 0}));
            },
            "element size mismatch 4 != 8"},
        BadTree{"map_overrun",
                [](const ITensor::vector& t) {
                    // Node 0 uses 3 of the 5 points, leaving 2 for node 2, which asks for 3.
                    return replaced(t, "t/lpcmaps/arrays/x",
                                    like(t[5], std::vector<int32_t>{3, 0, 3, 0}));
                },
                "local point-cloud map \"t/lpcmaps\" of \"x\": count 3 of node 2 runs past the 5 "
                "points of the point cloud"},
        BadTree{"map_negative",
                [](const ITensor::vector& t) {
                    // The sum 3 - 1 + 2 = 4 stays within the 5 points, so checking the total would
                    // not catch this; each count has to be checked by itself.
                    return replaced(t, "t/lpcmaps/arrays/x",
                                    like(t[5], std::vector<int32_t>{3, -1, 2, 0}));
                },
                "local point-cloud map \"t/lpcmaps\" of \"x\": count -1 of node 1 runs past the 5 "
                "points of the point cloud"},
        BadTree{"map_missing",
                [](const ITensor::vector& t) {
                    auto md = t[4]->metadata();
                    // The count tensor stays in the vector, but the reader finds it through this
                    // table, so emptying the table is enough to lose it.
                    md["arrays"] = Json::objectValue;
                    return replaced(t, "t/lpcmaps", std::make_shared<SimpleTensor>(md));
                },
                "local point-cloud map \"t/lpcmaps\" has no array for point cloud \"x\""},
        BadTree{"no_lpcmaps",
                [](const ITensor::vector& t) {
                    auto md = t[0]->metadata();
                    // An empty string means "none", which is valid just when "pointclouds" is
                    // empty too; without counts the joined points can't be shared out.
                    md["lpcmaps"] = "";
                    // The parent array is copied into a new tensor because like() would keep the
                    // old metadata.
                    auto vals = ints_of(t[0]);
                    return replaced(t, "t",
                                    std::make_shared<SimpleTensor>(ITensor::shape_t{vals.size()},
                                                                   vals.data(), md));
                },
                "pctree at datapath \"t\" has point clouds but no \"lpcmaps\""},
        BadTree{"pointclouds_not_string",
                [](const ITensor::vector& t) {
                    auto md = t[0]->metadata();
                    // An empty array stands in for the string, to check that the type is tested
                    // before the value is used as a datapath.
                    md["pointclouds"] = Json::arrayValue;
                    auto vals = ints_of(t[0]);
                    return replaced(t, "t",
                                    std::make_shared<SimpleTensor>(ITensor::shape_t{vals.size()},
                                                                   vals.data(), md));
                },
                "pctree at datapath \"t\": \"pointclouds\" is not a datapath string"}),
    [](const ::testing::TestParamInfo<BadTree>& info) { return std::string(info.param.what); });

TEST(TensorDMpointtree, MissingPartsAreKeyErrors) {
    auto root = small_tree();
    auto tens = as_tensors(*root, "t");
    EXPECT_THROW(as_pctree(tens, "u"), KeyError);
    // The dataset at index 2 still refers to this array. A reference that leads to no tensor gives
    // KeyError, while malformed content gives ValueError as in the cases above.
    tens.erase(tens.begin() + 3); // the named dataset's array
    EXPECT_THROW(as_pctree(tens, "t"), KeyError);
}

TEST(TensorDMnamedset, WriteAndReadInSortedOrder) {
    std::vector<std::pair<std::string, PointCloud::Dataset>> items{{"zeta", x_dataset({1})},
                                                                   {"alpha", x_dataset({2, 3})}};
    auto tens = pcnamedset_as_tensors(items.begin(), items.end(), "ns");
    // One header plus a dataset tensor and an "x" array for each of the two items.
    ASSERT_EQ(tens.size(), 5u);
    EXPECT_EQ(datapath_of(tens[0]), "ns");
    EXPECT_EQ(tens[0]->metadata()["datatype"].asString(), "pcnamedset");
    EXPECT_EQ(tens[0]->metadata()["items"]["zeta"].asString(), "ns/namedpcs/zeta");
    EXPECT_EQ(datapath_of(tens[1]), "ns/namedpcs/zeta");
    // The writer keeps the order of the input range, so "zeta" fills indices 1 and 2; sorting by
    // name appears on reading.
    EXPECT_EQ(datapath_of(tens[3]), "ns/namedpcs/alpha");
    auto got = as_pcnamedset(tens, "ns");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.begin()->first, "alpha");
    EXPECT_EQ(got.at("alpha").get("x")->elements<double>().to_vector(),
              (std::vector<double>{2, 3}));

    // The last argument replaces the default "ns/namedpcs" prefix. Reading needs no such hint,
    // because the header's "items" table holds the full datapaths.
    auto custom = pcnamedset_as_tensors(items.begin(), items.end(), "ns", "elsewhere");
    EXPECT_EQ(datapath_of(custom[1]), "elsewhere/zeta");
    EXPECT_EQ(as_pcnamedset(custom, "ns").size(), 2u);

    auto none = pcnamedset_as_tensors(items.end(), items.end(), "empty");
    ASSERT_EQ(none.size(), 1u);
    // An empty range must still write "items" as an object, not leave it null or absent.
    EXPECT_TRUE(none[0]->metadata()["items"].isObject());
    EXPECT_EQ(none[0]->metadata()["items"].size(), 0u);
    EXPECT_TRUE(as_pcnamedset(none, "empty").empty());
}

TEST(TensorDMnamedset, MalformedItemsAreRefused) {
    // A list has no item names, so it is refused although its element is a string.
    Configuration md = Testing::parse_json(R"({"items": ["a"]})");
    ITensor::vector tens{make_metadata_tensor("pcnamedset", "ns", md)};
    expect_error<ValueError>([&] { as_pcnamedset(tens, "ns"); },
                             "malformed \"items\" of pcnamedset at datapath \"ns\"");
    md = Testing::parse_json(R"({"items": {"a": 3}})");
    // The table is now an object, but the item's datapath is a number. With the header as the sole
    // tensor, the ValueError also shows that the bad type isn't reported as a failed lookup.
    tens = {make_metadata_tensor("pcnamedset", "ns", md)};
    expect_error<ValueError>([&] { as_pcnamedset(tens, "ns"); },
                             "malformed datapath of item \"a\" in pcnamedset at datapath \"ns\"");
}
