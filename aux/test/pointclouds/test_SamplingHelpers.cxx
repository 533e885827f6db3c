/*
 * Checks the helpers that turn blobs and slice activity into point-cloud arrays: drift positions,
 * blob corners and scalars, the mean of a cloud, and clouds of live wires and dead wire ranges.
 * Expected values are mostly recomputed from the toy face's wires and ray grid, while stub faces
 * provide geometry to be refused. The live and dead helpers store their clouds in a tree node
 * under names made of face and plane, such as ctpc_f0p2, and a name already present keeps its
 * first cloud.
 */
#include "TensorTestHelpers.h"
#include "ToyFace.h"

#include "VeltraneAux/SamplingHelpers.h"
#include "VeltraneAux/SimpleBlobSet.h"
#include "VeltraneAux/SimpleChannel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Veltrane;
using namespace Veltrane::Aux;
using TensorTest::expect_error;
using node_t = PointCloud::Tree::Points::node_t;

namespace {

    /// A face with only the given planes, for geometry the helpers must refuse.
    class StubFace : public IAnodeFace {
      public:
        // Only the planes vary. The ray grid is the toy face's own, so a refusal can come only
        // from the plane list.
        explicit StubFace(IWirePlane::vector planes)
            : m_planes(std::move(planes)), m_coords(ToyFace::face()->raygrid()) {}
        // This number appears in the expected error texts. It differs from which() and anode(), so
        // a message that used either of those would not match.
        int ident() const override { return 5; }
        int which() const override { return 0; }
        int anode() const override { return 1; }
        const IWirePlane::vector& planes() const override { return m_planes; }
        const RayGrid::Coordinates& raygrid() const override { return m_coords; }
        const BoundingBox& sensitive() const override { return m_box; }

      private:
        IWirePlane::vector m_planes;
        RayGrid::Coordinates m_coords;
        BoundingBox m_box;
    };

    // As a third plane this passes the plane count but has neither a wire to give x nor a pimpos
    // to give the drift direction, so a helper has to check for wires before using either.
    class EmptyPlane : public IWirePlane {
      public:
        int ident() const override { return 2; }
        WirePlaneId planeid() const override { return WirePlaneId(kWlayer); }
        const IWire::vector& wires() const override { return m_wires; }
        const IChannel::vector& channels() const override { return m_chans; }
        const Pimpos* pimpos() const override { return nullptr; }

      private:
        IWire::vector m_wires;
        IChannel::vector m_chans;
    };

    ISlice::pointer slice_with(double start, double span, const ISlice::map_t& activity) {
        return std::make_shared<SimpleSlice>(nullptr, 0, start, span, activity);
    }

    // The set has no blobs because the live and dead helpers work from the activity of its slice.
    IBlobSet::pointer set_of(const ISlice::pointer& slice) {
        return std::make_shared<SimpleBlobSet>(0, slice, IBlob::vector{});
    }

    // The named array has to exist, since the result of get is dereferenced directly, and it has
    // to hold doubles; ints below does the same for int arrays.
    std::vector<double> doubles(const PointCloud::Dataset& ds, const std::string& name) {
        return ds.get(name)->elements<double>().to_vector();
    }
    std::vector<int> ints(const PointCloud::Dataset& ds, const std::string& name) {
        return ds.get(name)->elements<int>().to_vector();
    }

    /// The time at which the toy face's drift conversion (offset 0, speed 1) gives x.
    double time_at(double x) {
        // At speed 1, x is x0 plus or minus the time, so the values at times 0 and 1 give the
        // origin and the sign. Multiplying by the sign undoes it: with x0 = 3 and sign -1, x = 10
        // gives time -7, and 3 + 7 is 10 again.
        const double x0 = time2drift(ToyFace::face(), 0, 1, 0);
        const double sign = time2drift(ToyFace::face(), 0, 1, 1) - x0;
        return (x - x0) * sign;
    }

} // namespace

