/*
 * Writes a point graph to a flat vector of tensors and reads it back, checking both the layout and
 * the contents. A header tensor names the node and edge datasets by datapath, and the reader
 * follows those names. The later steps reuse the vector from the first write, with its header
 * replaced.
 */
#include "TensorTestHelpers.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/TensorDMpointgraph.h"

#include <gtest/gtest.h>

using namespace Veltrane;
using namespace Veltrane::Aux;
using namespace Veltrane::Aux::TensorDM;
using TensorTest::expect_error;
using Veltrane::TestSupport::datapath_of;
using Veltrane::TestSupport::x_dataset;

TEST(TensorDMpointgraph, LayoutAndRoundTrip) {
    PointCloud::Dataset nodes = x_dataset({1, 2, 3});
    PointCloud::Dataset edges;
    edges.add("tail", PointCloud::Array(std::vector<int>{0, 1}));
    edges.add("head", PointCloud::Array(std::vector<int>{1, 2}));
    auto tens = as_tensors(PointGraph(nodes, edges), "g");
    // One graph header, then two tensors for the nodes (dataset and "x") and three for the edges
    // (dataset, "tail", "head"), so the edge dataset sits at index 3.
    ASSERT_EQ(tens.size(), 6u);
    auto md = tens[0]->metadata();
    EXPECT_EQ(md["datatype"].asString(), "pcgraph");
    EXPECT_EQ(md["datapath"].asString(), "g");
    EXPECT_EQ(md["nodes"].asString(), "g/nodes");
    EXPECT_EQ(md["edges"].asString(), "g/edges");
    EXPECT_EQ(tens[0]->size(), 0u);
    EXPECT_EQ(datapath_of(tens[1]), "g/nodes");
    EXPECT_EQ(datapath_of(tens[3]), "g/edges");
    auto got = as_pointgraph(tens, "g");
    EXPECT_EQ(got.nodes().get("x")->elements<double>().to_vector(), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(got.edges().get("head")->elements<int>().to_vector(), (std::vector<int>{1, 2}));
    EXPECT_EQ(got.edges().keys(), (std::vector<std::string>{"head", "tail"}));

    auto empty = as_tensors(PointGraph(), "e");
    // A graph without arrays still writes its header and both dataset tensors.
    EXPECT_EQ(empty.size(), 3u);
    EXPECT_EQ(as_pointgraph(empty, "").nodes().size(), 0u);

    md["edges"] = 5;
    tens[0] = std::make_shared<SimpleTensor>(md);
    expect_error<ValueError>([&] { as_pointgraph(tens, "g"); },
                             "pcgraph at datapath \"g\": \"edges\" is not a datapath string");
    EXPECT_THROW(as_pointgraph(tens, "nope"), KeyError);
}
