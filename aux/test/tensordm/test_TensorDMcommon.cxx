/*
 * Checks an index that finds tensors by datapath or by datatype, and the builders for
 * metadata-only tensors and tensor sets. The tensors here hold metadata with an integer id, by
 * which a lookup result is recognised. Lookups come in a throwing form (at, at_of) and one with a
 * default (get, get_of), and both follow the same precedence: the last tensor wins for a datapath,
 * the first for a datatype. Further tests check that this survives table growth, copying, a
 * refused add and later changes of metadata.
 */
#include "TensorTestHelpers.h"
#include "TestHelpers.h"

#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneUtil/Exceptions.h"

#include <gtest/gtest.h>

using namespace Veltrane;
using namespace Veltrane::Aux;
using namespace Veltrane::Aux::TensorDM;

namespace {
    // An empty datatype leaves the key out of the metadata, so such a tensor tests a missing key
    // and not an empty string. The datapath is written even when empty.
    ITensor::pointer tens(const std::string& datatype, const std::string& datapath, int id) {
        Configuration md;
        if (!datatype.empty()) md["datatype"] = datatype;
        md["datapath"] = datapath;
        md["id"] = id;
        return std::make_shared<SimpleTensor>(md);
    }
    // Maps null to -1, which no test uses as an id, so one comparison tells a missing tensor from
    // a wrong one.
    int id_of(const ITensor::pointer& ten) { return ten ? ten->metadata()["id"].asInt() : -1; }

} // namespace

TEST(TensorIndex, PathLastWinsTypeFirstWins) {
    TensorIndex ti({tens("frame", "p", 1), tens("trace", "p", 2), tens("frame", "q", 3),
                    tens("", "r", 4), tens("", "s", 5)});
    // Two tensors share the datapath "p", yet all five stay listed: the later one takes over the
    // lookup and removes nothing.
    EXPECT_EQ(ti.tensors().size(), 5u);
    EXPECT_EQ(id_of(ti.at("p")), 2);
    EXPECT_EQ(id_of(ti.at_of("frame")), 1);
    EXPECT_EQ(id_of(ti.at_of("")), 4);
    // With an empty datapath the datatype alone decides, hence the first frame.
    EXPECT_EQ(id_of(ti.at("", "frame")), 1);
    EXPECT_EQ(id_of(ti.at("q", "frame")), 3);
    EXPECT_EQ(id_of(ti.get("p", "frame", nullptr)), -1); // p is now the trace
    EXPECT_EQ(id_of(ti.get("nope", "frame", nullptr)), -1);
    auto def = tens("x", "y", 9);
    EXPECT_EQ(id_of(ti.get("nope", def)), 9);
    EXPECT_EQ(id_of(ti.get_of("nope", def)), 9);
    EXPECT_EQ(id_of(ti.get("", "trace", def)), 2);
}

// Many tensors with repeated datapaths and datatypes, some with metadata that is only
// reachable as a copy or whose keys are not strings: the index grows its table and keeps
// its semantics whether the tensors come one by one or as a vector.
TEST(TensorIndex, ManyTensorsKeepSemanticsAcrossGrowthAndCopies) {
    constexpr int num = 3000;
    ITensor::vector all;
    for (int id = 0; id < num; ++id) {
        const std::string path = "p/" + std::to_string(id % 1000);
        const std::string type = "t" + std::to_string(id % 7);
        // Tested before the multiples of 11, so id 55 keeps the path "p/55". The expectations
        // below repeat this order.
        if (id % 5 == 0) {
            Configuration md;
            md["datatype"] = type;
            md["datapath"] = path;
            md["id"] = id;
            all.push_back(std::make_shared<TensorTest::LyingTensor>(typeid(void), 0,
                                                                    ITensor::shape_t{}, 0, md));
        }
        else if (id % 11 == 0) {
            Configuration md;
            md["datatype"] = type;
            md["datapath"] = id; // converted to its decimal text
            md["id"] = id;
            all.push_back(std::make_shared<SimpleTensor>(md));
        }
        else {
            all.push_back(tens(type, path, id));
        }
    }
    TensorIndex single;
    for (const auto& ten : all)
        single.add(ten);
    auto vec = std::make_unique<TensorIndex>(all);
    const TensorIndex copied = *vec;
    vec.reset(); // views of the copy must not depend on the original
    for (const TensorIndex* ti : {static_cast<const TensorIndex*>(&single), &copied}) {
        ASSERT_EQ(ti->tensors().size(), size_t(num));
        for (int key = 0; key < 1000; ++key) {
            const std::string path = "p/" + std::to_string(key);
            // Does not stay -1: the three candidate ids differ by 1000 or 2000, neither a multiple
            // of 11, so at most one of them went under a decimal path.
            int want = -1;
            // The last candidate stored under "p/" wins. For key 2 these are 2, 1002 and 2002;
            // 2002 is a multiple of 11 and went under "2002", so 1002 is expected.
            for (int id = key; id < num; id += 1000)
                if (id % 11 || id % 5 == 0) want = id;
            EXPECT_EQ(id_of(ti->at(path)), want) << path;
            EXPECT_EQ(ti->find(path), ti->at(path).get());
        }
        for (int id = 11; id < num; id += 11) {
            if (id % 5) {
                EXPECT_EQ(id_of(ti->at(std::to_string(id))), id);
            }
        }
        // Ids 0 to 6 are the first to carry "t0" to "t6", so the type number is also the expected
        // id.
        for (int type = 0; type < 7; ++type)
            EXPECT_EQ(id_of(ti->at_of("t" + std::to_string(type))), type);
        EXPECT_EQ(ti->find("p/1000"), nullptr);
    }
}