TEST(SamplingHelpers, TimeToDriftFollowsTheCollectionPlane) {
    auto face = ToyFace::face();
    // The collection plane is the third one, and both the origin and the direction of the drift
    // are taken from it.
    const auto& wplane = *face->planes()[2];
    const double x0 = wplane.wires().front()->center().x();
    const double sign = wplane.pimpos()->axis(0).x();
    EXPECT_DOUBLE_EQ(time2drift(face, 0, 1.6, 0), x0);
    // The offset is added to the time before scaling: (2 + 10) * 1.5 puts x 18 away from the
    // wires, on the side given by the sign.
    EXPECT_DOUBLE_EQ(time2drift(face, 2, 1.5, 10), x0 + sign * 12 * 1.5);
    EXPECT_EQ(std::abs(sign), 1.0);
}

TEST(SamplingHelpers, FacesWithoutCollectionWiresAreRefused) {
    auto toy = ToyFace::face();
    auto two = std::make_shared<StubFace>(IWirePlane::vector{toy->planes()[0], toy->planes()[1]});
    expect_error<ValueError>([&] { time2drift(two, 0, 1, 0); },
                             "anode face 5 has 2 wire planes, a collection plane needs 3");
    auto empty = std::make_shared<StubFace>(
        IWirePlane::vector{toy->planes()[0], toy->planes()[1], std::make_shared<EmptyPlane>()});
    expect_error<ValueError>([&] { time2drift(empty, 0, 1, 0); },
                             "anode face 5 has no collection wires");
    // The list of blob sets is empty in both calls, yet they must throw, so the face is checked
    // even when there is nothing to add.
    node_t root;
    expect_error<ValueError>([&] { add_ctpc(root, {}, empty, 0, 0, 1, 0.5, 1); },
                             "anode face 5 has no collection wires");
    expect_error<ValueError>([&] { add_dead_winds(root, {}, two, 0, 0, 1, 0.5, 1); },
                             "anode face 5 has 2 wire planes, a collection plane needs 3");
}

TEST(SamplingHelpers, CornersLieOnTheBlobsStrips) {
    auto face = ToyFace::face();
    const auto shape = ToyFace::blob_around(face, ToyFace::middle(face), 1);
    ASSERT_TRUE(shape.valid());
    auto blob = ToyFace::make_blob(1, 10, shape, slice_with(0, 1, {}), face);
    const auto ds = make_corner_dataset(blob);
    EXPECT_EQ(ds.keys(), (std::vector<std::string>{"x", "y", "z"}));
    ASSERT_EQ(ds.size_major(), shape.corners().size());
    const auto& coords = face->raygrid();
    const auto xs = doubles(ds, "x"), ys = doubles(ds, "y"), zs = doubles(ds, "z");
    for (size_t i = 0; i < xs.size(); ++i) {
        const Point pt(xs[i], ys[i], zs[i]);
        for (const auto& strip : shape.strips()) {
            const double pitch = coords.pitch_location(pt, strip.layer);
            // Strip bounds count pitches, so the pitch magnitude turns them into distances: bounds
            // 10 and 13 at a pitch of 3 span 30 to 39. Corners lie on strip edges, hence the small
            // slack on both sides.
            const double mag = coords.pitch_mags()[strip.layer];
            EXPECT_GE(pitch, strip.bounds.first * mag - 1e-6) << "corner " << i;
            EXPECT_LE(pitch, strip.bounds.second * mag + 1e-6) << "corner " << i;
        }
    }
}

