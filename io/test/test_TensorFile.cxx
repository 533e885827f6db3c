/*
 * Tests the tensor file writer and reader, the npy headers inside the file and the zip layer below
 * them. Round trips write sets, close the writer, open a reader on the same path and compare what
 * comes back with what went in. Other tests make the writer fail and check what is left at the
 * path. The damage tests write a good file, alter its members or its raw bytes, and check the
 * error the reader raises. Finally libzip reads archives made by ZipWriter, and the reader opens
 * one packed by libzip, so neither side is checked just against itself.
 */
#include "OutputTargets.h"
#include "TensorFileTestHelpers.h"
#include "TestHelpers.h"

#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneAux/TensorDMdataset.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneIO/Npy.h"
#include "VeltraneIO/TensorFile.h"
#include "VeltraneUtil/Exceptions.h"
#include "ZipWriter.h"

#include <gmock/gmock.h>
#include <zip.h>

#include <sys/resource.h>

#include <cmath>
#include <complex>
#include <csignal>
#include <functional>
#include <map>

using namespace TensorFileTest;
namespace TF = Veltrane::IO::TensorFile;
namespace TDM = Veltrane::Aux::TensorDM;
using Veltrane::TestSupport::message_of;

namespace {

    /// Write a set stored (level 0) or deflated at the level, and read it back.
    ITensorSet::pointer write_read_one(const ITensorSet::pointer& tset, int level,
                                       const std::string& path) {
        {
            // Level 0 means stored here and is no deflate level, so the writer is then given the
            // default level with compression off.
            TF::Writer writer(path, level > 0, level > 0 ? level : TF::default_level);
            writer.append(tset);
            writer.close();
        }
        // The writer has been closed and destroyed by now; before close there is no finished file
        // at the path.
        TF::Reader reader(path);
        EXPECT_EQ(reader.size(), 1u);
        return reader.read(0);
    }

} // namespace

// ------------------------------------------------------------------ npy headers

TEST(Npy, HeaderIsPaddedTo64AndParsesBack) {
    // A scalar, one extent, two extents, and a shape with a zero extent, each of which the header
    // must spell as a Python tuple.
    for (const ITensor::shape_t& shape :
         {ITensor::shape_t{}, ITensor::shape_t{7}, ITensor::shape_t{2560, 6000},
          ITensor::shape_t{0, 3, 1}}) {
        const std::string head = IO::Npy::header("f4", shape);
        EXPECT_EQ(head.size() % 64, 0u);
        EXPECT_EQ(head.back(), '\n');
        const auto* bytes = reinterpret_cast<const std::byte*>(head.data());
        // Fatal, because the parser is handed the same length and its result means nothing if the
        // length is wrong.
        ASSERT_EQ(IO::Npy::header_size(bytes, head.size()), head.size());
        const auto parsed = IO::Npy::parse_header(bytes, head.size());
        // The header was asked for with the code f4; in the file the type carries its byte order.
        EXPECT_EQ(parsed.descr, "<f4");
        EXPECT_FALSE(parsed.fortran_order);
        EXPECT_EQ(parsed.shape, shape);
    }
    // Python needs the trailing comma to tell a tuple of one from a number in parentheses.
    EXPECT_NE(IO::Npy::header("i4", {7}).find("'shape': (7,)"), std::string::npos);
    EXPECT_NE(IO::Npy::header("i4", {}).find("'shape': ()"), std::string::npos);
}

TEST(Npy, ElementTypeTable) {
    // One-byte types are written with a bar, as byte order does not apply to them. The table is
    // checked in both directions, so a code and its descr must map to each other uniquely.
    const std::map<std::string, std::string> want{
        {"c", "|S1"},  {"B", "|b1"},  {"i1", "|i1"}, {"i2", "<i2"},  {"i4", "<i4"},
        {"i8", "<i8"}, {"u1", "|u1"}, {"u2", "<u2"}, {"u4", "<u4"},  {"u8", "<u8"},
        {"f4", "<f4"}, {"f8", "<f8"}, {"c8", "<c8"}, {"c16", "<c16"}};
    for (const auto& [code, descr] : want) {
        EXPECT_EQ(IO::Npy::descr_of(code), descr);
        EXPECT_EQ(IO::Npy::dtype_of(descr), code);
    }
    // A byte order mark on a one-byte integer is accepted when reading. An unknown descr gives an
    // empty string, while an unknown code in the other direction throws.
    EXPECT_EQ(IO::Npy::dtype_of("<u1"), "u1");
    EXPECT_EQ(IO::Npy::dtype_of(">f4"), "");
    EXPECT_EQ(IO::Npy::dtype_of("<S1"), "");
    EXPECT_THROW(IO::Npy::descr_of("f2"), ValueError);
}

// ------------------------------------------------------------------ round trips

class TensorFileFrame : public ::testing::TestWithParam<TDM::FrameTensorMode> {};

