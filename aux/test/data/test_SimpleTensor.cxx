/*
 * Checks how SimpleTensor sizes and fills its byte buffer, and that SimpleTensorSet shares the
 * tensor vector it is given. A typed tensor gets its size in bytes from the shape and the
 * pointer's element type, a metadata-only tensor has type void and size 0, and an Unset tensor is
 * written through bytes() before its values are read. Where the shape has a zero extent, data() is
 * expected to be null.
 */
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"

#include <gtest/gtest.h>

using namespace Veltrane;
using namespace Veltrane::Aux;

TEST(SimpleTensor, ZeroFilledWithoutDataOrMetadata) {
    // The null pointer still carries the element type: 2 * 3 floats of 4 bytes give the 24 bytes
    // expected below.
    SimpleTensor ten({2, 3}, (const float*)nullptr);
    EXPECT_EQ(ten.size(), 24u);
    EXPECT_EQ(ten.element_size(), 4u);
    EXPECT_EQ(ten.dtype(), "f4");
    EXPECT_EQ(ten.shape(), (ITensor::shape_t{2, 3}));
    for (size_t ind = 0; ind < ten.size(); ++ind)
        EXPECT_EQ(ten.data()[ind], std::byte{0});
    const ITensor& iten = ten;
    EXPECT_TRUE(iten.metadata().isNull());
}

TEST(SimpleTensor, ScalarShapeHoldsOneElementAndZeroExtentNone) {
    const double value = 2.5;
    // An empty shape is a product over no extents, which is 1, so one double is held; a zero
    // extent makes the product 0 even though the source has values.
    SimpleTensor scalar({}, &value);
    ASSERT_EQ(scalar.size(), sizeof(double));
    EXPECT_EQ(*reinterpret_cast<const double*>(scalar.data()), 2.5);

    const int ints[3] = {1, 2, 3};
    SimpleTensor empty({3, 0}, ints);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(SimpleTensor, MetadataOnlyAndFilledMetadata) {
    Configuration md;
    md["k"] = 1;
    SimpleTensor mdonly(md);
    EXPECT_EQ(mdonly.element_type(), typeid(void));
    EXPECT_EQ(mdonly.element_size(), 0u);
    EXPECT_TRUE(mdonly.shape().empty());
    EXPECT_EQ(mdonly.size(), 0u);
    EXPECT_EQ(mdonly.dtype(), "");
    const ITensor& imd = mdonly;
    EXPECT_EQ(imd.metadata()["k"].asInt(), 1);

    SimpleTensor ten({1}, (const int*)nullptr);
    ten.metadata()["written"] = "yes";
    const ITensor& iten = ten;
    EXPECT_EQ(iten.metadata()["written"].asString(), "yes");
    // The tensor began with one int; size() follows the resized store and is not worked out again
    // from the shape.
    ten.store().resize(8);
    EXPECT_EQ(iten.size(), 8u);
}

TEST(SimpleTensorSet, SharesItsTensorVector) {
    auto tv = std::make_shared<const ITensor::vector>(
        ITensor::vector{std::make_shared<SimpleTensor>(Configuration())});
    Configuration md;
    md["x"] = 1;
    SimpleTensorSet one(3, md, tv), two(4, Configuration(), tv);
    EXPECT_EQ(one.tensors(), two.tensors());
    EXPECT_EQ(one.tensors().get(), tv.get());
    EXPECT_EQ(one.ident(), 3);
    EXPECT_EQ(one.metadata()["x"].asInt(), 1);
}

TEST(SimpleTensor, UnsetBytesAreFilledInPlaceAndMovedToTheStore) {
    // 2 * 3 shorts of 2 bytes make 12 bytes. The test sets all of them before comparing values,
    // since Unset promises no zero fill.
    SimpleTensor ten({2, 3}, (const short*)nullptr, SimpleTensor::Unset{});
    ASSERT_EQ(ten.size(), 12u);
    EXPECT_EQ(ten.dtype(), "i2");
    std::byte* bytes = ten.bytes();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(ten.data(), bytes);
    for (size_t ind = 0; ind < 12; ++ind)
        bytes[ind] = std::byte(ind);
    // The store takes the bytes over: same size and values, data() follows it.
    auto& store = ten.store();
    ASSERT_EQ(store.size(), 12u);
    EXPECT_EQ(ten.data(), store.data());
    EXPECT_EQ(ten.bytes(), store.data());
    for (size_t ind = 0; ind < 12; ++ind)
        EXPECT_EQ(store[ind], std::byte(ind));

    SimpleTensor none({4, 0}, (const float*)nullptr, SimpleTensor::Unset{});
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.bytes(), nullptr);
}
