#include "VeltraneUtil/PointCloudDataset.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstddef>

using namespace Veltrane;
using namespace Veltrane::PointCloud;

template <typename T> class PointCloudArrayTyped : public ::testing::Test {};

using ElementTypes = ::testing::Types<char, std::byte, signed char, short, int, long, unsigned char,
                                      unsigned short, unsigned int, unsigned long, float, double,
                                      std::complex<float>, std::complex<double>>;
TYPED_TEST_SUITE(PointCloudArrayTyped, ElementTypes);

template <typename T> std::vector<T> ramp(size_t n) {
    std::vector<T> ret;
    for (size_t ind = 0; ind < n; ++ind)
        ret.push_back(static_cast<T>(ind + 1));
    return ret;
}

TYPED_TEST(PointCloudArrayTyped, FromVectorOwnsOneDimensionalCopy) {
    using T = TypeParam;
    auto vals = ramp<T>(5);
    Array arr(vals);
    vals[0] = static_cast<T>(42);
    EXPECT_EQ(arr.dtype(), Veltrane::dtype<T>());
    EXPECT_FALSE(arr.dtype().empty());
    EXPECT_EQ(arr.element_size(), sizeof(T));
    EXPECT_EQ(arr.shape(), Array::shape_t{5});
    EXPECT_EQ(arr.size_bytes(), 5 * sizeof(T));
    EXPECT_FALSE(arr.is_shared());
    EXPECT_TRUE(arr.metadata().isNull());
    auto el = arr.elements<T>();
    ASSERT_EQ(el.size(), 5u);
    EXPECT_TRUE(el[0] == static_cast<T>(1));
    EXPECT_TRUE(el[4] == static_cast<T>(5));
}

TEST(PointCloudArray, SharedViewsBytesAndCopyOfViewStaysView) {
    std::vector<double> vals{1, 2, 3, 4, 5, 6};
    Array arr(vals.data(), {3, 2}, true);
    EXPECT_TRUE(arr.is_shared());
    EXPECT_EQ(arr.elements<double>().data(), vals.data());
    Array copy(arr);
    EXPECT_EQ(copy.elements<double>().data(), vals.data());
    Array moved(std::move(copy));
    EXPECT_EQ(moved.elements<double>().data(), vals.data());
    moved.assure_owned();
    EXPECT_FALSE(moved.is_shared());
    EXPECT_NE(moved.elements<double>().data(), vals.data());
    EXPECT_EQ(moved.elements<double>().to_vector(), vals);
}

TEST(PointCloudArray, OwnedCopyAndMoveKeepOwnStore) {
    Array arr(std::vector<int>{1, 2, 3});
    arr.metadata()["x"] = 1;
    Array copy(arr);
    EXPECT_NE(copy.bytes(), arr.bytes());
    EXPECT_FALSE(copy.is_shared());
    EXPECT_EQ(copy.metadata()["x"].asInt(), 1);
    const std::byte* before = copy.bytes();
    Array moved(std::move(copy));
    EXPECT_EQ(moved.bytes(), before);
    EXPECT_FALSE(moved.is_shared());
    Array assigned;
    assigned = moved;
    EXPECT_EQ(assigned.elements<int>().to_vector(), (std::vector<int>{1, 2, 3}));
}

TEST(PointCloudArray, ElementSizeMismatchIsValueError) {
    Array arr(std::vector<int>{1, 2});
    try {
        arr.elements<double>();
        FAIL() << "no exception";
    }
    catch (const ValueError& err) {
        EXPECT_EQ(error_message(err), "element size mismatch 8 != 4");
    }
}

TEST(PointCloudArray, NullDataGivesZeros) {
    Array arr(static_cast<const float*>(nullptr), {2, 3}, true);
    EXPECT_FALSE(arr.is_shared());
    EXPECT_EQ(arr.elements<float>().to_vector(), std::vector<float>(6, 0.0f));
}

