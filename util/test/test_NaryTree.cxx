/*
 * Tests a tree whose nodes own their children and hold a value that may be told about its node.
 * Inserting sets the parent link, keeps the order of insertion and calls the hooks of the value;
 * the depth walk then visits a node before its children. The tests use a recording value to see
 * the hooks, a plain int to build a very deep chain, and point clouds as the value used in
 * practice.
 */
#include "VeltraneUtil/NaryTree.h"
#include "VeltraneUtil/PointTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Veltrane;

namespace {

    /// A value that records what its node tells it.
    struct Probe {
        // Needed for nodes that are made without a value.
        Probe() = default;
        explicit Probe(std::string n) : name(std::move(n)) {}
        std::string name;
        NaryTree::Node<Probe>* node{nullptr};
        std::vector<std::string> inserted;
        // Receives the node that holds this value, which gives the value a way back to its place
        // in the tree.
        void on_construct(NaryTree::Node<Probe>* n) { node = n; }
        // Runs on the parent's value. The child's own value must already be in place, since its
        // name is read here.
        void on_insert(NaryTree::Node<Probe>* child) { inserted.push_back(child->value().name); }
    };
    using probe_node = NaryTree::Node<Probe>;

    // Collects names in the order of the walk, so that a whole traversal can be compared as one
    // list.
    std::vector<std::string> walk_names(const probe_node& top) {
        std::vector<std::string> ret;
        for (const auto& node : top.depth())
            ret.push_back(node.value().name);
        return ret;
    }

} // namespace

TEST(NaryTree, InsertKeepsOrderSetsParentAndNotifies) {
    probe_node root(Probe("r"));
    EXPECT_EQ(root.value().node, &root);
    auto* a = root.insert(Probe("a"));
    auto* b = root.insert(std::make_unique<probe_node>(Probe("b")));
    auto* c = a->insert(Probe("c"));
    EXPECT_EQ(a->parent(), &root);
    EXPECT_EQ(b->parent(), &root);
    EXPECT_EQ(c->parent(), a);
    EXPECT_EQ(root.parent(), nullptr);
    ASSERT_EQ(root.nchildren(), 2u);
    EXPECT_EQ(root.children()[0].get(), a);
    EXPECT_EQ(root.children()[1].get(), b);
    EXPECT_EQ(a->next(), b);
    // The last sibling has no successor, and the walk does not slip over to another branch here.
    EXPECT_EQ(b->next(), nullptr);
    EXPECT_EQ(c->value().node, c);
    // A node hears of its direct children only: "c" was inserted under "a" and is missing from the
    // root's list.
    EXPECT_EQ(root.value().inserted, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a->value().inserted, (std::vector<std::string>{"c"}));
}

TEST(NaryTree, NullChildIsRefused) {
    probe_node root;
    try {
        root.insert(std::unique_ptr<probe_node>());
        FAIL() << "no throw";
    }
    catch (const std::runtime_error& err) {
        EXPECT_STREQ(err.what(), "NaryTree::Node insert on null child node");
    }
    // The refusal comes before the child list changes.
    EXPECT_EQ(root.nchildren(), 0u);
}

TEST(NaryTree, PreOrderOfTreeAndSubtree) {
    probe_node root(Probe("r"));
    auto* a = root.insert(Probe("a"));
    auto* c = a->insert(Probe("c"));
    c->insert(Probe("d"));
    a->insert(Probe("e"));
    auto* b = root.insert(Probe("b"));
    b->insert(Probe("f"));
    // Each branch is finished before its sibling starts: "a" leads to "c" and "d", then "e", and
    // only then "b".
    EXPECT_EQ(walk_names(root), (std::vector<std::string>{"r", "a", "c", "d", "e", "b", "f"}));
    // A subtree walk stops at the subtree, not at the end of the whole tree.
    EXPECT_EQ(walk_names(*a), (std::vector<std::string>{"a", "c", "d", "e"}));
    EXPECT_EQ(walk_names(*c), (std::vector<std::string>{"c", "d"}));
    probe_node lone(Probe("x"));
    EXPECT_EQ(walk_names(lone), (std::vector<std::string>{"x"}));
}

TEST(NaryTree, VeryDeepTreeWalksAndDiesWithoutRecursion) {
    // Deep enough to overflow the stack of any recursive walk or destructor.
    const size_t depth = 2000000;
    auto root = std::make_unique<NaryTree::Node<int>>(0);
    auto* tip = root.get();
    for (size_t k = 1; k < depth; ++k) {
        // Insert returns the new node, so following it makes a chain with one node per level.
        tip = tip->insert(int(k));
    }
    tip->insert(-1); // a sibling pair at the bottom
    tip->insert(-2);
    size_t count = 0;
    int last = 0;
    for (const auto& node : root->depth()) {
        ++count;
        last = node.value();
    }
    // The chain has depth nodes with the root included, and the two leaves at the bottom add 2.
    EXPECT_EQ(count, depth + 2);
    EXPECT_EQ(last, -2);
    // Destroys the tree inside the test body, so that a stack overflow in the destructor shows up
    // here.
    root.reset();
}

TEST(NaryTree, PointsKnowTheirNode) {
    PointCloud::Tree::Points::node_t root;
    // A default-made node also tells its value where it sits.
    EXPECT_EQ(root.value().node(), &root);
    PointCloud::Dataset ds;
    ds.add("x", PointCloud::Array(std::vector<double>{1, 2}));
    PointCloud::named_pointclouds_t pcs{{"3d", ds}};
    auto* kid = root.insert(PointCloud::Tree::Points(pcs));
    EXPECT_EQ(kid->value().node(), kid);
    EXPECT_EQ(kid->value().local_pcs().at("3d").size_major(), 2u);
    // Point clouds stay with the node they were given to; inserting a child adds nothing to the
    // parent.
    EXPECT_TRUE(root.value().local_pcs().empty());
}
