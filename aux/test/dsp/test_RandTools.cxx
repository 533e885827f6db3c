/*
 * Checks two wrappers around a scalar random generator: Fresh, which draws each value anew, and
 * Recycling, which keeps a buffer of old draws, replays it from a random position and replaces one
 * slot in each stride. The generators are counters and the uniform source is a constant, so each
 * output tells whether it was drawn or replayed, and the start slot is known.
 */
#include "VeltraneAux/RandTools.h"
#include "VeltraneUtil/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Veltrane;
using namespace Veltrane::Aux::RandTools;

namespace {

    // A generator that returns 1, 2, 3, ... and counts its calls.
    struct Counter {
        // The returned function points back to this struct, so copies of it share one count.
        size_t calls{0};
        generator_f gen() {
            return [this] { return (double)++calls; };
        }
    };

    generator_f constant(double u) {
        return [u] { return u; };
    }

} // namespace

TEST(RandToolsFresh, DrawsEveryValue) {
    Counter cnt;
    Fresh fresh(cnt.gen());
    EXPECT_EQ(fresh(), 1.0f);
    EXPECT_EQ(fresh(3), (real_vector_t{2, 3, 4}));
    EXPECT_EQ(cnt.calls, 4u);
}

TEST(RandToolsFresh, BatchesCopyAStatefulGenerator) {
    size_t state = 0;
    // Here the count lives inside the callable. Each batch runs on a copy, so the second one
    // starts again at 1.
    Fresh fresh([state]() mutable { return (double)++state; });
    EXPECT_EQ(fresh(3), (real_vector_t{1, 2, 3}));
    EXPECT_EQ(fresh(3), (real_vector_t{1, 2, 3}));
}

TEST(RandToolsRecycling, StrideAndDrawCounts) {
    Counter cnt;
    // The constructor fills all 9 slots at once, and a uniform value near 0 makes batches start at
    // slot 0. A fraction of 0.25 replaces one value in 4.
    Recycling rec(cnt.gen(), constant(1e-9), 9, 0.25);
    EXPECT_EQ(cnt.calls, 9u);
    EXPECT_EQ(rec.size(), 9u);
    EXPECT_EQ(rec.stride(), 4u);
    EXPECT_EQ(rec.replacement(), 0.25);

    const auto batch = rec(36);
    // 36 values at stride 4 need 9 new draws on top of the first 9.
    EXPECT_EQ(cnt.calls, 18u);
    // Batch values 1, 5, 9, ... 33 (1-based) are fresh draws 10, 11, ...
    for (size_t ind = 0; ind < 36; ++ind) {
        if (ind % 4 == 0) {
            EXPECT_EQ(batch[ind], 10.0f + ind / 4) << ind;
        }
        else {
            EXPECT_LE(batch[ind], 18.0f);
        }
    }
}

TEST(RandToolsRecycling, FullReplacementIsAlwaysFresh) {
    // A fraction above 1 acts like 1.
    for (double frac : {1.0, 3.0}) {
        Counter cnt;
        Recycling rec(cnt.gen(), constant(0.5), 10, frac);
        EXPECT_EQ(rec.stride(), 1u);
        rec(25);
        rec();
        EXPECT_EQ(cnt.calls, 10u + 26);
    }
}

TEST(RandToolsRecycling, ResizeKeepsValues) {
    Counter cnt;
    Recycling rec(cnt.gen(), constant(1e-9), 4, 0.5);
    EXPECT_EQ(cnt.calls, 4u);
    // Growing from 4 to 7 draws three values for the new slots and keeps the rest; shrinking draws
    // none.
    rec.resize(7);
    EXPECT_EQ(cnt.calls, 7u);
    EXPECT_EQ(rec.size(), 7u);
    rec.resize(3);
    EXPECT_EQ(cnt.calls, 7u);
    EXPECT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec.stride(), 2u);
    // Batch from slot 0: slot 0 fresh (8), slot 1 replays 2, slot 2 fresh (9).
    EXPECT_EQ(rec(3), (real_vector_t{8, 2, 9}));
}

TEST(RandToolsRecycling, BatchStartsAtUniformPositionAndSingleValuesContinue) {
    Counter cnt;
    double u = 1.0;
    Recycling rec(
        cnt.gen(), [&u] { return u; }, 5, 0.01); // stride capped at 4
    EXPECT_EQ(rec.stride(), 4u);
    // u = 1 starts at the last slot (4): fresh, then slots 0, 1, 2 replayed.
    EXPECT_EQ(rec(4), (real_vector_t{6, 1, 2, 3}));
    // The next single value continues at slot 3 (refresh point is slot 3: 4 + 4 - 5).
    EXPECT_EQ(rec(), 7.0f);
    u = 0.5; // 5 * 0.5 - 1 = 1.5 -> slot 1
    // Slot 1 is drawn anew as 8, and slot 2 still holds its first value, 3.
    EXPECT_EQ(rec(2), (real_vector_t{8, 3}));
}

TEST(RandToolsRecycling, RejectsBadSettings) {
    Counter cnt;
    for (size_t cap : {0, 1}) {
        try {
            Recycling rec(cnt.gen(), constant(0.5), cap, 0.5);
            FAIL() << "no exception";
        }
        catch (const ValueError& err) {
            EXPECT_EQ(error_message(err),
                      "Recycling: capacity must be at least 2, got " + std::to_string(cap));
        }
    }
    // NaN makes ordered comparisons false, so a plain test for "too small" would let it through.
    for (double frac : {0.0, -0.5, std::nan("")}) {
        EXPECT_THROW(Recycling(cnt.gen(), constant(0.5), 8, frac), ValueError) << frac;
    }
    Recycling rec(cnt.gen(), constant(0.5), 8, 0.5);
    EXPECT_THROW(rec.resize(1), ValueError);
    EXPECT_EQ(rec.size(), 8u);
    // A uniform value of 0 lies outside (0, 1]. It is noticed when a batch asks for its start, not
    // at construction.
    Recycling bad(cnt.gen(), constant(0.0), 8, 0.5);
    EXPECT_THROW(bad(4), ValueError);
}

TEST(RandToolsRecycling, EmptyCallableRaises) {
    // The constructor already draws to fill the buffer, so an empty generator fails there.
    EXPECT_THROW(Recycling(generator_f{}, constant(0.5), 4, 0.5), std::bad_function_call);
}
