/*
 * Checks the conversion of point cloud arrays and datasets to tensors and back. A dataset becomes
 * a parent tensor without data, whose "arrays" metadata maps each array name to the datapath of
 * that array's own tensor. Reading starts from the parent's datapath and follows the map, so the
 * order of the tensors is free but each array named must be present. The share flag decides
 * whether the arrays read back view the tensors' bytes or own copies. Typed tests repeat the round
 * trip over a list of element types; the others cover metadata precedence, empty datasets and
 * errors.
 */
#include "TensorTestHelpers.h"
#include "VeltraneAux/TensorDMdataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>

using namespace Veltrane;
using namespace Veltrane::Aux;
using namespace Veltrane::Aux::TensorDM;
using TensorTest::expect_error;

namespace {
    // Gives 1, 4, 7 and so on. The tests ask for at most 6 values, so the largest is 16 and fits
    // even a char. The explicit cast is needed for std::byte, which has no implicit conversion
    // from an integer.
    template <typename T> std::vector<T> ramp(size_t n) {
        std::vector<T> ret;
        for (size_t ind = 0; ind < n; ++ind)
            ret.push_back(static_cast<T>(3 * ind + 1));
        return ret;
    }
} // namespace

template <typename T> class TensorDMdatasetTyped : public ::testing::Test {};
using ElementTypes = ::testing::Types<char, std::byte, signed char, short, int, long, unsigned char,
                                      unsigned short, unsigned int, unsigned long, float, double,
                                      std::complex<float>, std::complex<double>>;
TYPED_TEST_SUITE(TensorDMdatasetTyped, ElementTypes);

TYPED_TEST(TensorDMdatasetTyped, ArrayRoundTripCopiedAndShared) {
    using T = TypeParam;
    const auto vals = ramp<T>(6);
    PointCloud::Array arr(vals.data(), {3, 2}, false);
    arr.metadata()["keep"] = "me";
    // A stale datatype that the writer must overwrite, while "keep" has to survive.
    arr.metadata()["datatype"] = "old";

    auto ten = as_tensor(arr, "some/path");
    EXPECT_TRUE(ten->element_type() == typeid(T));
    EXPECT_EQ(ten->element_size(), sizeof(T));
    EXPECT_EQ(ten->dtype(), arr.dtype());
    EXPECT_EQ(ten->shape(), (ITensor::shape_t{3, 2}));
    ASSERT_EQ(ten->size(), 6 * sizeof(T));
    EXPECT_EQ(std::memcmp(ten->data(), vals.data(), ten->size()), 0);
    const auto md = ten->metadata();
    EXPECT_EQ(md["datatype"].asString(), "pcarray");
    EXPECT_EQ(md["datapath"].asString(), "some/path");
    EXPECT_EQ(md["keep"].asString(), "me");

    for (bool share : {false, true}) {
        auto back = as_array(ten, share);
        EXPECT_EQ(back.dtype(), arr.dtype());
        EXPECT_EQ(back.element_size(), sizeof(T));
        EXPECT_EQ(back.shape(), arr.shape());
        EXPECT_EQ(back.is_shared(), share);
        // Comparing pointers tells a view from a copy: a shared array points at the tensor's own
        // bytes, a copied one at another buffer.
        EXPECT_EQ(back.bytes() == ten->data(), share);
        // The array read back takes over the tensor's metadata whole, datapath and "pcarray"
        // included, so it differs here from the array first written.
        EXPECT_EQ(back.metadata(), md);
        auto el = back.template elements<T>();
        ASSERT_EQ(el.size(), vals.size());
        EXPECT_TRUE(std::equal(el.begin(), el.end(), vals.begin()));
    }
}

