/*
 * Exercises Lumo::dump, which asks a sampler for the points of each blob in turn and joins them
 * into one list with a charge and a cluster number per point. Most tests use a sampler with fixed
 * arrays, so order, defaults and refusals can be checked exactly. The last one runs a configured
 * sampler on the toy detector and checks counts, bounds and total charge instead.
 */
#include "TensorTestHelpers.h"
#include "ToyFace.h"

#include "VeltraneAux/LumoDump.h"
#include "VeltraneAux/SimpleBlobSet.h"
#include "VeltraneUtil/PointCloudDataset.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace Veltrane;
using namespace Veltrane::Aux;
using TensorTest::expect_error;

namespace {

    /// A sampler that gives every blob the same points and records the indices it got.
    class FixedSampler : public IBlobSampler {
      public:
        explicit FixedSampler(PointCloud::Dataset points) : m_points(std::move(points)) {}
        point_cloud_pair_t sample_points(const IBlob::pointer&, int blob_index) const override {
            indices.push_back(blob_index);
            return {m_points, PointCloud::Dataset()};
        }
        // Mutable because sample_points is const in the interface. The entries keep the order of
        // the calls.
        mutable std::vector<int> indices;

      private:
        PointCloud::Dataset m_points;
    };

    // Point i is (i, 10 + i, -i) with charge i / 2; point 2, for example, is (2, 12, -2) with
    // charge 1. With npts of 0 the arrays are present but empty.
    PointCloud::Dataset points(size_t npts, bool with_charge) {
        std::vector<double> x, y, z, q;
        for (size_t i = 0; i < npts; ++i) {
            x.push_back(double(i));
            y.push_back(10.0 + i);
            z.push_back(-double(i));
            q.push_back(0.5 * i);
        }
        PointCloud::Dataset ds;
        ds.add("x", PointCloud::Array(x));
        ds.add("y", PointCloud::Array(y));
        ds.add("z", PointCloud::Array(z));
        if (with_charge) ds.add("charge_val", PointCloud::Array(q));
        return ds;
    }

    // The blobs differ only in ident and share one shape and slice, which is enough because
    // FixedSampler ignores the blob itself.
    IBlob::vector blobs_with_idents(const std::vector<int>& idents) {
        auto face = ToyFace::face();
        const auto shape = ToyFace::blob_around(face, ToyFace::middle(face), 1);
        auto slice = std::make_shared<SimpleSlice>(nullptr, 0, 0.0, 4.0);
        IBlob::vector ret;
        for (int ident : idents)
            ret.push_back(ToyFace::make_blob(ident, 12.0f, shape, slice, face));
        return ret;
    }

} // namespace

TEST(LumoDump, PointsOfEveryBlobInOrderWithClusterZero) {
    auto sampler = std::make_shared<FixedSampler>(points(3, true));
    const auto pts = Aux::Lumo::dump(blobs_with_idents({7, 3}), sampler);
    // The index handed to the sampler is the blob's ident, 7 and then 3, not its position in the
    // list.
    EXPECT_EQ(sampler->indices, (std::vector<int>{7, 3}));
    ASSERT_EQ(pts.size(), 6u);
    for (size_t i = 0; i < pts.size(); ++i) {
        // Each blob gives three points, so entry 4 is point 1 of the second blob: (1, 11, -1) with
        // charge 0.5.
        const size_t k = i % 3;
        EXPECT_EQ(pts.point(i), Point(double(k), 10.0 + k, -double(k)));
        EXPECT_EQ(pts.value(i), 0.5 * k);
        EXPECT_EQ(pts.cluster(i), 0);
    }
}

TEST(LumoDump, ChargeDefaultsToZero) {
    auto bare = std::make_shared<FixedSampler>(points(2, false));
    const auto pts = Aux::Lumo::dump(blobs_with_idents({1}), bare);
    ASSERT_EQ(pts.size(), 2u);
    // Point 1 is the telling one: its charge would be 0.5 with the array present, while point 0
    // has zero either way.
    EXPECT_EQ(pts.value(1), 0.0);
    // An empty "charge_val" of a blob without points is no charge either.
    auto none = std::make_shared<FixedSampler>(points(0, true));
    EXPECT_TRUE(Aux::Lumo::dump(blobs_with_idents({1, 2}), none).empty());
}