TEST(SamplingHelpers, ScalarRowOfABlob) {
    auto face = ToyFace::face();
    const auto shape = ToyFace::blob_around(face, ToyFace::middle(face), 1);
    auto blob = ToyFace::make_blob(1, 42.5, shape, slice_with(10, 2, {}), face);
    const auto ds = make_scalar_dataset(blob, Point(1, 2, 3), 7, 0.5);
    EXPECT_EQ(ds.keys(),
              (std::vector<std::string>{"center_x", "center_y", "center_z", "charge", "npoints",
                                        "slice_index_max", "slice_index_min", "u_wire_index_max",
                                        "u_wire_index_min", "v_wire_index_max", "v_wire_index_min",
                                        "w_wire_index_max", "w_wire_index_min"}));
    EXPECT_EQ(ds.size_major(), 1u);
    // The blob holds its charge as a float. 42.5 is exact in binary, so the widened value can be
    // compared for equality.
    EXPECT_EQ(doubles(ds, "charge"), std::vector<double>{42.5});
    EXPECT_EQ(doubles(ds, "center_y"), std::vector<double>{2});
    EXPECT_EQ(ints(ds, "npoints"), std::vector<int>{7});
    // Slice times are divided by the tick: the start 10 / 0.5 gives 20 and the end (10 + 2) / 0.5
    // gives 24, one past the last tick covered.
    EXPECT_EQ(ints(ds, "slice_index_min"), std::vector<int>{20});
    EXPECT_EQ(ints(ds, "slice_index_max"), std::vector<int>{24});
    // Strips 0 and 1 are the bounding layers, so u, v and w are strips 2, 3 and 4. The maximum is
    // the strip's upper bound, one past the last wire: around wire 20 the range is 19 to 22.
    EXPECT_EQ(ints(ds, "v_wire_index_min"), std::vector<int>{shape.strips()[3].bounds.first});
    EXPECT_EQ(ints(ds, "w_wire_index_max"), std::vector<int>{shape.strips()[4].bounds.second});
    // Dividing by a zero tick gives no finite number to store as an int, so the call has to throw
    // instead of writing a row.
    expect_error<ValueError>([&] { make_scalar_dataset(blob, Point(), 1, 0.0); },
                             "slice time 10.000000 over tick 0.000000 is no slice index");
}

/// A dataset for calc_blob_center and what it must give.
struct CenterCase {
    // Also used as the gtest name of the case, so it may hold only letters, digits and underscores
    // and has to be unique.
    const char* what;
    // A function rather than a ready dataset, so the arrays are built inside the running test and
    // not while the cases are being registered.
    std::function<PointCloud::Dataset()> make;
    const char* error; // empty for success
};

class CalcBlobCenter : public ::testing::TestWithParam<CenterCase> {};

TEST_P(CalcBlobCenter, MeanOrError) {
    const auto& cc = GetParam();
    const auto ds = cc.make();
    if (std::string(cc.error).empty()) {
        // All successful cases share this result: (1 + 3) / 2, (0 - 2) / 2 and (10 + 10) / 2.
        EXPECT_EQ(calc_blob_center(ds), Point(2, -1, 10));
    }
    else {
        try {
            calc_blob_center(ds);
            ADD_FAILURE() << "no throw";
        }
        catch (const ValueError& err) {
            EXPECT_EQ(error_message(err), cc.error);
        }
    }
}

namespace {
    PointCloud::Dataset xyz(std::vector<double> x, std::vector<double> y, std::vector<double> z) {
        PointCloud::Dataset ds;
        ds.add("x", PointCloud::Array(x));
        ds.add("y", PointCloud::Array(y));
        ds.add("z", PointCloud::Array(z));
        return ds;
    }
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, CalcBlobCenter,
    ::testing::Values(CenterCase{"mean",
                                 [] {
                                     return xyz({1, 3}, {0, -2}, {10, 10});
                                 },
                                 ""},
                      CenterCase{"empty", [] { return xyz({}, {}, {}); }, "empty point cloud"},
                      CenterCase{"no_y",
                                 [] {
                                     PointCloud::Dataset ds;
                                     ds.add("x", PointCloud::Array(std::vector<double>{1}));
                                     ds.add("z", PointCloud::Array(std::vector<double>{1}));
                                     return ds;
                                 },
                                 "point cloud has no array \"y\""},
                      CenterCase{"float_z",
                                 [] {
                                     auto ds = xyz({1}, {1}, {1});
                                     // Replaces the double array that xyz stored, leaving z as the
                                     // only one of the wrong width.
                                     ds.add("z", PointCloud::Array(std::vector<float>{1}));
                                     return ds;
                                 },
                                 "element size mismatch 8 != 4"}),
    [](const ::testing::TestParamInfo<CenterCase>& info) { return std::string(info.param.what); });

TEST(SamplingHelpers, MissingArrayIsAKeyError) {
    PointCloud::Dataset ds;
    // With no arrays at all the error is a KeyError, unlike the "no_y" case above, where other
    // arrays are present and a ValueError names the absent one.
    EXPECT_THROW(calc_blob_center(ds), KeyError);
}