// Runs once for each frame layout, and in each run stored first and then deflated.
TEST_P(TensorFileFrame, FrameTensorSetsRoundTrip) {
    const auto mode = GetParam();
    const std::string path = temp_path("frames.zip");
    std::vector<ITensorSet::pointer> sets;
    Configuration md;
    md["run"] = 12;
    // Unsorted and with a negative ident, so that neither sorting nor an unsigned type would go
    // unnoticed.
    for (int ident : {7, -3, 1000}) {
        sets.push_back(TDM::as_tensorset(
            TDM::as_tensors(make_tagged_frame(ident), "frames/" + std::to_string(ident), mode),
            ident, md));
    }
    // Both passes use the same path, so the second archive also has to replace the first.
    for (bool compress : {false, true}) {
        {
            TF::Writer writer(path, compress);
            for (const auto& one : sets)
                writer.append(one);
            EXPECT_EQ(writer.size(), 3u);
            writer.close();
        }
        TF::Reader reader(path);
        EXPECT_EQ(reader.idents(), (std::vector<int>{7, -3, 1000}));
        for (size_t pos = 0; pos < sets.size(); ++pos)
            expect_tensorset_eq(reader.read(pos), sets[pos]);
        // By ident, in any order; the frame read from the file is the frame written.
        auto back = reader.read_ident(-3);
        expect_tensorset_eq(back, sets[1]);
        // Frames are compared by turning them back into tensors. Both sides go through as_frame
        // with the same mode and datapath, so a difference can come only from the trip through the
        // file.
        auto want = TDM::as_tensors(TDM::as_frame(*sets[1]->tensors()), "f", mode);
        auto got = TDM::as_tensors(TDM::as_frame(*back->tensors()), "f", mode);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k)
            expect_tensor_eq(*got[k], *want[k], "frame tensor " + std::to_string(k));
        // An ident that is not in the file raises KeyError, while a position at or past the end
        // raises ValueError; with three sets the last position is 2.
        EXPECT_THROW(reader.read_ident(8), KeyError);
        EXPECT_THROW(reader.read(3), ValueError);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TensorFileFrame,
                         ::testing::Values(TDM::FrameTensorMode::unified,
                                           TDM::FrameTensorMode::tagged,
                                           TDM::FrameTensorMode::sparse),
                         [](const auto& info) {
                             // These names become part of the test names, which gtest requires to
                             // be unique and made of letters, digits and underscores. A further
                             // mode would fall into the default and repeat the name sparse, so
                             // give it its own case.
                             switch (info.param) {
                             case TDM::FrameTensorMode::unified:
                                 return "unified";
                             case TDM::FrameTensorMode::tagged:
                                 return "tagged";
                             default:
                                 return "sparse";
                             }
                         });

// Runs its test once for each element type in the list below.
template <typename T> class TensorFileTyped : public ::testing::Test {};
using ElementTypes = ::testing::Types<char, std::byte, signed char, short, int, long, unsigned char,
                                      unsigned short, unsigned int, unsigned long, float, double,
                                      std::complex<float>, std::complex<double>>;
TYPED_TEST_SUITE(TensorFileTyped, ElementTypes);

TYPED_TEST(TensorFileTyped, DatasetRoundTripsThroughAFile) {
    using T = TypeParam;
    std::vector<T> one, two;
    // Odd indices go to one and even ones to two, so each gets three values, which fits the shape
    // {3, 1} used for y.
    for (int ind = 0; ind < 6; ++ind) {
        // Values are built from bytes so that the full width of each type is used. The cast keeps
        // the low 8 bits: for ind 2 and b 3 the sum is 74 + 33 + 200 = 307, stored as 51.
        unsigned char raw[sizeof(T)];
        for (size_t b = 0; b < sizeof(T); ++b)
            raw[b] = (unsigned char)(37 * ind + 11 * b + 200);
        T val;
        // Copying the bytes is the defined way to reinterpret them as T. A floating value made
        // like this may be a NaN, which is why the results are compared by bytes and not with ==.
        std::memcpy(&val, raw, sizeof(T));
        (ind % 2 ? one : two).push_back(val);
    }
    PointCloud::Dataset ds;
    ds.add("x", PointCloud::Array(one));
    ds.add("y", PointCloud::Array(two.data(), {3, 1}, false));
    ds.metadata()["tag"] = "points";
    auto tset = TDM::as_tensorset(TDM::as_tensors(ds, "pc/0"), 5);
    // Stored, both ends of the level range and one level between them.
    for (int level : {0, TF::min_level, 6, TF::max_level}) {
        auto back = write_read_one(tset, level, temp_path("dataset.zip"));
        expect_tensorset_eq(back, tset);
        auto got = TDM::as_dataset(back, "pc/0");
        EXPECT_EQ(got.keys(), ds.keys());
        EXPECT_EQ(got.get("y")->dtype(), dtype<T>());
        EXPECT_EQ(got.get("y")->shape(), (PointCloud::Array::shape_t{3, 1}));
        // Compared with the source vector itself, so the check does not depend on the tensor set
        // built from it.
        EXPECT_EQ(std::memcmp(got.get("x")->bytes(), one.data(), one.size() * sizeof(T)), 0);
    }
}

