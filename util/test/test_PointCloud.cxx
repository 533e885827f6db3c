/*
 * Pins down who owns the bytes in Array and Dataset, and what copying, moving, appending and
 * slicing do to them. An Array either owns its elements or views those of someone else, and tests
 * tell the two apart by comparing addresses and by changing the source. A Dataset holds named
 * arrays that agree in their first extent. Dataset::Rows hands out datasets that view a range of
 * shared rows; const access reads these in place, while non-const access first makes own copies.
 * Tests of such views therefore read through const references.
 */
#include "VeltraneUtil/PointCloudDataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Veltrane;
using namespace Veltrane::PointCloud;

template <typename T> class PointCloudArrayTyped : public ::testing::Test {};

using ElementTypes = ::testing::Types<char, std::byte, signed char, short, int, long, unsigned char,
                                      unsigned short, unsigned int, unsigned long, float, double,
                                      std::complex<float>, std::complex<double>>;
TYPED_TEST_SUITE(PointCloudArrayTyped, ElementTypes);

// Values start at 1, so a buffer left at zero can't pass for a correct copy.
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
    // Changing the source after construction shows that the array has its own copy: element 0 is
    // still 1 below.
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
    // The last argument asks for a view of the given memory; with false the elements are copied.
    // The viewed vector must outlive the views.
    Array arr(vals.data(), {3, 2}, true);
    EXPECT_TRUE(arr.is_shared());
    EXPECT_EQ(arr.elements<double>().data(), vals.data());
    Array copy(arr);
    EXPECT_EQ(copy.elements<double>().data(), vals.data());
    Array moved(std::move(copy));
    EXPECT_EQ(moved.elements<double>().data(), vals.data());
    // Replaces the view with an own copy of the bytes, so the address changes while the values
    // stay.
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
    // The address is taken before the move, to show that moving an owned array hands over its
    // buffer and doesn't copy it.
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
        // The requested size comes first: 8 bytes for double, then the 4 bytes of the stored int.
        EXPECT_EQ(error_message(err), "element size mismatch 8 != 4");
    }
}

// Without data there is nothing to view, so the request to share is overridden and the array owns
// 2 * 3 = 6 zeros.
TEST(PointCloudArray, NullDataGivesZeros) {
    Array arr(static_cast<const float*>(nullptr), {2, 3}, true);
    EXPECT_FALSE(arr.is_shared());
    EXPECT_EQ(arr.elements<float>().to_vector(), std::vector<float>(6, 0.0f));
}