TEST(SamplingHelpers, CtpcPointsSitOnTheirWireCentres) {
    auto anode = ToyFace::anode();
    auto face = ToyFace::face();
    ISlice::map_t activity;
    for (int chid : anode->channels()) {
        // The charge can be worked out again from the channel number alone. The uncertainty 0.25
        // is under the limit of 0.5 passed below, so all channels are live, including those whose
        // charge comes out as 0.
        activity[anode->channel(chid)] = ISlice::value_t(float(chid % 7), 0.25f);
    }
    const double tick = 0.5;
    auto bs = set_of(slice_with(100, 4, activity));
    node_t root;
    // After the face index come the time offset 3, the drift speed 1.6, the tick and the largest
    // uncertainty that still counts as live.
    add_ctpc(root, {bs}, face, face->which(), 3, 1.6, tick, 0.5);
    const auto& coords = face->raygrid();
    size_t total = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const std::string name = "ctpc_f0p" + std::to_string(plane);
        ASSERT_TRUE(root.value().local_pcs().count(name)) << name;
        const auto& ds = root.value().local_pcs().at(name);
        EXPECT_EQ(ds.keys(), (std::vector<std::string>{"charge", "charge_err", "cident",
                                                       "slice_index", "wind", "x", "y"}));
        const auto& wires = face->planes()[plane]->wires();
        // There is one point per wire, not per channel: a channel with several wires repeats its
        // charge on each of them.
        EXPECT_EQ(ds.size_major(), wires.size());
        const auto ys = doubles(ds, "y"), xs = doubles(ds, "x"), qs = doubles(ds, "charge");
        const auto winds = ints(ds, "wind"), cids = ints(ds, "cident");
        for (size_t i = 0; i < ys.size(); ++i) {
            const auto& wire = wires.at(winds[i]);
            EXPECT_EQ(wire->channel(), cids[i]);
            // The stored y is the wire centre projected on the plane's pitch direction, not the
            // Cartesian y. Adding 2 skips the two bounding layers of the ray grid.
            const double want = coords.pitch_dirs()[plane + 2].dot(wire->center());
            // The wire file keeps coordinates to 0.1 micron.
            EXPECT_NEAR(ys[i], want, 1e-4) << name << " wire " << winds[i];
            // All points take the start time of the slice, here 100 plus the offset 3, and not its
            // middle or end.
            EXPECT_DOUBLE_EQ(xs[i], time2drift(face, 3, 1.6, 100));
            EXPECT_EQ(qs[i], cids[i] % 7);
        }
        // The slice index also comes from the start time: 100 / 0.5 is 200.
        EXPECT_EQ(ints(ds, "slice_index"), std::vector<int>(ys.size(), 200));
        EXPECT_EQ(doubles(ds, "charge_err"), std::vector<double>(ys.size(), 0.25));
        total += ys.size();
    }
    EXPECT_EQ(total, anode->wires().size());
}

TEST(SamplingHelpers, CtpcSplitsChannelsByPlaneAndSkipsDeadOnes) {
    auto face = ToyFace::face();
    const auto& planes = face->planes();
    // One channel with wires in two planes. Its charge must appear in both planes' clouds, each
    // time with the index of that plane's own wire, 3 and 5.
    auto mixed = std::make_shared<SimpleChannel>(
        777, 0, IWire::vector{planes[0]->wires()[3], planes[1]->wires()[5]});
    auto dead = std::make_shared<SimpleChannel>(778, 1, IWire::vector{planes[2]->wires()[2]});
    auto edge = std::make_shared<SimpleChannel>(779, 2, IWire::vector{planes[2]->wires()[4]});
    ISlice::map_t activity{{mixed, ISlice::value_t(5, 0.1f)},
                           {dead, ISlice::value_t(5, 2.0f)},
                           {edge, ISlice::value_t(5, 1.0f)}};
    auto bs = set_of(slice_with(10, 2, activity));
    node_t root;
    add_ctpc(root, {bs}, face, 0, 0, 1, 0.5, 1.0);
    // Held by reference, so the check after the second call sees what the node contains by then.
    auto& pcs = root.value().local_pcs();
    ASSERT_EQ(pcs.size(), 3u);
    EXPECT_EQ(ints(pcs.at("ctpc_f0p0"), "wind"), std::vector<int>{3});
    EXPECT_EQ(ints(pcs.at("ctpc_f0p1"), "wind"), std::vector<int>{5});
    EXPECT_EQ(ints(pcs.at("ctpc_f0p1"), "cident"), std::vector<int>{777});
    // The uncertainty at the threshold counts as live; the one above it does not.
    EXPECT_EQ(ints(pcs.at("ctpc_f0p2"), "cident"), std::vector<int>{779});

    // A second call keeps the first call's clouds.
    auto other = set_of(slice_with(50, 2, {{mixed, ISlice::value_t(9, 0.1f)}}));
    // The new slice carries charge 9 on the same channel. Finding just 5 afterwards shows that the
    // first cloud was neither replaced nor extended.
    add_ctpc(root, {other}, face, 0, 0, 1, 0.5, 1.0);
    EXPECT_EQ(doubles(pcs.at("ctpc_f0p0"), "charge"), std::vector<double>{5});

    node_t none;
    // An empty list with a usable face adds no clouds at all, rather than empty ones under the
    // usual names.
    add_ctpc(none, {}, face, 0, 0, 1, 0.5, 1.0);
    add_dead_winds(none, {}, face, 0, 0, 1, 0.5, 1.0);
    EXPECT_TRUE(none.value().local_pcs().empty());
    // The face is unchanged but index 1 is not its own, and with activity to place this ends in
    // std::out_of_range.
    EXPECT_THROW(add_ctpc(none, {bs}, face, 1, 0, 1, 0.5, 1.0), std::out_of_range);
}

