#pragma once

#include "VeltraneUtil/Array.h"

#include <vector>

/// The tiled fill of a column-major array from per-row sample runs, used by the frame tools'
/// fill and raster. Internal to the library; exported for its tests and benchmarks.
namespace Veltrane::Aux::detail {

    /// A run of samples to add into one row starting at one column.
    struct Segment {
        Eigen::Index row;
        Eigen::Index col;
        const float* src;
        Eigen::Index n;
    };

    /// The kernels the tiled fill runs on: the SSE transposes, or the portable loops that every
    /// machine runs. Both are compiled on every machine with SSE.
    enum class FillPath { portable, simd };

    /// Whether this build has the SSE kernels; without them the simd path runs the portable one.
    bool have_simd();

    /// The path the library uses: simd where the build has it.
    FillPath best_path();

    /// Add the segments into the column-major array; with zero, every cell is set to 0 first.
    /// Works through tiles of rows by columns so the part of the array being written stays in
    /// cache and in the TLB; each cell receives its additions in segment order, so the result
    /// equals add_segments_reference exactly.
    void add_segments(Array::array_xxf& array, const std::vector<Segment>& segs, bool zero,
                      FillPath path);

    /// The plain loop over segments and samples: the reference of add_segments.
    void add_segments_reference(Array::array_xxf& array, const std::vector<Segment>& segs,
                                bool zero);

    /// Rows of one tile of the fill, and the rows put_block handles.
    constexpr Eigen::Index k_row_block = 16;

    /// Kernel: columns 0..nc-1 of k_row_block rows from one source per row into the
    /// column-major array dst (column stride ld), set, or added to with add.
    void put_block(FillPath path, float* dst, Eigen::Index ld, Eigen::Index nc,
                   const float* const* src, bool add);

    /// Kernel: add four sources to rows 0..3 of the column-major buffer (column stride ld),
    /// columns 0..nc-1.
    void add_four(FillPath path, float* buf, Eigen::Index ld, Eigen::Index nc,
                  const float* const* src);

} // namespace Veltrane::Aux::detail