TEST(TensorFile, EmptySetsMetadataOnlyTensorsAndEmptyArrays) {
    // Three edge cases: a tensor with metadata and no array, an array with a zero extent and
    // therefore no data, and a scalar, whose empty shape still means one element.
    ITensor::vector tens{TDM::make_metadata_tensor("frame", "f/0"),
                         std::make_shared<SimpleTensor>(ITensor::shape_t{0, 4}, (float*)nullptr),
                         std::make_shared<SimpleTensor>(ITensor::shape_t{}, (const double*)nullptr,
                                                        Configuration("scalar"))};
    Configuration md;
    md["nested"]["list"].append(1.5);
    auto tset = TDM::as_tensorset(tens, 2, md);
    // This set has no tensor list at all. It reads back with an empty list, so a null list is not
    // preserved as null.
    auto empty = std::make_shared<SimpleTensorSet>(9, Configuration(), nullptr);
    const std::string path = temp_path("mixed.zip");
    {
        TF::Writer writer(path);
        writer.append(tset);
        writer.append(empty);
        writer.close();
        // Closing a second time after a successful close does nothing and must not throw.
        writer.close();
    }
    TF::Reader reader(path);
    expect_tensorset_eq(reader.read(0), tset);
    auto back = reader.read_ident(9);
    // Null metadata stays null and does not turn into an empty object.
    EXPECT_TRUE(back->metadata().isNull());
    EXPECT_TRUE(back->tensors()->empty());
    // A tensor without an array has no element type, which is expressed as void.
    EXPECT_EQ(reader.read(0)->tensors()->at(0)->element_type(), typeid(void));
}

// A refused set must leave the writer usable and the archive as it was, so the file read at the
// end holds just the first set.
TEST(TensorFile, WriterRefusesBadSetsAndKeepsTheGoodOnes) {
    const std::string path = temp_path("refused.zip");
    auto good = TDM::as_tensorset({TDM::make_metadata_tensor("x", "x")}, 1);
    struct Odd {};
    // A type of the test's own, for which the npy table has no code.
    auto odd = TDM::as_tensorset(
        {std::make_shared<SimpleTensor>(ITensor::shape_t{2}, (const Odd*)nullptr)}, 2);
    TF::Writer writer(path);
    writer.append(good);
    // The same set again would repeat ident 1.
    EXPECT_THROW(writer.append(good), ValueError);
    EXPECT_THROW(writer.append(nullptr), ValueError);
    EXPECT_THROW(writer.append(odd), ValueError);
    writer.close();
    // After close the error is a RuntimeError: the state of the writer is wrong, not the set.
    EXPECT_THROW(writer.append(good), RuntimeError);
    TF::Reader reader(path);
    EXPECT_EQ(reader.idents(), std::vector<int>{1});
}

TEST(TensorFile, WriterRefusesMetadataThatIsNotUtf8) {
    // The JSON writer would turn the bytes into U+FFFD: refused before anything is written.
    const std::string path = temp_path("utf8.zip");
    Configuration bad;
    // The literal is split because a b directly after \x80 would be read as one more hex digit of
    // the escape.
    bad["tag"] = std::string("a\x80") + "b";
    auto badset = TDM::as_tensorset({TDM::make_metadata_tensor("x", "x")}, 1, bad);
    const float one = 1;
    // The first tensor is good and the second carries the bad text, so the message has to name
    // tensor 1, counted from 0.
    ITensor::vector tens{TDM::make_metadata_tensor("x", "y"),
                         std::make_shared<SimpleTensor>(ITensor::shape_t{1}, &one, bad)};
    auto badten = TDM::as_tensorset(tens, 2);
    TF::Writer writer(path);
    // The text names the file, the set and the key, which is what a user needs to find the value.
    EXPECT_EQ(Testing::message_of<ValueError>([&] { writer.append(badset); }),
              "tensor file " + path +
                  ": set 1 metadata: key \"tag\" holds text that is not valid UTF-8");
    EXPECT_EQ(Testing::message_of<ValueError>([&] { writer.append(badten); }),
              "tensor file " + path +
                  ": set 2 tensor 1 metadata: key \"tag\" holds text that is not valid UTF-8");
    // Two bytes that form one valid UTF-8 character: text outside ASCII is accepted and comes back
    // unchanged. That set 3 is alone in the file shows that nothing of the refused sets was kept.
    writer.append(TDM::as_tensorset({TDM::make_metadata_tensor("x", "\xc3\xa9")}, 3));
    writer.close();
    TF::Reader reader(path);
    EXPECT_EQ(reader.idents(), std::vector<int>{3});
    EXPECT_EQ(reader.read(0)->tensors()->at(0)->metadata()["datapath"].asString(), "\xc3\xa9");
}