TEST(PointCloudArray, AppendAndSliceRows) {
    std::vector<int> a{1, 2, 3, 4}, b{5, 6};
    Array arr(a.data(), {2, 2}, true);
    arr.append(Array(b.data(), {1, 2}, false));
    EXPECT_FALSE(arr.is_shared());
    EXPECT_EQ(arr.shape(), (Array::shape_t{3, 2}));
    EXPECT_EQ(arr.elements<int>().to_vector(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(a, (std::vector<int>{1, 2, 3, 4})); // the viewed bytes are untouched

    arr.append(arr);
    EXPECT_EQ(arr.size_major(), 6u);
    auto sl = arr.slice(2, 2);
    EXPECT_EQ(sl.shape(), (Array::shape_t{2, 2}));
    EXPECT_EQ(sl.elements<int>().to_vector(), (std::vector<int>{5, 6, 1, 2}));
    EXPECT_EQ(arr.slice(6, 0).size_bytes(), 0u);
    EXPECT_THROW(arr.slice(5, 2), ValueError);
    EXPECT_THROW(arr.append(Array(std::vector<int>{1})), ValueError);      // minor extents
    EXPECT_THROW(arr.append(Array(std::vector<float>{1, 2})), ValueError); // element type

    Array empty;
    empty.append(Array(std::vector<short>{7, 8}));
    EXPECT_EQ(empty.dtype(), "i2");
    EXPECT_EQ(empty.elements<short>().to_vector(), (std::vector<short>{7, 8}));
}

TEST(PointCloudArray, HugeShapeIsRejected) {
    EXPECT_THROW(Array(static_cast<const double*>(nullptr), {1ul << 40, 1ul << 40}, false),
                 ValueError);
}

TEST(PointCloudDataset, MajorSizesMustAgree) {
    Dataset ds;
    EXPECT_EQ(ds.size_major(), 0u);
    ds.add("x", Array(std::vector<double>{1, 2, 3}));
    ds.add("y", Array(std::vector<int>{4, 5, 6}));
    EXPECT_EQ(ds.size_major(), 3u);
    try {
        ds.add("z", Array(std::vector<int>{1, 2}));
        FAIL() << "no exception";
    }
    catch (const ValueError& err) {
        EXPECT_EQ(error_message(err), "array \"z\" has major size 2, the dataset's arrays have 3");
    }
    EXPECT_FALSE(ds.has("z"));
    EXPECT_EQ(ds.keys(), (Dataset::name_list_t{"x", "y"}));
    EXPECT_EQ(ds.get("nope"), nullptr);
    ASSERT_NE(ds.get("y"), nullptr);
    EXPECT_EQ(ds.get("y")->dtype(), "i4");

    Dataset single;
    single.add("a", Array(std::vector<int>{1, 2}));
    single.add("a", Array(std::vector<int>{1, 2, 3})); // replacing the only array
    EXPECT_EQ(single.size_major(), 3u);
}

TEST(PointCloudDataset, AppendSliceAndCopy) {
    Dataset ds;
    ds.metadata()["tag"] = "t";
    ds.add("x", Array(std::vector<double>{1, 2}));
    ds.add("n", Array(std::vector<long>{10, 20}));

    Dataset more;
    more.add("x", Array(std::vector<double>{3}));
    more.add("n", Array(std::vector<long>{30}));
    ds.append(more);
    EXPECT_EQ(ds.size_major(), 3u);
    EXPECT_EQ(ds.get("x")->elements<double>().to_vector(), (std::vector<double>{1, 2, 3}));

    Dataset other_names;
    other_names.add("x", Array(std::vector<double>{3}));
    EXPECT_THROW(ds.append(other_names), ValueError);
    Dataset bad_type;
    bad_type.add("x", Array(std::vector<double>{3}));
    bad_type.add("n", Array(std::vector<int>{3}));
    EXPECT_THROW(ds.append(bad_type), ValueError);
    EXPECT_EQ(ds.size_major(), 3u);
    EXPECT_EQ(ds.get("x")->size_major(), 3u);

    auto sl = ds.slice(1, 2);
    EXPECT_EQ(sl.metadata()["tag"].asString(), "t");
    EXPECT_EQ(sl.size_major(), 2u);
    EXPECT_EQ(sl.get("n")->elements<long>().to_vector(), (std::vector<long>{20, 30}));
    EXPECT_THROW(ds.slice(2, 2), ValueError);

    Dataset copy(ds);
    copy.get("x")->metadata()["changed"] = true;
    EXPECT_TRUE(ds.get("x")->metadata().isNull());

    Dataset empty;
    empty.append(ds);
    EXPECT_EQ(empty.keys(), ds.keys());
    EXPECT_EQ(empty.size_major(), 3u);
}