TYPED_TEST(TensorDMdatasetTyped, DatasetArrayOfEveryType) {
    using T = TypeParam;
    PointCloud::Dataset ds;
    ds.add("v", PointCloud::Array(ramp<T>(4)));
    // Has four entries like "v", because the arrays of one dataset must agree in major size,
    // though not in element type.
    ds.add("w", PointCloud::Array(ramp<double>(4)));
    auto tens = as_tensors(ds, "ds");
    ASSERT_EQ(tens.size(), 3u);
    auto back = as_dataset(tens, "ds", false);
    ASSERT_TRUE(back.has("v"));
    EXPECT_EQ(back.get("v")->dtype(), Veltrane::dtype<T>());
    EXPECT_EQ(back.get("v")->template elements<T>().size(), 4u);
}

TEST(TensorDMdataset, TwoDimensionalDoubles) {
    std::vector<double> vals{1, 2, 3, 4, 5, 6};
    auto ten = as_tensor(PointCloud::Array(vals.data(), {3, 2}, true), "a");
    EXPECT_EQ(ten->shape(), (ITensor::shape_t{3, 2}));
    EXPECT_EQ(ten->element_size(), 8u);
    EXPECT_EQ(ten->size(), 48u);
    EXPECT_EQ(ten->dtype(), "f8");
}

TEST(TensorDMdataset, UnsupportedTypes) {
    // This constructor takes the dtype name as given, so an array with an unsupported name can be
    // built, and the refusal comes only from as_tensor.
    std::vector<std::byte> raw(8);
    PointCloud::Array odd(raw.data(), "x9", 8, {1}, false);
    expect_error<ValueError>([&] { as_tensor(odd, "p"); },
                             "unsupported point cloud array type: \"x9\"");
    expect_error<ValueError>([&] { as_tensor(PointCloud::Array(), "p"); },
                             "unsupported point cloud array type: \"\"");
    // The datatype says "pcarray", but a metadata-only tensor has the element type void, and that
    // is what the reader goes by.
    auto mdonly = make_metadata_tensor("pcarray", "p");
    expect_error<ValueError>([&] { as_array(mdonly, false); }, "unsupported ITensor type void");
}

TEST(TensorDMdataset, TensorWithTooFewBytesIsRejected) {
    // Claims four ints, which need 4 x 4 = 16 bytes, but reports 12. Copying and sharing must both
    // check this, as either would otherwise give access past the end of the data.
    auto ten = std::make_shared<TensorTest::LyingTensor>(typeid(int), 4, ITensor::shape_t{4}, 12,
                                                         Configuration());
    for (bool share : {false, true}) {
        expect_error<ValueError>([&] { as_array(ten, share); },
                                 "tensor of 12 bytes is smaller than its shape needs (16)");
    }
}

TEST(TensorDMdataset, DatasetMetadataAndDatapaths) {
    PointCloud::Dataset ds;
    ds.metadata()["tag"] = "gauss";
    // The writer sets this key and the next two itself, so the values given here must not reach
    // the parent tensor. "tag" is not one of them and is kept.
    ds.metadata()["datatype"] = "wrong";
    ds.metadata()["datapath"] = "wrong";
    ds.metadata()["arrays"] = "wrong";
    ds.add("x", PointCloud::Array(std::vector<float>{1, 2, 3}));
    ds.add("chid", PointCloud::Array(std::vector<int>{4, 5, 6}));

    auto tens = as_tensors(ds, "top/ds");
    ASSERT_EQ(tens.size(), 3u);
    const auto pmd = tens[0]->metadata();
    EXPECT_EQ(tens[0]->element_size(), 0u);
    EXPECT_EQ(tens[0]->size(), 0u);
    EXPECT_EQ(pmd["datatype"].asString(), "pcdataset");
    EXPECT_EQ(pmd["datapath"].asString(), "top/ds");
    EXPECT_EQ(pmd["tag"].asString(), "gauss");
    Configuration arrays;
    arrays["chid"] = "top/ds/arrays/chid";
    arrays["x"] = "top/ds/arrays/x";
    EXPECT_EQ(pmd["arrays"], arrays);
    // Arrays are written in order of name, so chid comes before x although x was added first.
    EXPECT_EQ(tens[1]->metadata()["datapath"].asString(), "top/ds/arrays/chid");
    EXPECT_EQ(tens[2]->metadata()["datapath"].asString(), "top/ds/arrays/x");

    // Reading does not depend on the tensors' order.
    ITensor::vector shuffled(tens.rbegin(), tens.rend());
    auto back = as_dataset(shuffled, "top/ds", false);
    EXPECT_EQ(back.keys(), (PointCloud::Dataset::name_list_t{"chid", "x"}));
    // What comes back is the parent tensor's metadata, with the keys added on writing, and not the
    // metadata the dataset started with.
    EXPECT_EQ(back.metadata(), pmd);
    EXPECT_EQ(back.size_major(), 3u);
    EXPECT_EQ(back.get("x")->metadata()["datatype"].asString(), "pcarray");
    EXPECT_EQ(back.get("chid")->elements<int>().to_vector(), (std::vector<int>{4, 5, 6}));

    // An empty datapath selects the first dataset; a tensor set reads the same way.
    auto viaset = as_dataset(as_tensorset(tens, 3), "", true);
    EXPECT_TRUE(viaset.get("x")->is_shared());
    EXPECT_EQ(viaset.get("x")->elements<float>().to_vector(), (std::vector<float>{1, 2, 3}));
}