TEST(TensorFile, LargeArraysAndManyMembers) {
    // 12 MB: checksummed while written. 65600 members: the archive needs ZIP64 records.
    std::vector<double> values(3 << 19);
    // 3 << 19 doubles are 1572864 values, or 12582912 bytes. A sine gives few repeated bytes, so a
    // misplaced block would show.
    for (size_t ind = 0; ind < values.size(); ++ind)
        values[ind] = std::sin(double(ind));
    auto big =
        TDM::as_tensorset({std::make_shared<SimpleTensor>(ITensor::shape_t{values.size() / 4, 4},
                                                          values.data(), Configuration("big"))},
                          1);
    for (int level : {0, TF::default_level})
        expect_tensorset_eq(write_read_one(big, level, temp_path("large.zip")), big);
    ITensor::vector tens;
    // The plain zip end record counts members in 16 bits, up to 65535, and 65600 tensors go past
    // that. The datapath is the tensor's number, so a swapped or lost member is noticed.
    for (int ind = 0; ind < 65600; ++ind)
        tens.push_back(TDM::make_metadata_tensor("x", std::to_string(ind)));
    auto many = TDM::as_tensorset(tens, 2);
    expect_tensorset_eq(write_read_one(many, 0, temp_path("many.zip")), many);
}

TEST(TensorFile, WriterRefusesDeflateLevelsOutOfRange) {
    // The nearest values outside the range, one at each end.
    for (int level : {TF::min_level - 1, TF::max_level + 1}) {
        EXPECT_THROW(TF::Writer(temp_path("level.zip"), true, level), ValueError) << level;
    }
    // The level is refused before anything appears at the path.
    EXPECT_FALSE(exists(temp_path("level.zip")));
}

// ------------------------------------------------------------------ failing writers

TEST(TensorFile, RefusedPathRaisesValueError) {
    // A directory that does not exist, and a path that is itself a directory.
    for (const std::string& path : {std::string("/no/such/dir/out.zip"), ::testing::TempDir()}) {
        // The braces are needed: with parentheses the statement would declare a new variable
        // called path instead of constructing a writer from it.
        EXPECT_THROW(TF::Writer{path}, ValueError) << path;
    }
}

namespace {
    class TensorFileTargets : public ::testing::TestWithParam<TestSupport::TargetKind> {};
} // namespace

// The writer's temporary file, commit and rename follow the writer policy for every target.
TEST_P(TensorFileTargets, WrittenRefusedOrFailedLeavingNothingBehind) {
    using TestSupport::TargetOutcome;
    const auto& kind = GetParam();
    // Prepares the target for this kind, and gives a reason to skip where the machine cannot
    // provide it.
    TestSupport::TargetArea area(kind.name);
    if (!area.skip_reason().empty()) GTEST_SKIP() << area.skip_reason();
    // Larger than the full file system's whole size.
    std::vector<float> values(1 << 17, 1.5f);
    // 1 << 17 floats are 524288 bytes of data, written stored.
    auto tset = TDM::as_tensorset(
        {std::make_shared<SimpleTensor>(ITensor::shape_t{values.size()}, values.data())}, 4);
    // When a step throws, the writer is destroyed on the way out of the lambda, so its clean-up
    // has run before the area is checked.
    auto write = [&] {
        TF::Writer writer(area.path());
        writer.append(tset);
        writer.close();
    };
    switch (kind.outcome) {
    case TargetOutcome::written:
        write();
        expect_tensorset_eq(TF::Reader(area.path()).read(0), tset);
        break;
    case TargetOutcome::refused:
        EXPECT_THROW(write(), ValueError);
        break;
    // The message must hold the path and the system's own text for the error, so the cause of the
    // failed write has to be carried up from the system call.
    case TargetOutcome::failed:
        EXPECT_THAT(message_of<RuntimeError>(write),
                    ::testing::AllOf(::testing::HasSubstr(area.path()),
                                     ::testing::HasSubstr("No space left on device")));
        break;
    }
    // Runs after each outcome, as a refused or failed write must also leave the area in order. An
    // empty string means no complaint.
    EXPECT_EQ(area.check(kind.outcome), "") << kind.name;
}

INSTANTIATE_TEST_SUITE_P(TensorFile, TensorFileTargets,
                         ::testing::ValuesIn(TestSupport::target_kinds()),
                         [](const auto& info) { return TestSupport::test_name(info.param); });

TEST(TensorFile, WriterThatCannotFinishLeavesNoCompleteLookingFile) {
    const std::string path = temp_path("full.zip");
    // 3 << 20 floats are 12 MiB, far more than the 64 KiB limit set below.
    auto big = TDM::as_tensorset(
        {std::make_shared<SimpleTensor>(ITensor::shape_t{3 << 20}, (const float*)nullptr)}, 1);
    // An older file at the path survives a failed write; a discarded writer writes nothing.
    spit(path, "old");
    {
        TF::Writer writer(path);
        // The writer goes out of scope without close, so the set it took is dropped and the old
        // file stays.
        writer.append(big);
    }
    EXPECT_EQ(slurp(path), "old");

    // A file size limit stands in for a full disk.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. With it ignored the
    // write fails with an error, which the writer can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers the soft limit only. An unprivileged process can raise it again up to the hard limit,
    // so the old value can be restored.
    small.rlim_cur = 1 << 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The failure may surface in append or in close, so both sit in the inner try and the flag
    // records that one of them threw.
    bool raised = false;
    try {
        TF::Writer writer(path);
        try {
            writer.append(big);
            writer.close();
        }
        catch (const RuntimeError& err) {
            raised = true;
            EXPECT_NE(error_message(err).find(path), std::string::npos) << error_message(err);
        }
        // A failed writer must keep refusing, since a later close that succeeded would put an
        // incomplete archive over the old file.
        EXPECT_THROW(writer.close(), RuntimeError); // the failure is not forgotten
    }
    catch (const RuntimeError& err) {
        // Catches an error from the constructor, so that the test still reaches the lines that
        // restore the limit.
        ADD_FAILURE() << error_message(err);
    }
    // The limit and the signal handler belong to the whole process and would affect the tests that
    // run after this one.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(raised);
    // The old content is intact: the failed data never reached the target itself.
    EXPECT_EQ(slurp(path), "old");
}