TEST(PointCloudArray, AppendAndSliceRows) {
    std::vector<int> a{1, 2, 3, 4}, b{5, 6};
    Array arr(a.data(), {2, 2}, true);
    // Appending to a view first gives it its own bytes, since the viewed memory has no room to
    // grow. The 2 rows and the 1 new row make 3.
    arr.append(Array(b.data(), {1, 2}, false));
    EXPECT_FALSE(arr.is_shared());
    EXPECT_EQ(arr.shape(), (Array::shape_t{3, 2}));
    EXPECT_EQ(arr.elements<int>().to_vector(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(a, (std::vector<int>{1, 2, 3, 4})); // the viewed bytes are untouched

    // Source and destination are the same buffer here, so growing it must not lose the bytes still
    // to be read. The 3 rows become 6.
    arr.append(arr);
    EXPECT_EQ(arr.size_major(), 6u);
    // Arguments are the first row and the number of rows. Rows 2 and 3 lie on both sides of the
    // join: the last row of the first half and the first row of its repeat.
    auto sl = arr.slice(2, 2);
    EXPECT_EQ(sl.shape(), (Array::shape_t{2, 2}));
    EXPECT_EQ(sl.elements<int>().to_vector(), (std::vector<int>{5, 6, 1, 2}));
    // Starting at the end is allowed for zero rows, but rows 5 and 6 of 6 rows reach past the end.
    EXPECT_EQ(arr.slice(6, 0).size_bytes(), 0u);
    EXPECT_THROW(arr.slice(5, 2), ValueError);
    EXPECT_THROW(arr.append(Array(std::vector<int>{1})), ValueError);      // minor extents
    EXPECT_THROW(arr.append(Array(std::vector<float>{1, 2})), ValueError); // element type

    // An array without a type yet takes type, extents and elements from what is appended first.
    Array empty;
    empty.append(Array(std::vector<short>{7, 8}));
    EXPECT_EQ(empty.dtype(), "i2");
    EXPECT_EQ(empty.elements<short>().to_vector(), (std::vector<short>{7, 8}));
}

TEST(PointCloudArray, HugeShapeIsRejected) {
    // The element count is 2^80, which wraps to 0 in 64 bits. An unchecked product would pass for
    // a tiny array.
    EXPECT_THROW(Array(static_cast<const double*>(nullptr), {1ul << 40, 1ul << 40}, false),
                 ValueError);
}

TEST(PointCloudDataset, MajorSizesMustAgree) {
    Dataset ds;
    EXPECT_EQ(ds.size_major(), 0u);
    ds.add("x", Array(std::vector<double>{1, 2, 3}));
    ds.add("y", Array(std::vector<int>{4, 5, 6}));
    EXPECT_EQ(ds.size_major(), 3u);
    // The rejected array must leave no trace: neither its name nor its size may show up in the
    // checks that follow.
    try {
        ds.add("z", Array(std::vector<int>{1, 2}));
        FAIL() << "no exception";
    }
    catch (const ValueError& err) {
        EXPECT_EQ(error_message(err), "array \"z\" has major size 2, the dataset's arrays have 3");
    }
    EXPECT_FALSE(ds.has("z"));
    // Keys come back sorted by name.
    EXPECT_EQ(ds.keys(), (Dataset::name_list_t{"x", "y"}));
    EXPECT_EQ(ds.get("nope"), nullptr);
    ASSERT_NE(ds.get("y"), nullptr);
    EXPECT_EQ(ds.get("y")->dtype(), "i4");

    // With no other array to agree with, a replacement may have another major size: 2 becomes 3.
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
    // Arrays are matched by name, so both datasets need the same set of names.
    ds.append(more);
    EXPECT_EQ(ds.size_major(), 3u);
    EXPECT_EQ(ds.get("x")->elements<double>().to_vector(), (std::vector<double>{1, 2, 3}));

    Dataset other_names;
    other_names.add("x", Array(std::vector<double>{3}));
    EXPECT_THROW(ds.append(other_names), ValueError);
    // Here x would fit and n has the wrong element type. The append has to fail as a whole: if x
    // grew alone, the two arrays would no longer agree in size.
    Dataset bad_type;
    bad_type.add("x", Array(std::vector<double>{3}));
    bad_type.add("n", Array(std::vector<int>{3}));
    EXPECT_THROW(ds.append(bad_type), ValueError);
    EXPECT_EQ(ds.size_major(), 3u);
    EXPECT_EQ(ds.get("x")->size_major(), 3u);

    // Metadata of the dataset goes along with the slice. Rows 1 and 2 of n are 20 and 30; two rows
    // from row 2 would need a fourth.
    auto sl = ds.slice(1, 2);
    EXPECT_EQ(sl.metadata()["tag"].asString(), "t");
    EXPECT_EQ(sl.size_major(), 2u);
    EXPECT_EQ(sl.get("n")->elements<long>().to_vector(), (std::vector<long>{20, 30}));
    EXPECT_THROW(ds.slice(2, 2), ValueError);

    // Copying a dataset copies its arrays too, so a change made through the copy's get doesn't
    // reach the original.
    Dataset copy(ds);
    copy.get("x")->metadata()["changed"] = true;
    EXPECT_TRUE(ds.get("x")->metadata().isNull());

    Dataset empty;
    empty.append(ds);
    EXPECT_EQ(empty.keys(), ds.keys());
    EXPECT_EQ(empty.size_major(), 3u);
}

namespace {
    struct ShapeCase {
        const char* name;
        std::vector<size_t> shape;
    };

    class PointCloudArrayShapes : public ::testing::TestWithParam<ShapeCase> {};

    std::vector<int> iota_ints(size_t n, int first) {
        std::vector<int> ret(n);
        for (size_t ind = 0; ind < n; ++ind)
            ret[ind] = first + int(ind);
        return ret;
    }

    // The product over no extents is 1, which is right for a scalar: it has rank 0 and holds one
    // element.
    size_t count_of(const Array::shape_t& shape) {
        size_t num = 1;
        for (size_t extent : shape)
            num *= extent;
        return num;
    }
} // namespace

// Extents are kept in place up to two and on the heap beyond: every way an array is copied,
// moved, grown or cut keeps them and the elements.
TEST_P(PointCloudArrayShapes, ExtentsSurviveCopyMoveAppendAndSlice) {
    const Array::shape_t shape(GetParam().shape.begin(), GetParam().shape.end());
    const size_t num = count_of(shape);
    const auto vals = iota_ints(num, 1);
    Array arr(vals.data(), shape, false);
    EXPECT_EQ(arr.shape(), shape);
    EXPECT_EQ(arr.rank(), shape.size());
    EXPECT_EQ(arr.num_elements(), num);

    Array copy(arr);
    Array moved(std::move(copy));
    // A scalar has the same empty shape, so the size in bytes is what tells a moved-from array
    // from it.
    EXPECT_EQ(copy.shape(), Array::shape_t{}); // moved from: empty
    EXPECT_EQ(copy.size_bytes(), 0u);
    // The targets of both assignments start with another element type and other extents, so
    // anything left over from before would show.
    Array assigned(std::vector<double>{1});
    assigned = moved;
    Array move_assigned(std::vector<double>{1, 2, 3});
    move_assigned = std::move(assigned);
    for (const Array* one : {&moved, &move_assigned}) {
        EXPECT_EQ(one->shape(), shape);
        EXPECT_EQ(one->elements<int>().to_vector(), vals);
    }

    // A scalar has no rows to add or cut, not even zero of them. Returning here also keeps
    // shape[0] below from reading an empty list.
    if (shape.empty()) {
        EXPECT_THROW(arr.append(arr), ValueError);
        EXPECT_THROW(arr.slice(0, 0), ValueError);
        return;
    }
    Array::shape_t longer = shape;
    longer[0] *= 2;
    // Number of elements in one row; for the shape {2, 3, 2} this is 12 / 2 = 6.
    const size_t row = num / shape[0];
    arr.append(moved);
    EXPECT_EQ(arr.shape(), longer);
    arr.append(arr); // from its own bytes
    longer[0] *= 2;
    EXPECT_EQ(arr.shape(), longer);
    auto all = arr.elements<int>().to_vector();
    ASSERT_EQ(all.size(), 4 * num);
    // Two doublings leave four repeats of the original values, so the expected one is found modulo
    // their number.
    for (size_t ind = 0; ind < all.size(); ++ind)
        EXPECT_EQ(all[ind], vals[ind % num]) << ind;

    // The same append starting from a view has to switch to owned bytes, for any of the ranks
    // tested.
    Array viewer(vals.data(), shape, true);
    viewer.append(moved);
    EXPECT_FALSE(viewer.is_shared());
    EXPECT_EQ(viewer.shape()[0], 2 * shape[0]);

    // Starts one row in and ends in the first repeat, so the expected values are rotated by one
    // row: for {3, 2} they are 3, 4, 5, 6, 1, 2.
    const auto sl = arr.slice(1, shape[0]);
    EXPECT_EQ(sl.shape(), shape);
    const auto got = sl.elements<int>().to_vector();
    ASSERT_EQ(got.size(), num);
    for (size_t ind = 0; ind < num; ++ind)
        EXPECT_EQ(got[ind], vals[(ind + row) % num]) << ind;
}

// The ranks cover both ways of storing extents, and extents of 1 inside the five-dimensional shape
// must not be dropped. The names become part of the test names, so they have to be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Ranks, PointCloudArrayShapes,
                         ::testing::Values(ShapeCase{"scalar", {}}, ShapeCase{"one", {4}},
                                           ShapeCase{"two", {3, 2}}, ShapeCase{"three", {2, 3, 2}},
                                           ShapeCase{"five", {2, 1, 3, 1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PointCloudArray, UnsetMetadataIsNullAndCopiesAreIndependent) {
    const Array arr(std::vector<int>{1, 2});
    EXPECT_TRUE(arr.metadata().isNull());
    EXPECT_TRUE(arr.metadata()["anything"].isNull());
    EXPECT_TRUE(arr.metadata().isNull()); // const lookups create nothing

    Array copy(arr);
    copy.metadata()["set"] = 1;
    EXPECT_TRUE(arr.metadata().isNull());
    // A slice carries the metadata of the array it is cut from.
    EXPECT_EQ(copy.slice(0, 1).metadata()["set"].asInt(), 1);

    // Copied between the two writes, so it has to keep the value 1 when the other array changes to
    // 2.
    Array again(copy);
    copy.metadata()["set"] = 2;
    EXPECT_EQ(again.metadata()["set"].asInt(), 1);
    Array emptied(std::vector<int>{3});
    emptied.metadata() = Configuration(Json::objectValue);
    emptied = arr; // assigning an array without metadata drops it
    EXPECT_TRUE(emptied.metadata().isNull());

    Dataset ds;
    // This is the non-const accessor, and the next check uses the const one; both report null as
    // long as nothing was set.
    EXPECT_TRUE(ds.metadata().isNull());
    EXPECT_TRUE(std::as_const(ds).metadata().isNull());
    Dataset dcopy(ds);
    dcopy.metadata()["tag"] = "t";
    EXPECT_TRUE(ds.metadata().isNull());
    EXPECT_EQ(Dataset(dcopy).metadata()["tag"].asString(), "t");
}

TEST(PointCloudArray, ElementTypeIsStringAndSizeTogether) {
    const std::byte raw[6] = {};
    // Arguments are the bytes, the type string, the element size, the shape and whether to share.
    // Two elements of 3 bytes fill the 6 bytes.
    Array odd(raw, "x3", 3, {2}, false);
    EXPECT_EQ(odd.dtype(), "x3");
    EXPECT_EQ(odd.element_size(), 3u);
    EXPECT_EQ(odd.size_bytes(), 6u);
    odd.append(Array(raw, "x3", 3, {1}, true));
    EXPECT_EQ(odd.size_major(), 3u);
    // The same string with another size, or another string with the same size, differs.
    EXPECT_THROW(odd.append(Array(raw, "x3", 2, {1}, false)), ValueError);
    EXPECT_THROW(odd.append(Array(raw, "x4", 3, {1}, false)), ValueError);
    // The size is taken as given and not worked out from the string, so this stays at 4 bytes and
    // can't be joined with doubles.
    Array typed(raw, "f8", 4, {1}, false);
    EXPECT_EQ(typed.dtype(), "f8");
    EXPECT_EQ(typed.element_size(), 4u);
    EXPECT_THROW(typed.append(Array(std::vector<double>{1})), ValueError);
    Array untyped(raw, "", 2, {3}, false);
    EXPECT_EQ(untyped.dtype(), "");
    EXPECT_EQ(untyped.size_bytes(), 6u);
    // A default array has no type and no elements, unlike a scalar, which has one element.
    EXPECT_TRUE(Array().dtype().empty());
    EXPECT_EQ(Array().element_size(), 0u);
    EXPECT_EQ(Array().num_elements(), 0u);
}

TEST(PointCloudDataset, ManyArraysStaySortedAndHandedOutArraysLive) {
    // Names long enough to need the heap and short ones, added out of order.
    const std::vector<std::string> names{
        "m", "a_name_longer_than_any_short_string", "z", "b", "k", "c", "y", "d", "x", "e", "a"};
    // Declared outside the block so that it outlives the dataset, which is destroyed at the
    // closing brace.
    std::shared_ptr<Array> first;
    Dataset::name_list_t sorted(names);
    std::sort(sorted.begin(), sorted.end());
    {
        Dataset ds;
        for (size_t ind = 0; ind < names.size(); ++ind) {
            // Each array holds the position of its name in the list, so a lookup that lands on the
            // wrong entry is noticed.
            ds.add(names[ind], Array(std::vector<int>{int(ind), int(ind)}));
        }
        EXPECT_EQ(ds.keys(), sorted);
        EXPECT_EQ(ds.size(), names.size());
        for (size_t ind = 0; ind < names.size(); ++ind) {
            ASSERT_TRUE(ds.has(names[ind])) << names[ind];
            EXPECT_EQ(ds.get(names[ind])->elements<int>()[0], int(ind)) << names[ind];
        }
        // One character shorter than a stored name: lookups have to compare whole names, not
        // prefixes.
        EXPECT_FALSE(ds.has("a_name_longer_than_any_short_strin"));
        EXPECT_EQ(ds.get(""), nullptr);

        first = ds.get(names[0]);
        ds.add(names[0], Array(std::vector<int>{7, 7})); // replaced: the old one lives on
        EXPECT_EQ(ds.size(), names.size());
        EXPECT_EQ(ds.get(names[0])->elements<int>()[0], 7);
        // What get returns is the stored array itself, so a write through it is seen by later
        // lookups and copies.
        ds.get("z")->metadata()["through"] = "get";
        const Dataset copy(ds);
        EXPECT_EQ(copy.get("z")->metadata()["through"].asString(), "get");
        EXPECT_NE(copy.get("z"), ds.get("z"));
    }
    EXPECT_EQ(first->elements<int>().to_vector(), (std::vector<int>{0, 0}));
}

namespace {
    /// Rows of x = 0, 1, ... and a two-column n = (10 k, 10 k + 1), metadata on both.
    Dataset numbered(size_t nrows) {
        Dataset ds;
        std::vector<double> xs(nrows);
        std::vector<long> ns(2 * nrows);
        for (size_t k = 0; k < nrows; ++k) {
            xs[k] = double(k);
            ns[2 * k] = long(10 * k);
            ns[2 * k + 1] = long(10 * k + 1);
        }
        ds.add("x", Array(xs));
        // The rows must be copied, because the vector is gone when the function returns.
        ds.add("n", Array(ns.data(), {nrows, 2}, false));
        ds.metadata()["tag"] = "whole";
        ds.get("x")->metadata()["unit"] = "mm";
        return ds;
    }

    // Checks that a dataset holds the given range of rows from numbered(). With start 3, x begins
    // at 3 and the second column of n at 31. The dataset is taken by const reference on purpose:
    // non-const access would turn a view into copies while checking it. A fatal failure leaves
    // just this helper, not the calling test.
    void expect_rows(const Dataset& ds, size_t start, size_t count, const std::string& what,
                     bool with_metadata = true) {
        ASSERT_EQ(ds.keys(), (Dataset::name_list_t{"n", "x"})) << what;
        EXPECT_EQ(ds.size_major(), count) << what;
        const auto xs = ds.get("x");
        const auto ns = ds.get("n");
        EXPECT_EQ(ns->shape(), (Array::shape_t{count, 2})) << what;
        for (size_t k = 0; k < count; ++k) {
            EXPECT_EQ(xs->elements<double>()[k], double(start + k)) << what;
            EXPECT_EQ(ns->elements<long>()[2 * k + 1], long(10 * (start + k) + 1)) << what;
        }
        EXPECT_EQ(xs->metadata()["unit"].asString(), "mm") << what;
        // Where the dataset's metadata was not carried over, the lookup gives null, which reads as
        // an empty string.
        EXPECT_EQ(ds.metadata()["tag"].asString(), with_metadata ? "whole" : "") << what;
    }
} // namespace

// Views of rows read the shared rows in place and keep them alive, as do the arrays they
// hand out and copies of those.
TEST(PointCloudDatasetRows, ViewsShareRowsAndKeepThemAlive) {
    Dataset view, copy;
    Array kept;
    {
        const Dataset::Rows rows(numbered(10));
        // First row and number of rows: this covers rows 3 to 6 of 10.
        view = rows.rows(3, 4);
        EXPECT_TRUE(view.is_rows_view());
        copy = view; // a view of rows stays one
        EXPECT_TRUE(copy.is_rows_view());
        // Reading through the non-const view would detach it from the shared rows, and the address
        // checks below would fail.
        const Dataset& cview = view;
        const Array& ref = *cview.get("x"); // lives as long as the view
        EXPECT_EQ(ref.elements<double>()[0], 3.0);
        auto x = cview.get("x");
        EXPECT_EQ(x.get(), &ref);
        EXPECT_TRUE(x->is_shared());
        // The view points into the shared array, 3 doubles or 24 bytes after its start; no
        // elements were copied.
        EXPECT_EQ(x->bytes(), rows.whole().get("x")->bytes() + 3 * sizeof(double));
        // Copying a viewing array gives another view, which also has to hold on to the rows after
        // this block ends.
        kept = *x;
        // As with slices, zero rows may start at the end, row 10. Rows 8 to 10 reach one too far,
        // and row 11 is past the end even for zero rows.
        EXPECT_TRUE(rows.rows(10, 0).get("x")->elements<double>().empty());
        EXPECT_THROW(rows.rows(8, 3), ValueError);
        EXPECT_THROW(rows.rows(11, 0), ValueError);
    }
    const Dataset& cview = view;
    expect_rows(cview, 3, 4, "view");
    expect_rows(copy, 3, 4, "copy");
    EXPECT_EQ(kept.elements<double>().to_vector(), (std::vector<double>{3, 4, 5, 6}));
    view = Dataset(); // the copy and the kept array still hold the rows
    expect_rows(copy, 3, 4, "copy after the view is gone");
    // From here on the kept array is the last holder of the rows, so the next read relies on it
    // alone.
    copy = Dataset();
    EXPECT_EQ(kept.elements<double>()[3], 6.0);
    EXPECT_TRUE(kept.is_shared());
    Array moved(std::move(kept));
    moved.assure_owned();
    EXPECT_FALSE(moved.is_shared());
    EXPECT_EQ(moved.elements<double>()[0], 3.0);
}

namespace {
    // One non-const operation on a view, with the name it has in the test listing.
    struct RowsChange {
        const char* name;
        std::function<void(Dataset&)> change;
    };
    class PointCloudDatasetRowsChange : public ::testing::TestWithParam<RowsChange> {};
    void PrintTo(const RowsChange& one, std::ostream* os) { *os << one.name; }
} // namespace

// Any non-const access gives a view its own copies first: other views and the shared rows
// are untouched.
TEST_P(PointCloudDatasetRowsChange, NonConstAccessMakesOwnCopies) {
    const Dataset::Rows rows(numbered(6));
    Dataset view = rows.rows(2, 3);
    // Covers the same rows as the view being changed, so a write into shared memory would show
    // here.
    const Dataset other = rows.rows(2, 3);
    GetParam().change(view);
    // Has to be checked before the next line: get on a non-const dataset detaches the view by
    // itself and would hide a change that failed to do so.
    EXPECT_FALSE(view.is_rows_view());
    EXPECT_FALSE(view.get("x")->is_shared());
    expect_rows(other, 2, 3, "other view");
    expect_rows(rows.whole(), 0, 6, "shared rows");
    // The detached copy still begins at row 2, where the first column is 10 * 2 = 20.
    EXPECT_EQ(view.get("n")->elements<long>()[0], 20);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PointCloudDatasetRowsChange,
    ::testing::Values(RowsChange{"GetThenWrite",
                                 [](Dataset& ds) { ds.get("x")->metadata()["unit"] = "cm"; }},
                      RowsChange{"Metadata", [](Dataset& ds) { ds.metadata()["tag"] = "mine"; }},
                      RowsChange{"Add",
                                 [](Dataset& ds) {
                                     // The new array needs 3 elements to agree with the 3 rows of
                                     // the view.
                                     ds.add("y", Array(std::vector<int>{1, 2, 3}));
                                 }},
                      RowsChange{"Append",
                                 [](Dataset& ds) {
                                     // The appended rows come from a temporary that is gone after
                                     // this statement, so they have to be copied. With 3 + 2 rows,
                                     // x becomes 2, 3, 4, 0, 1.
                                     ds.append(Dataset::Rows(numbered(2)).rows(0, 2));
                                     EXPECT_EQ(ds.size_major(), 5u);
                                     EXPECT_EQ(ds.get("x")->elements<double>()[4], 1.0);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PointCloudDatasetRows, SliceAndAppendOfAViewAreOwned) {
    const Dataset::Rows rows(numbered(8));
    const Dataset view = rows.rows(1, 6);
    // Row numbers are relative to the view: its row 2 is row 3 of the shared ones, because the
    // view starts at row 1.
    const Dataset sl = view.slice(2, 3);
    EXPECT_FALSE(sl.is_rows_view());
    expect_rows(sl, 3, 3, "slice");
    EXPECT_THROW(view.slice(4, 3), ValueError);
    Dataset into;
    into.append(view);
    // An empty dataset takes over the arrays with their own metadata, but not the metadata of the
    // dataset appended to it.
    expect_rows(into, 1, 6, "appended into an empty dataset", false);
    EXPECT_FALSE(into.get("n")->is_shared());
    // A view of a view would be a view of the shared rows.
    const Dataset::Rows again{Dataset(view)};
    // Starts at 1 because the first row of the copied view is row 1 of the original.
    expect_rows(again.rows(0, 2), 1, 2, "rows of a view's copy");
}

// Const access of one view from many threads: the kept views are made once.
TEST(PointCloudDatasetRowsThreaded, ConstGetFromManyThreads) {
    const Dataset::Rows rows(numbered(64));
    const Dataset view = rows.rows(8, 32);
    std::vector<const Array*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        // The index is captured by value since the loop goes on changing it. The view and the
        // results are captured by reference, which holds because the threads are joined before
        // either goes away. Each thread writes just its own slot, so the vector needs no lock.
        threads.emplace_back([&view, &seen, t] {
            // Even threads ask for n and odd ones for x, so several threads race to create the
            // same kept array.
            const Array& xs = *view.get(t % 2 ? "x" : "n");
            seen[t] = &xs;
            EXPECT_EQ(view.size_major(), 32u);
            EXPECT_EQ(xs.size_major(), 32u);
        });
    }
    for (auto& one : threads)
        one.join();
    // Threads 0 and 1 give the reference addresses for n and x; a second kept array made by a race
    // would have another address.
    for (size_t t = 2; t < seen.size(); ++t)
        EXPECT_EQ(seen[t], seen[t % 2]);
    expect_rows(view, 8, 32, "view");
}