TEST(TensorIndex, LookupFailuresRaiseKeyError) {
    TensorIndex ti({tens("trace", "a/t", 1)});
    EXPECT_EQ(Testing::message_of<KeyError>([&] { ti.at("b"); }), "no tensor at datapath \"b\"");
    EXPECT_EQ(Testing::message_of<KeyError>([&] { ti.at_of("frame"); }),
              "no tensor of datatype \"frame\"");
    EXPECT_EQ(Testing::message_of<KeyError>([&] { ti.at("", "frame"); }),
              "no tensor of datatype \"frame\"");
    EXPECT_EQ(Testing::message_of<KeyError>([&] { ti.at("a/t", "frame"); }),
              "tensor at datapath \"a/t\" is not of datatype \"frame\"");

    TensorIndex empty;
    EXPECT_THROW(empty.at(""), KeyError);
    EXPECT_THROW(empty.at_of(""), ValueError);
    // With both keys empty and nothing stored, get returns its default where the two calls above
    // throw.
    EXPECT_EQ(empty.get("", "", nullptr), nullptr);
}

TEST(TensorIndex, UnconvertibleDatapathLeavesIndexUnchanged) {
    Configuration md;
    // Unlike the integer datapaths above, an array has no conversion to text, so add must refuse
    // the tensor.
    md["datapath"] = Json::arrayValue;
    TensorIndex ti;
    EXPECT_EQ(Testing::message_of<ValueError>([&] { ti.add(std::make_shared<SimpleTensor>(md)); }),
              "tensor 0 (datapath []) has a \"datapath\" that is not a string: []");
    EXPECT_TRUE(ti.tensors().empty());
    EXPECT_EQ(ti.get("", nullptr), nullptr);
}

TEST(TensorDMcommon, MetadataTensorAndTensorSet) {
    Configuration md;
    md["keep"] = 1;
    // The arguments of make_metadata_tensor must win over these two keys, while "keep" passes
    // through.
    md["datatype"] = "old";
    md["datapath"] = "old";
    auto ten = make_metadata_tensor("frame", "frames/1", md);
    const auto got = ten->metadata();
    EXPECT_EQ(got["keep"].asInt(), 1);
    EXPECT_EQ(got["datatype"].asString(), "frame");
    EXPECT_EQ(got["datapath"].asString(), "frames/1");
    EXPECT_EQ(ten->size(), 0u);

    Configuration setmd;
    setmd["s"] = "t";
    auto empty = as_tensorset({}, 7, setmd);
    EXPECT_EQ(empty->ident(), 7);
    EXPECT_EQ(empty->metadata()["s"].asString(), "t");
    ASSERT_TRUE(empty->tensors());
    EXPECT_TRUE(empty->tensors()->empty());

    // A set keeps duplicates, and its entries are the given pointers, not copies of the tensors.
    ITensor::vector tv{ten, ten};
    auto ts = as_tensorset(tv, 1);
    ASSERT_EQ(ts->tensors()->size(), 2u);
    EXPECT_EQ(ts->tensors()->at(1), ten);
}

// The index keeps its keys: changing a tensor's metadata afterwards (an owner still holding
// the SimpleTensor) neither invalidates nor moves them.
TEST(TensorIndex, KeysOutliveMetadataChanges) {
    auto ten = std::make_shared<SimpleTensor>(Configuration());
    ten->metadata()["datapath"] = "a/long/datapath/beyond/any/small/string/buffer";
    ten->metadata()["datatype"] = "trace";
    TensorIndex ti({ten});
    // Replacing the object frees the strings that held both keys, and the long append may reuse
    // their memory. An index that only viewed those strings would now read freed memory.
    ten->metadata() = Configuration(Json::arrayValue);
    ten->metadata().append(std::string(1000, 'x'));
    EXPECT_EQ(ti.at("a/long/datapath/beyond/any/small/string/buffer", "trace"), ten);
    EXPECT_EQ(ti.at_of("trace"), ten);
}