// ------------------------------------------------------------------ bad input

namespace {

    using members_t = std::vector<std::pair<std::string, std::string>>;

    /// The members of an archive, in order.
    members_t read_members(const std::string& path) {
        members_t ret;
        zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
        EXPECT_TRUE(za);
        for (zip_int64_t idx = 0; idx < zip_get_num_entries(za, 0); ++idx) {
            zip_stat_t st;
            zip_stat_index(za, idx, 0, &st);
            // The size in the entry is the uncompressed one, and zip_fread delivers inflated data,
            // so deflated members come back as plain bytes too.
            std::string data(st.size, '\0');
            zip_file_t* zf = zip_fopen_index(za, idx, 0);
            zip_fread(zf, data.data(), st.size);
            zip_fclose(zf);
            ret.emplace_back(st.name, data);
        }
        zip_close(za);
        return ret;
    }

    /// An archive of the members, stored or (ZIP_CM_DEFLATE) deflated by libzip.
    void write_members(const std::string& path, const members_t& members,
                       zip_int32_t method = ZIP_CM_STORE) {
        std::remove(path.c_str());
        zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
        for (const auto& [name, data] : members) {
            // The last argument tells libzip not to free the buffer. It does not copy it either,
            // so the members must stay alive until zip_close, which reads them.
            auto* src = zip_source_buffer(za, data.data(), data.size(), 0);
            auto idx = zip_file_add(za, name.c_str(), src, 0);
            // The final 0 asks for the default compression level of the method; it does not mean
            // stored.
            zip_set_file_compression(za, idx, method, 0);
        }
        // The archive is compressed and written here, so errors from the sources show up at this
        // call.
        ASSERT_EQ(zip_close(za), 0);
    }

    // Returns a reference into the list, so an edit changes the member that is later written. A
    // missing name throws, since a case that damages nothing would test nothing.
    std::string& member(members_t& members, const std::string& name) {
        for (auto& [one, data] : members)
            if (one == name) return data;
        throw std::logic_error("no member " + name);
    }

    // Changes the first match only, and the text may grow or shrink. Use patch where offsets must
    // hold.
    void replace(std::string& text, const std::string& from, const std::string& to) {
        const auto pos = text.find(from);
        if (pos == std::string::npos) throw std::logic_error("no " + from + " in text");
        text.replace(pos, from.size(), to);
    }

    /// Replace at the same length, keeping everything after in place.
    void patch(std::string& text, const std::string& from, const std::string& to) {
        // In an npy member the header length is stored in front of the text and the data follow
        // it, so a change of length would cause a different error from the one under test.
        ASSERT_EQ(from.size(), to.size());
        replace(text, from, to);
    }

    // One way to damage a good file, with the error expected from it. An empty member means that
    // the message is not checked for a member name.
    struct BadFile {
        std::string name;
        /// Makes the bad file from a good one's bytes and members.
        std::function<void(const std::string& path, std::string bytes, members_t members)> make;
        bool runtime; ///< RuntimeError rather than ValueError
        std::string member;
        std::string message;
        bool deflated{false}; ///< made from a deflated good file
    };

    // The names contain ident 4 and tensor 0, as set up in the test below; change them together.
    // They must also be defined before the table, which copies them while it is initialised.
    const std::string array_member = "tensor_4_0_array.npy";
    const std::string md_member = "tensor_4_0_metadata.json";

    // Edits the members and packs them anew with libzip. Checksums and sizes then match the
    // damaged content, so the error has to come from the code that interprets the member and not
    // from the zip checks.
    auto rezip(std::function<void(members_t&)> edit) {
        return [edit](const std::string& path, std::string, members_t members) {
            edit(members);
            write_members(path, members);
        };
    }
    // Edits the raw archive and leaves the rest as it was, so checksums, sizes and offsets no
    // longer need to agree with the data.
    auto rebyte(std::function<void(std::string&)> edit) {
        return [edit](const std::string& path, std::string bytes, members_t) {
            edit(bytes);
            spit(path, bytes);
        };
    }

