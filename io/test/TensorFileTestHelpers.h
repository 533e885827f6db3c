/*
 * Gives the tensor file tests small file helpers, comparisons that report through gtest, and a
 * frame with known contents. A set is compared by ident, metadata and tensor count first, then
 * tensor by tensor in order, with the position put in the failure text. A fatal mismatch returns
 * from the helper it occurs in, and the calling test goes on.
 */
#pragma once

#include "TempFiles.h"
#include "TestHelpers.h"

#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneIface/ITensorSet.h"
#include "VeltraneUtil/Configuration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

/// Builders and checkers for the tensor file tests.
namespace TensorFileTest {

    using namespace Veltrane;
    using namespace Veltrane::Aux;

    using TestSupport::temp_path;
    inline std::string slurp(const std::string& path) { return TestSupport::file_text(path); }

    // Replaces what the path held; the stream is flushed and closed when it goes out of scope, so
    // the bytes are there for the next reader.
    inline void spit(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), bytes.size());
    }

    // A file that is there but cannot be opened for reading counts as absent.
    inline bool exists(const std::string& path) { return std::ifstream(path).good(); }

    /// Same element type, shape, bytes and metadata.
    inline void expect_tensor_eq(const ITensor& got, const ITensor& want, const std::string& what) {
        EXPECT_EQ(got.element_type(), want.element_type()) << what;
        EXPECT_EQ(got.element_size(), want.element_size()) << what;
        EXPECT_EQ(got.dtype(), want.dtype()) << what;
        EXPECT_EQ(got.shape(), want.shape()) << what;
        // Fatal, because the comparison below reads want.size() bytes from both tensors.
        ASSERT_EQ(got.size(), want.size()) << what;
        // An empty tensor may have a null data pointer, which memcmp must not be given.
        if (want.size()) {
            EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size()), 0) << what;
        }
        EXPECT_EQ(got.metadata(), want.metadata()) << what;
    }

    /// Same ident, metadata and tensors.
    inline void expect_tensorset_eq(const ITensorSet::pointer& got,
                                    const ITensorSet::pointer& want) {
        ASSERT_TRUE(got);
        ASSERT_TRUE(want);
        EXPECT_EQ(got->ident(), want->ident());
        EXPECT_EQ(got->metadata(), want->metadata());
        const auto gt = got->tensors();
        const auto wt = want->tensors();
        // Fatal, so that at(k) below stays in range for both lists.
        ASSERT_EQ(gt->size(), wt->size());
        for (size_t k = 0; k < wt->size(); ++k)
            expect_tensor_eq(*gt->at(k), *wt->at(k), "tensor " + std::to_string(k));
    }

    /// A frame of four traces on channels 1..4 (tbin 10, 5 samples, sample values
    /// distinct), frame tag "raw", trace tags "a" (traces 0, 2, with a summary) and "b"
    /// (trace 1), and a mask "bad" on channel 3.
    inline IFrame::pointer make_tagged_frame(int ident) {
        ITrace::vector traces;
        for (int ch = 1; ch <= 4; ++ch) {
            std::vector<float> charge;
            // Channel 1 runs from -10.5 to -6.5 and channel 4 from 19.5 to 23.5, so both signs
            // occur.
            for (int ind = 0; ind < 5; ++ind)
                charge.push_back(float(10 * ch + ind) - 20.5f);
            traces.push_back(std::make_shared<SimpleTrace>(ch, 10, charge));
        }
        Waveform::ChannelMaskMap cmm;
        cmm["bad"][3] = {{0, 2}, {5, 7}};
        auto frame = std::make_shared<SimpleFrame>(ident, 1.5, traces, 0.5, cmm);
        frame->tag_frame("raw");
        // The second list has one summary value for each tagged trace index: 1.5 for trace 0 and
        // 2.5 for trace 2.
        frame->tag_traces("a", {0, 2}, {1.5, 2.5});
        frame->tag_traces("b", {1});
        return frame;
    }

} // namespace TensorFileTest
