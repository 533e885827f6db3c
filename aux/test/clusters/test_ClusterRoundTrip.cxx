// Toy clusters on the toy detectors through arrays and tensors and back.
#include "ClusterChecks.h"
#include "ClusterFixture.h"
#include "VeltraneAux/ClusterArrays.h"
#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/TensorDMcluster.h"

#include <gtest/gtest.h>

using namespace Veltrane;
using namespace Veltrane::Aux;
namespace CA = Veltrane::Aux::ClusterArrays;
using Testing::expect_cluster_roundtrip;

namespace {

    struct ToyCase {
        const char* detector;
        Testing::ToyClusterOptions opts;
    };

    Testing::ToyClusterOptions toy(int ntracks, int nslices, unsigned seed) {
        Testing::ToyClusterOptions opts;
        opts.ntracks = ntracks;
        opts.nslices = nslices;
        opts.seed = seed;
        opts.ident = int(seed);
        return opts;
    }

    class ToyClusters : public ::testing::TestWithParam<ToyCase> {
      protected:
        void SetUp() override {
            anodes = Testing::toy_anodes(GetParam().detector);
            ASSERT_FALSE(anodes.empty());
            cluster = Testing::make_toy_cluster(anodes[0], GetParam().opts);
            ASSERT_GT(count(cluster->graph()).at("b"), 0u);
        }
        IAnodePlane::vector anodes;
        ICluster::pointer cluster;
    };

    TEST_P(ToyClusters, ArraysRoundTrip) {
        CA::node_array_set_t nas;
        CA::edge_array_set_t eas;
        CA::to_arrays(cluster->graph(), nas, eas);
        const auto graph = CA::to_cluster(nas, eas, anodes);
        expect_cluster_roundtrip(cluster->graph(), graph);

        // Written again, the read graph gives the same arrays.
        CA::node_array_set_t nas2;
        CA::edge_array_set_t eas2;
        CA::to_arrays(graph, nas2, eas2);
        ASSERT_EQ(nas.size(), nas2.size());
        for (const auto& [code, arr] : nas) {
            if (code == 'a') continue; // activity order within a slice is a hash map's
            EXPECT_TRUE(arr == nas2.at(code)) << code;
        }
        for (const auto& [code, arr] : eas)
            EXPECT_EQ(arr.shape()[0], eas2.at(code).shape()[0]) << CA::to_string(code);
    }

    TEST_P(ToyClusters, TensorsRoundTrip) {
        const auto tens = TensorDM::as_tensors(cluster, "clusters/42");
        const auto back = TensorDM::as_cluster(tens, anodes, "clusters/42");
        EXPECT_EQ(back->ident(), cluster->ident());
        expect_cluster_roundtrip(cluster->graph(), back->graph());
        // The only cluster of the set is found without a datapath.
        const auto first = TensorDM::as_cluster(tens, anodes);
        EXPECT_EQ(dumps(first->graph(), false), dumps(back->graph(), false));
    }

    INSTANTIATE_TEST_SUITE_P(
        Detectors, ToyClusters,
        ::testing::Values(ToyCase{"toy-small", toy(3, 6, 1)}, ToyCase{"toy-small", toy(8, 20, 2)},
                          ToyCase{"toy-large", toy(4, 10, 3)}, ToyCase{"toy-large", toy(1, 1, 4)}),
        [](const auto& info) {
            return std::string(info.param.detector[4] == 's' ? "Small" : "Large") +
                   std::to_string(info.index);
        });

} // namespace

TEST(ToyCluster, WrappedWiresAddWireRows) {
    // On the two-face detector a channel's other segments are not in the graph; the array
    // form adds them as wire rows after the graph's own.
    const auto anodes = Testing::toy_anodes("toy-large");
    const auto cluster = Testing::make_toy_cluster(anodes[0], toy(4, 4, 5));
    const auto counts = count(cluster->graph());
    CA::node_array_set_t nas;
    CA::edge_array_set_t eas;
    CA::to_arrays(cluster->graph(), nas, eas);
    EXPECT_GT(nas.at('w').shape()[0], counts.at("w"));
    EXPECT_EQ(nas.at('b').shape()[0], counts.at("b"));
    EXPECT_EQ(nas.at('m').shape()[0], counts.at("m"));
}