    /// Set one byte of the array member's uncompressed size in its local and central headers.
    auto patch_usize(int byte, char value) {
        // Sizes are little-endian, so byte 1 counts 256s and byte 2 counts 65536s. The member has
        // 152 bytes, 0x98: setting byte 1 to 0x10 gives 0x1098, or 4248, and setting byte 2 gives
        // 1048576 + 152 = 1048728.
        return rebyte([byte, value](std::string& b) {
            // The name first occurs in the local header, 30 bytes after its start, and last in the
            // central directory entry, 46 bytes after its start.
            const auto local = b.find(array_member) - 30;
            const auto central = b.rfind(array_member) - 46;
            // Both copies are changed, so a reader that compares the two headers finds them in
            // agreement and has to notice the lie from the data.
            b[local + 22 + byte] = value;
            b[central + 24 + byte] = value;
        });
    }

    /// Edit the array member's local header (at its offset) and central directory entry.
    auto patch_headers(std::function<void(std::string& b, size_t local, size_t central)> edit) {
        // Passes the start of both headers; the offsets added in the cases below are those of the
        // zip format's fixed fields.
        return rebyte([edit](std::string& b) {
            edit(b, b.find(array_member) - 30, b.rfind(array_member) - 46);
        });
    }

    const std::vector<BadFile> bad_files = {
        {"Empty", rebyte([](std::string& b) { b.clear(); }), false, "",
         "is not a readable zip archive"},
        {"TruncatedHalf", rebyte([](std::string& b) { b.resize(b.size() / 2); }), false, "",
         "is not a readable zip archive"},
        {"TruncatedLastByte", rebyte([](std::string& b) { b.pop_back(); }), false, "",
         "is not a readable zip archive"},
        {"DataByteFlipped", rebyte([](std::string& b) {
             // The npy header takes 128 bytes, so this flips a bit in the sixth data byte, inside
             // the second float. The stored checksum stays as it was and no longer fits.
             const auto pos = b.find("\x93NUMPY");
             b[pos + 128 + 5] ^= 0x40;
         }),
         false, array_member, "CRC error"},
        {"NoIndex", rezip([](members_t& m) {
             // The other members are intact, but a file without its index counts as incomplete and
             // is not read.
             m.erase(std::remove_if(m.begin(), m.end(),
                                    [](const auto& one) { return one.first == TF::index_member; }),
                     m.end());
         }),
         false, TF::index_member, "missing, the file is incomplete"},
        {"MissingArray", rezip([](members_t& m) {
             m.erase(std::remove_if(m.begin(), m.end(),
                                    [](const auto& one) { return one.first == array_member; }),
                     m.end());
         }),
         false, array_member, "missing"},
        {"MetadataNotJson", rezip([](members_t& m) { member(m, md_member) = "{\"datatype\": "; }),
         false, md_member, "not JSON"},
        {"IndexNotJson", rezip([](members_t& m) { member(m, TF::index_member) = "[1, 2"; }), false,
         TF::index_member, "not JSON"},
        {"IndexUnknownElementType",
         rezip([](members_t& m) { replace(member(m, TF::index_member), "\"f4\"", "\"f16\""); }),
         false, TF::index_member, "unknown element type \"f16\" in set 4"},
        {"IndexListsMoreThanTheArchive", rezip([](members_t& m) {
             // Puts 100 empty types before the real one, so the index claims 101 tensors. The
             // count must be refused before the unknown empty types are looked at.
             std::string many;
             for (int ind = 0; ind < 100; ++ind)
                 many += "\"\",";
             replace(member(m, TF::index_member), "\"f4\"", many + "\"f4\"");
         }),
         false, TF::index_member, "lists more members than the archive holds"},
        {"HeaderShapeLies",
         rezip([](members_t& m) { patch(member(m, array_member), "(2, 3)", "(2, 4)"); }), false,
         array_member, "shape needs 32 data bytes, member holds 24"},
        {"HeaderHugeShape", rezip([](members_t& m) {
             // The longer shape takes its room from the padding spaces, so the header length stays
             // right. The product is about 3e21, beyond the 1.8e19 that 64 bits can hold.
             patch(member(m, array_member), "(2, 3), }                      ",
                   "(99999999999, 9999999999, 3), }");
         }),
         false, array_member, "shape overflows"},
        {"HeaderHugeExtent", rezip([](members_t& m) {
             // 2000000000000 * 3 * 4 bytes is 24000000000000, which fits in 64 bits, so this must
             // fail on the comparison with the member's size and not as an overflow.
             patch(member(m, array_member), "(2, 3), }            ", "(2000000000000, 3), }");
         }),
         false, array_member, "shape needs 24000000000000 data bytes, member holds 24"},
        {"HeaderUnknownDtype",
         rezip([](members_t& m) { patch(member(m, array_member), "'<f4'", "'<f2'"); }), false,
         array_member, "unknown dtype '<f2'"},
        {"HeaderBigEndian",
         rezip([](members_t& m) { patch(member(m, array_member), "'<f4'", "'>f4'"); }), false,
         array_member, "unknown dtype '>f4'"},
        {"HeaderOtherDtype",
         rezip([](members_t& m) { patch(member(m, array_member), "'<f4'", "'<i4'"); }), false,
         array_member, "dtype '<i4' where the index says \"f4\""},
        {"HeaderFortranOrder",
         rezip([](members_t& m) { patch(member(m, array_member), "False", "True "); }), false,
         array_member, "Fortran order where the layout is C order"},
        {"HeaderBadMagic",
         rezip([](members_t& m) { patch(member(m, array_member), "NUMPY", "NUMPX"); }), false,
         array_member, "not an npy array (bad magic)"},
        {"HeaderLengthBeyondMember", rezip([](members_t& m) {
             auto& a = member(m, array_member);
             // Bytes 8 and 9 hold the little-endian length of the header text. 0xffff is 65535,
             // and the 10 bytes before the text make 65545.
             a[8] = '\xff';
             a[9] = '\xff';
         }),
         false, array_member, "npy header of 65545 bytes in a member of 152"},
        {"HeaderUnterminated", rezip([](members_t& m) { member(m, array_member).resize(30); }),
         false, array_member, "npy header of 128 bytes in a member of 30"},
        {"HeaderTooShort", rezip([](members_t& m) {
             auto& a = member(m, array_member);
             // A length of 0 leaves the 10 fixed bytes with no text to describe the array.
             a[8] = '\0';
             a[9] = '\0';
         }),
         false, array_member, "npy header of 10 bytes"},
        {"MethodNeitherStoredNorDeflated",
         patch_headers([](std::string& b, size_t local, size_t central) {
             // The method sits at offset 8 in the local header and 10 in the central one; both get
             // the same value so that they agree.
             b[local + 8] = b[central + 10] = 12;
         }),
         false, array_member, "compression method 12, neither stored nor deflated"},
        {"DeflatedStreamInvalid", patch_headers([](std::string& b, size_t local, size_t) {
             // The compressed data start right after the name, which takes the local header to
             // have no extra field.
             b[local + 30 + array_member.size()] = 0x07; // a final block of the reserved type
         }),
         false, array_member, "not a valid deflate stream", true},
        {"DeflatedChecksumDiffers", patch_headers([](std::string& b, size_t local, size_t central) {
             // The checksum is at offset 14 in the local header and 16 in the central one. The
             // stream still inflates to the right bytes, so only checking them against the stored
             // value can reveal the difference.
             b[local + 14] ^= 1;
             b[central + 16] ^= 1;
         }),
         false, array_member, "CRC error", true},
        {"HeaderGarbage",
         rezip([](members_t& m) { patch(member(m, array_member), "'shape'", "'shapf'"); }), false,
         array_member, "npy header: unexpected key 'shapf'"},
        {"StoredSizeLies", rebyte([](std::string& b) {
             // Central directory entry of the array member: uncompressed size at offset 24.
             const auto pos = b.rfind("PK\x01\x02" + std::string(), b.rfind(array_member));
             // Sets the size to 0x7f7f7f7f, about 2.1 GB, in the central entry alone, so it also
             // disagrees with the local header. The case leaves open which check catches it and
             // asks just for an error that names the file.
             for (int ind = 0; ind < 4; ++ind)
                 b[pos + 24 + ind] = '\x7f';
         }),
         false, "", "tensor file"},
        {"DeflatedSizeLies", patch_usize(1, 0x10), false, array_member,
         "truncated at 152 of 4248 bytes", true},
        {"DeflatedSizeBeyondDeflate", patch_usize(2, 0x10), false, array_member,
         "declared size 1048728 does not fit the member's ", true},
    };

