/*
 * Checks how an index over a list of tensors finds them again by datapath, by datatype or by both,
 * and how metadata tensors and tensor sets are put together. The tensors made here differ only in
 * their metadata, and each carries its own id, so a lookup result is compared as a plain number,
 * with -1 for a null pointer. Lookups come in a form that throws when nothing matches and a form
 * that returns a given default.
 */
#include "TestHelpers.h"

#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneUtil/Exceptions.h"

#include <gtest/gtest.h>

using namespace Veltrane;
using namespace Veltrane::Aux;
using namespace Veltrane::Aux::TensorDM;

namespace {
    // An empty datatype leaves the key out altogether, while an empty datapath is stored as an
    // empty string.
    ITensor::pointer tens(const std::string& datatype, const std::string& datapath, int id) {
        Configuration md;
        if (!datatype.empty()) md["datatype"] = datatype;
        md["datapath"] = datapath;
        md["id"] = id;
        return std::make_shared<SimpleTensor>(md);
    }
    int id_of(const ITensor::pointer& ten) { return ten ? ten->metadata()["id"].asInt() : -1; }

} // namespace

TEST(TensorIndex, PathLastWinsTypeFirstWins) {
    TensorIndex ti({tens("frame", "p", 1), tens("trace", "p", 2), tens("frame", "q", 3),
                    tens("", "r", 4), tens("", "s", 5)});
    // Tensor 1 stays in the list although tensor 2 has taken over its path "p".
    EXPECT_EQ(ti.tensors().size(), 5u);
    EXPECT_EQ(id_of(ti.at("p")), 2);
    EXPECT_EQ(id_of(ti.at_of("frame")), 1);
    // Tensors 4 and 5 have no datatype, so both count as the empty type and the first, 4, wins.
    EXPECT_EQ(id_of(ti.at_of("")), 4);
    // With an empty path the lookup goes by type alone, giving the first frame.
    EXPECT_EQ(id_of(ti.at("", "frame")), 1);
    EXPECT_EQ(id_of(ti.at("q", "frame")), 3);
    EXPECT_EQ(id_of(ti.get("p", "frame", nullptr)), -1); // p is now the trace
    EXPECT_EQ(id_of(ti.get("nope", "frame", nullptr)), -1);
    auto def = tens("x", "y", 9);
    EXPECT_EQ(id_of(ti.get("nope", def)), 9);
    EXPECT_EQ(id_of(ti.get_of("nope", def)), 9);
    // The default 9 is passed over because the empty path falls back to the type, and tensor 2 is
    // a trace.
    EXPECT_EQ(id_of(ti.get("", "trace", def)), 2);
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
    // The empty datatype raises a different error from the empty path when the index holds
    // nothing.
    EXPECT_THROW(empty.at_of(""), ValueError);
    EXPECT_EQ(empty.get("", "", nullptr), nullptr);
}

TEST(TensorIndex, UnconvertibleDatapathLeavesIndexUnchanged) {
    Configuration md;
    // A JSON array cannot be converted to a string, so reading the path throws; the checks below
    // require that nothing was stored by then.
    md["datapath"] = Json::arrayValue;
    TensorIndex ti;
    EXPECT_THROW(ti.add(std::make_shared<SimpleTensor>(md)), Json::Exception);
    EXPECT_TRUE(ti.tensors().empty());
    EXPECT_EQ(ti.get("", nullptr), nullptr);
}

TEST(TensorDMcommon, MetadataTensorAndTensorSet) {
    Configuration md;
    md["keep"] = 1;
    // These two values must give way to the arguments, while the unrelated key survives.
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

    // The same pointer twice must give two entries, as a set does not merge duplicates.
    ITensor::vector tv{ten, ten};
    auto ts = as_tensorset(tv, 1);
    ASSERT_EQ(ts->tensors()->size(), 2u);
    EXPECT_EQ(ts->tensors()->at(1), ten);
}