TEST(SamplingHelpers, DeadWireRangesJoinAcrossSlices) {
    auto face = ToyFace::face();
    const auto& planes = face->planes();
    auto dead = std::make_shared<SimpleChannel>(
        900, 0, IWire::vector{planes[0]->wires()[2], planes[2]->wires()[6]});
    auto edge = std::make_shared<SimpleChannel>(901, 1, IWire::vector{planes[2]->wires()[1]});
    auto live = std::make_shared<SimpleChannel>(902, 2, IWire::vector{planes[2]->wires()[3]});
    ISlice::map_t activity{{dead, ISlice::value_t(0, 5.0f)},
                           {edge, ISlice::value_t(0, 1.0f)},
                           {live, ISlice::value_t(0, 0.5f)}};
    // Turns a range in x into a slice. Time may run against x, so the earlier end is picked as the
    // start and the span is made positive. The offset 0 and speed 1 assumed by time_at have to
    // match those passed to add_dead_winds.
    auto span_of = [&](double xa, double xb) {
        const double ta = time_at(xa), tb = time_at(xb);
        return slice_with(std::min(ta, tb), std::abs(tb - ta), activity);
    };
    IBlobSet::vector sets{set_of(span_of(10, 12)), set_of(span_of(15, 17))};
    node_t root;
    add_dead_winds(root, sets, face, 0, 0, 1, 0.5, 1.0);
    auto& pcs = root.value().local_pcs();
    // Plane 1 has no dead wire and so gets no cloud.
    ASSERT_EQ(pcs.size(), 2u);
    const auto& p0 = pcs.at("dead_winds_f0p0");
    EXPECT_EQ(p0.keys(), (std::vector<std::string>{"wind", "xbeg", "xend"}));
    EXPECT_EQ(ints(p0, "wind"), std::vector<int>{2});
    // The slices cover x from 10 to 12 and from 15 to 17. They are joined across the gap into one
    // row, widened by 1 at each outer end: 10 - 1 is 9 and 17 + 1 is 18.
    EXPECT_NEAR(doubles(p0, "xbeg")[0], 9, 1e-9);
    EXPECT_NEAR(doubles(p0, "xend")[0], 18, 1e-9);
    const auto& p2 = pcs.at("dead_winds_f0p2");
    // Wire 1, with its uncertainty equal to the limit, is listed as dead here although add_ctpc
    // keeps such a channel as live. Wire 3 at 0.5 is left out, and the indices come in ascending
    // order.
    EXPECT_EQ(ints(p2, "wind"), (std::vector<int>{1, 6}));

    // Existing clouds of the names stay.
    add_dead_winds(root, {set_of(span_of(30, 31))}, face, 0, 0, 1, 0.5, 1.0);
    // The added slice reaches x = 31, so an end still at 18 shows that it was not merged in.
    EXPECT_NEAR(doubles(pcs.at("dead_winds_f0p0"), "xend")[0], 18, 1e-9);
}