    // Makes gtest print the case's name in place of the raw bytes of the struct.
    void PrintTo(const BadFile& bad, std::ostream* os) { *os << bad.name; }

    class TensorFileBad : public ::testing::TestWithParam<BadFile> {};

} // namespace

// Writes a good file, lets the case turn it into a bad one, and reads that to the end. The damage
// may be found on opening or while reading a set, so both are inside the try.
TEST_P(TensorFileBad, RaisesNamingFileAndMember) {
    const auto& bad = GetParam();
    const std::string good = temp_path("good.zip");
    // Six floats make 24 data bytes, and with the 128-byte header a member of 152 bytes. The
    // expected messages in the table count on these numbers, on the shape (2, 3) and on the
    // element type.
    ITensor::vector tens{std::make_shared<SimpleTensor>(ITensor::shape_t{2, 3},
                                                        std::vector<float>{1, 2, 3, 4, 5, 6}.data(),
                                                        Configuration(Json::objectValue))};
    auto tset = TDM::as_tensorset(tens, 4);
    {
        TF::Writer writer(good, bad.deflated);
        writer.append(tset);
        writer.close();
    }
    const std::string path = temp_path("bad.zip");
    // The case gets copies of the bytes and the members, so its edits cannot touch the good file.
    bad.make(path, slurp(good), read_members(good));
    try {
        TF::Reader reader(path);
        for (size_t pos = 0; pos < reader.size(); ++pos)
            reader.read(pos);
        // Reached only if the reader accepted the damaged file without complaint.
        ADD_FAILURE() << "no exception for " << bad.name;
    }
    catch (const ValueError& err) {
        EXPECT_FALSE(bad.runtime) << error_message(err);
        const std::string msg = error_message(err);
        // A result of 0 means that the message begins with this text, so the file is named first.
        EXPECT_EQ(msg.rfind("tensor file " + path, 0), 0u) << msg;
        if (!bad.member.empty()) {
            EXPECT_NE(msg.find("member " + bad.member + ": "), std::string::npos) << msg;
        }
        EXPECT_NE(msg.find(bad.message), std::string::npos) << msg;
    }
    catch (const RuntimeError& err) {
        EXPECT_TRUE(bad.runtime) << error_message(err);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TensorFileBad, ::testing::ValuesIn(bad_files),
                         [](const auto& info) { return info.param.name; });

TEST(TensorFile, MissingFileIsRuntimeError) {
    // A file that cannot be opened is a RuntimeError, while one that opens but holds bad content
    // is a ValueError in the cases above.
    EXPECT_THROW(TF::Reader("/no/such/file.zip"), RuntimeError);
}

// ------------------------------------------------------------------ other zip readers and writers

namespace {

    /// Pieces of one member, by their sizes: small ones are deflated joined, a large last
    /// piece after a short lead (an npy header) where it lies.
    struct PiecesCase {
        std::string name;
        std::vector<size_t> sizes;
    };
    // Large pieces are 3 << 20 bytes, or 3 MiB. The leads before them are empty, 128 or 70000
    // bytes long, and the first two cases give a member without content.
    const std::vector<PiecesCase> pieces_cases = {
        {"None", {}},
        {"OneEmpty", {0}},
        {"SmallPieces", {128, 0, 4000}},
        {"LargeAfterAHeader", {128, 3 << 20}},
        {"LargeAfterAnEmptyHeader", {0, 3 << 20}},
        {"LargeAfterALongLead", {70000, 3 << 20}},
        {"LargeAlone", {3 << 20}},
    };
    void PrintTo(const PiecesCase& one, std::ostream* os) { *os << one.name; }

    class ZipWriterPieces : public ::testing::TestWithParam<PiecesCase> {};

} // namespace

// Covers the lowest and the highest level for each layout, with the result read back by a
// different library.
TEST_P(ZipWriterPieces, DeflatedMembersInflateWithZlibAsWritten) {
    std::vector<std::string> pieces;
    std::string want;
    Veltrane::IO::ZipWriter::pieces_t refs;
    for (size_t size : GetParam().sizes) {
        std::string one(size, '\0');
        // The number of earlier pieces is added to the pattern, so pieces swapped or written twice
        // do not match: byte 20 is 400 % 251 = 149 in the first piece and 150 in the second.
        for (size_t ind = 0; ind < size; ++ind)
            one[ind] = char((ind * ind) % 251 + pieces.size());
        pieces.push_back(std::move(one));
        want += pieces.back();
    }
    // Pointers are taken once the list is complete. While it grows, strings may move, and a short
    // string keeps its characters inside the object, so an earlier pointer could dangle.
    for (const auto& one : pieces)
        refs.emplace_back(one.data(), one.size());
    const std::string path = temp_path("pieces.zip");
    for (int level : {TF::min_level, TF::max_level}) {
        {
            Veltrane::IO::ZipWriter zip(path, level);
            zip.add("member", refs);
            // A second member shows that the recorded size and offset are right after a deflated
            // one, as a wrong value would keep it from being found.
            zip.add("after", {{"end", 3}});
            // Without this the archive is removed when the writer is destroyed, and there would be
            // nothing to read.
            zip.commit();
        }
        // libzip inflates with zlib.
        auto members = read_members(path);
        ASSERT_EQ(members.size(), 2u);
        // Compares inside the expression so that a failure does not print strings of several
        // megabytes.
        EXPECT_TRUE(member(members, "member") == want) << level;
        EXPECT_EQ(member(members, "after"), "end");
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ZipWriterPieces, ::testing::ValuesIn(pieces_cases),
                         [](const auto& info) { return info.param.name; });

TEST(TensorFile, ReadsMembersDeflatedByZlib) {
    ITensor::vector tens{TDM::make_metadata_tensor("frame", "f/0"),
                         std::make_shared<SimpleTensor>(ITensor::shape_t{300, 7},
                                                        std::vector<double>(2100, 2.5).data(),
                                                        Configuration(Json::objectValue))};
    auto tset = TDM::as_tensorset(tens, 4);
    const std::string stored = temp_path("stored.zip");
    // Called for the file it leaves behind; the set it reads back is not needed.
    write_read_one(tset, 0, stored);
    const std::string path = temp_path("zlib.zip");
    // Packs the same members under the same names and in the same order, but deflated by zlib, so
    // the reader has to cope with streams its own writer did not make.
    write_members(path, read_members(stored), ZIP_CM_DEFLATE);
    TF::Reader reader(path);
    expect_tensorset_eq(reader.read(0), tset);
}