TEST(LumoDump, EmptyInputsGiveNoPoints) {
    auto sampler = std::make_shared<FixedSampler>(points(3, true));
    EXPECT_TRUE(Aux::Lumo::dump(IBlob::vector{}, sampler).empty());
    auto bs = std::make_shared<SimpleBlobSet>(0, IBlob::vector{});
    EXPECT_TRUE(Aux::Lumo::dump(IBlobSet::pointer(bs), sampler).empty());
    // Without blobs the sampler must not be called at all.
    EXPECT_TRUE(sampler->indices.empty());
}

TEST(LumoDump, ArraysOfOtherWidthsAreRefused) {
    auto ds = points(2, false);
    // The arrays are read as 8-byte doubles, and 4-byte elements are refused rather than
    // converted.
    ds.add("charge_val", PointCloud::Array(std::vector<float>{1, 2}));
    expect_error<ValueError>(
        [&] { Aux::Lumo::dump(blobs_with_idents({1}), std::make_shared<FixedSampler>(ds)); },
        "element size mismatch 8 != 4");
    ds = points(2, false);
    // This relies on add replacing the "y" array that points() already stored.
    ds.add("y", PointCloud::Array(std::vector<int>{1, 2}));
    expect_error<ValueError>(
        [&] { Aux::Lumo::dump(blobs_with_idents({1}), std::make_shared<FixedSampler>(ds)); },
        "element size mismatch 8 != 4");
    PointCloud::Dataset noz;
    noz.add("x", PointCloud::Array(std::vector<double>{1}));
    noz.add("y", PointCloud::Array(std::vector<double>{1}));
    expect_error<ValueError>(
        [&] { Aux::Lumo::dump(blobs_with_idents({1}), std::make_shared<FixedSampler>(noz)); },
        "blob sampler gave no \"z\" array");
}

TEST(LumoDump, StandInSamplerOnTheToyDetector) {
    Configuration cfg;
    cfg["drift_speed"] = 1.6;
    auto sampler = ToyFace::configured<IBlobSampler>("BlobSampler", "pc-lumo", cfg);
    ASSERT_TRUE(sampler);
    auto face = ToyFace::face();
    const Point mid = ToyFace::middle(face);
    auto slice = std::make_shared<SimpleSlice>(nullptr, 3, 10.0, 2.0);
    // The first blob spans three wires in each wire layer. The second is shifted by 8 in y and z
    // and, with a half width of 0, spans one.
    IBlob::vector blobs{
        ToyFace::make_blob(4, 30.0f, ToyFace::blob_around(face, mid, 1), slice, face),
        ToyFace::make_blob(9, 10.0f, ToyFace::blob_around(face, mid + Point(0, 8, 8), 0), slice,
                           face)};
    auto bs = std::make_shared<SimpleBlobSet>(3, slice, blobs);
    const auto pts = Aux::Lumo::dump(IBlobSet::pointer(bs), sampler);
    // One point is expected for each corner of a blob's shape, plus one more per blob.
    size_t want = 0;
    for (const auto& blob : blobs)
        want += blob->shape().corners().size() + 1;
    ASSERT_EQ(pts.size(), want);
    double charge = 0;
    const Ray& box = face->sensitive().bounds();
    for (size_t i = 0; i < pts.size(); ++i) {
        charge += pts.value(i);
        EXPECT_EQ(pts.cluster(i), 0);
        EXPECT_GE(pts.point(i).y(), box.first.y() - 1e-6);
        EXPECT_LE(pts.point(i).y(), box.second.y() + 1e-6);
        EXPECT_GE(pts.point(i).z(), box.first.z() - 1e-6);
        EXPECT_LE(pts.point(i).z(), box.second.z() + 1e-6);
    }
    // The blobs carry 30 and 10. However a blob's charge is divided among its points, their sum
    // has to give it back.
    EXPECT_NEAR(charge, 40.0, 1e-9);
    EXPECT_TRUE(pts.json()["x"].isArray());
}