TEST(TensorDMdataset, EmptyDataset) {
    auto tens = as_tensors(PointCloud::Dataset(), "e");
    ASSERT_EQ(tens.size(), 1u);
    const auto md = tens[0]->metadata();
    // An empty dataset writes an empty object, not null and not a missing key.
    EXPECT_TRUE(md["arrays"].isObject());
    EXPECT_EQ(md["arrays"].size(), 0u);
    auto back = as_dataset(tens, "e");
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(back.metadata()["datatype"].asString(), "pcdataset");

    Configuration noarrays;
    // The reader also accepts a parent with no "arrays" key at all and takes it as having no
    // arrays.
    auto bare = make_metadata_tensor("pcdataset", "bare", noarrays);
    EXPECT_TRUE(as_dataset(ITensor::vector{bare}, "bare").empty());
}

TEST(TensorDMdataset, ReadFailures) {
    PointCloud::Dataset ds;
    ds.add("x", PointCloud::Array(std::vector<float>{1, 2, 3}));
    auto tens = as_tensors(ds, "ds");

    expect_error<KeyError>([&] { as_dataset(tens, "nope"); }, "no tensor at datapath \"nope\"");
    expect_error<KeyError>([&] { as_dataset(tens, "ds/arrays/x"); },
                           "tensor at datapath \"ds/arrays/x\" is not of datatype \"pcdataset\"");
    // The parent alone is not enough, since its map names a tensor that the list lacks.
    expect_error<KeyError>([&] { as_dataset(ITensor::vector{tens[0]}, "ds"); },
                           "no tensor at datapath \"ds/arrays/x\"");

    // A second array whose major size disagrees.
    Configuration md;
    md["arrays"]["x"] = "ds/arrays/x";
    md["arrays"]["y"] = "ds/arrays/y";
    auto parent = make_metadata_tensor("pcdataset", "ds", md);
    // Two entries against the three of x. The dataset takes its major size from x, so y is the
    // array reported.
    auto yten = as_tensor(PointCloud::Array(std::vector<int>{1, 2}), "ds/arrays/y");
    expect_error<ValueError>(
        [&] {
            as_dataset(ITensor::vector{parent, tens[1], yten}, "ds");
        },
        "array \"y\" has major size 2, the dataset's arrays have 3");
}

TEST(TensorDMdataset, JoinDatapath) {
    struct Case {
        std::string left, comp, want;
    };
    // Where one part already brings a slash, no second one is added, and an empty part adds none.
    for (const auto& c : std::vector<Case>{{"a", "b", "a/b"},
                                           {"a/", "b", "a/b"},
                                           {"", "b", "b"},
                                           {"a", "/b", "a/b"},
                                           {"a", "", "a"},
                                           {"a/arrays", "0", "a/arrays/0"}}) {
        EXPECT_EQ(join_datapath(c.left, c.comp), c.want) << c.left << " + " << c.comp;
    }
}
