/*
 * Adds runs of samples, each along one row, into a column-major array, where neighbours in a row
 * lie a whole column apart in memory. bucket_by_tile sorts the segments by the small tiles they
 * reach, and add_segments_with then works through the tiles. fill_tile clears or skips a tile
 * without segments, transposes straight into the array when each row has one segment spanning the
 * tile, and otherwise goes through a scratch buffer. The inner loops come from Portable or Simd,
 * as FillPath says. No two tiles share a cell, so each can be finished on its own.
 */
#include "FrameFill.h"

#include <algorithm>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace Veltrane::Aux::detail {

    namespace {

        // Must stay a multiple of 4, because Simd::put_block takes the rows in groups of four.
        constexpr Eigen::Index row_block = k_row_block; // a cache line of a column
        constexpr Eigen::Index col_tile = 128;          // columns of one tile

        // The plain loops: every machine runs them, and they are the kernels' reference.
        struct Portable {
            static void copy_floats(float* dst, const float* src, Eigen::Index n) {
                for (Eigen::Index i = 0; i < n; ++i)
                    dst[i] = src[i];
            }
            static void zero_floats(float* dst, Eigen::Index n) {
                for (Eigen::Index i = 0; i < n; ++i)
                    dst[i] = 0.0f;
            }
            // Adds four rows of samples to four adjacent rows of buf, whose columns are ld floats
            // apart. c is the first column to do, so that the SSE version can hand over the
            // columns left from its groups of four.
            static void add_four(float* buf, Eigen::Index ld, Eigen::Index nc,
                                 const float* const* src, Eigen::Index c = 0) {
                for (; c < nc; ++c) {
                    float* p = buf + c * ld;
                    for (int j = 0; j < 4; ++j)
                        p[j] += src[j][c];
                }
            }
            // Writes or adds row_block full rows, so dst must have that many. src[r] points to the
            // sample of row r that belongs in the first column.
            static void put_block(float* dst, Eigen::Index ld, Eigen::Index nc,
                                  const float* const* src, bool add, Eigen::Index c = 0) {
                for (; c < nc; ++c) {
                    float* p = dst + c * ld;
                    for (Eigen::Index r = 0; r < row_block; ++r)
                        p[r] = add ? p[r] + src[r][c] : src[r][c];
                }
            }
        };

#if defined(__SSE__)
        // SSE: 4x4 transposes, the tails through the portable loops.
        struct Simd {
            // Short copies and clears inline: a library call per column chunk costs more.
            static void copy_floats(float* dst, const float* src, Eigen::Index n) {
                Eigen::Index i = 0;
                for (; i + 8 <= n; i += 8) {
                    const __m128 a = _mm_loadu_ps(src + i), b = _mm_loadu_ps(src + i + 4);
                    _mm_storeu_ps(dst + i, a);
                    _mm_storeu_ps(dst + i + 4, b);
                }
                Portable::copy_floats(dst + i, src + i, n - i);
            }
            static void zero_floats(float* dst, Eigen::Index n) {
                Eigen::Index i = 0;
                const __m128 z = _mm_setzero_ps();
                for (; i + 4 <= n; i += 4)
                    _mm_storeu_ps(dst + i, z);
                Portable::zero_floats(dst + i, n - i);
            }
            static void add_four(float* buf, Eigen::Index ld, Eigen::Index nc,
                                 const float* const* src) {
                Eigen::Index c = 0;
                for (; c + 4 <= nc; c += 4) {
                    __m128 a = _mm_loadu_ps(src[0] + c), b = _mm_loadu_ps(src[1] + c);
                    __m128 e = _mm_loadu_ps(src[2] + c), d = _mm_loadu_ps(src[3] + c);
                    // Before the transpose each register holds four columns of one row, after it
                    // four rows of one column, which lie side by side in buf. a, b, e and d then
                    // belong to columns c to c + 3.
                    _MM_TRANSPOSE4_PS(a, b, e, d);
                    float* p = buf + c * ld;
                    _mm_storeu_ps(p, _mm_add_ps(_mm_loadu_ps(p), a));
                    _mm_storeu_ps(p + ld, _mm_add_ps(_mm_loadu_ps(p + ld), b));
                    _mm_storeu_ps(p + 2 * ld, _mm_add_ps(_mm_loadu_ps(p + 2 * ld), e));
                    _mm_storeu_ps(p + 3 * ld, _mm_add_ps(_mm_loadu_ps(p + 3 * ld), d));
                }
                // With nc = 6 the loop ends at c = 4 and columns 4 and 5 are done here.
                Portable::add_four(buf, ld, nc, src, c);
            }
            // Each column's rows are written together, so every cache line is completed at once.
            static void put_block(float* dst, Eigen::Index ld, Eigen::Index nc,
                                  const float* const* src, bool add) {
                Eigen::Index c = 0;
                for (; c + 4 <= nc; c += 4) {
                    for (Eigen::Index g = 0; g < row_block; g += 4) {
                        __m128 a = _mm_loadu_ps(src[g] + c), b = _mm_loadu_ps(src[g + 1] + c);
                        __m128 e = _mm_loadu_ps(src[g + 2] + c), d = _mm_loadu_ps(src[g + 3] + c);
                        _MM_TRANSPOSE4_PS(a, b, e, d);
                        float* p = dst + g + c * ld;
                        // Without add the old cells are not read, only overwritten.
                        if (add) {
                            a = _mm_add_ps(a, _mm_loadu_ps(p));
                            b = _mm_add_ps(b, _mm_loadu_ps(p + ld));
                            e = _mm_add_ps(e, _mm_loadu_ps(p + 2 * ld));
                            d = _mm_add_ps(d, _mm_loadu_ps(p + 3 * ld));
                        }
                        _mm_storeu_ps(p, a);
                        _mm_storeu_ps(p + ld, b);
                        _mm_storeu_ps(p + 2 * ld, e);
                        _mm_storeu_ps(p + 3 * ld, d);
                    }
                }
                Portable::put_block(dst, ld, nc, src, add, c);
            }
        };
#else
        using Simd = Portable;
#endif

        // The segments bucketed, stably, by the tiles they reach: tile key t * nblocks + b for
        // column tile t and row block b, column tiles outermost.
        struct Tiles {
            Eigen::Index nrows, ncols, nblocks, ntiles;
            std::vector<size_t> kstart;        // first entry of each key in bykey, and the end
            std::vector<const Segment*> bykey; // segments in key order

            size_t nkeys() const { return kstart.size() - 1; }
            // With nblocks = 3, key 7 is row block 1 of column tile 2, so its first column is 256.
            Eigen::Index row0(size_t key) const { return (key % nblocks) * row_block; }
            Eigen::Index col0(size_t key) const { return (key / nblocks) * col_tile; }
            // The last row block and column tile end at the array's edge: of 300 columns, tile 2
            // starts at 256 and has 44.
            Eigen::Index nr(size_t key) const { return std::min(row_block, nrows - row0(key)); }
            Eigen::Index nc(size_t key) const { return std::min(col_tile, ncols - col0(key)); }
        };

        // A counting sort: one pass counts the entries of each key, a running sum turns the counts
        // into offsets, and a second pass places the pointers. A segment that crosses several
        // tiles is entered in each. bykey points into segs, which must stay unchanged while the
        // tiles are in use.
        Tiles bucket_by_tile(Eigen::Index nrows, Eigen::Index ncols,
                             const std::vector<Segment>& segs) {
            Tiles tiles{nrows,
                        ncols,
                        (nrows + row_block - 1) / row_block,
                        (ncols + col_tile - 1) / col_tile,
                        {},
                        {}};
            const size_t nkeys = (size_t)tiles.nblocks * tiles.ntiles;
            tiles.kstart.assign(nkeys + 1, 0);
            auto each_key = [&](const Segment& s, auto&& fn) {
                const size_t b = s.row / row_block;
                // The last column reached is col + n - 1: a segment with col = 100 and n = 200
                // ends at 299 and gets tiles 0, 1 and 2. It has a single row and therefore a
                // single block b.
                for (Eigen::Index t = s.col / col_tile; t <= (s.col + s.n - 1) / col_tile; ++t) {
                    fn((size_t)t * tiles.nblocks + b);
                }
            };
            // Counts go one slot up, so that the running sum leaves the start of key k in
            // kstart[k]: counts 2, 0, 3 become 0, 2, 2, 5.
            for (const auto& s : segs)
                each_key(s, [&](size_t key) { ++tiles.kstart[key + 1]; });
            for (size_t k = 0; k < nkeys; ++k)
                tiles.kstart[k + 1] += tiles.kstart[k];
            tiles.bykey.resize(tiles.kstart[nkeys]);
            // A copy, because pos moves on as entries are placed while kstart must keep the
            // starts. As segs is walked in order, overlapping segments of a row are later added in
            // the order given.
            std::vector<size_t> pos(tiles.kstart.begin(), tiles.kstart.end() - 1);
            for (const auto& s : segs)
                each_key(s, [&](size_t key) { tiles.bykey[pos[key]++] = &s; });
            return tiles;
        }

        // Ask for a tile's samples and cells ahead of working on it.
        void prefetch_tile(const Tiles& tiles, size_t key, const float* data) {
            const Eigen::Index c0 = tiles.col0(key), nc = tiles.nc(key);
            for (size_t k = tiles.kstart[key]; k < tiles.kstart[key + 1]; ++k) {
                const Segment* s = tiles.bykey[k];
                const Eigen::Index lo = std::max(c0, s->col);
                const Eigen::Index hi = std::min(c0 + nc, s->col + s->n);
                // Sixteen floats are 64 bytes, so each step asks for a new cache line.
                for (Eigen::Index i = lo; i < hi; i += 16) {
                    __builtin_prefetch(s->src + (i - s->col));
                }
            }
            const float* tile = data + tiles.row0(key) + c0 * tiles.nrows;
            for (Eigen::Index c = 0; c < nc; ++c) {
                __builtin_prefetch(tile + c * tiles.nrows);
            }
        }

        // Per-tile scratch: the tile's buffer and, per row, its number of segments and the one
        // segment that spans the whole tile (if it is the row's only one).
        struct Scratch {
            std::vector<float> buf = std::vector<float>(row_block * col_tile);
            std::vector<int> count = std::vector<int>(row_block);
            std::vector<char> done = std::vector<char>(row_block);
            std::vector<const Segment*> single = std::vector<const Segment*>(row_block);
        };

        void classify_rows(const Tiles& tiles, size_t key, Scratch& sc) {
            const Eigen::Index r0 = tiles.row0(key), c0 = tiles.col0(key), nc = tiles.nc(key);
            // count is cleared for each tile; single need not be, since spans reads it only where
            // count is 1, and then this tile has set it.
            std::fill(sc.count.begin(), sc.count.end(), 0);
            for (size_t k = tiles.kstart[key]; k < tiles.kstart[key + 1]; ++k) {
                const Segment* s = tiles.bykey[k];
                const Eigen::Index r = s->row - r0;
                ++sc.count[r];
                // A second segment in the same row overwrites the entry of the first, which does
                // no harm because spans then rejects the row by its count.
                sc.single[r] = (s->col <= c0 && s->col + s->n >= c0 + nc) ? s : nullptr;
            }
        }

        bool spans(const Scratch& sc, Eigen::Index r) { return sc.count[r] == 1 && sc.single[r]; }

        // A tile of mixed rows goes through the buffer, so every cache line of the array is
        // written once whatever the column stride: rows spanning the tile four at a time, the
        // other segments one sample at a time.
        template <typename K>
        void fill_buffered(const Tiles& tiles, size_t key, float* tile, bool zero, Scratch& sc) {
            const Eigen::Index r0 = tiles.row0(key), c0 = tiles.col0(key);
            const Eigen::Index nr = tiles.nr(key), nc = tiles.nc(key);
            const Eigen::Index ld = tiles.nrows;
            float* buf = sc.buf.data();
            if (zero) {
                // The old cells need not be read, as the copy at the end overwrites the whole
                // tile.
                K::zero_floats(buf, row_block * nc);
            }
            else {
                // Loads the old cells so that the samples add to them. The buffer's columns stay
                // row_block apart even when the tile has fewer rows.
                for (Eigen::Index c = 0; c < nc; ++c)
                    K::copy_floats(buf + c * row_block, tile + c * ld, nr);
            }
            std::fill(sc.done.begin(), sc.done.end(), 0);
            // Only four neighbouring rows that all span the tile go through add_four. One mixed
            // row sends its whole group to the loop below, as do the up to three rows left over in
            // a short tile.
            for (Eigen::Index r = 0; r + 4 <= nr; r += 4) {
                if (!(spans(sc, r) && spans(sc, r + 1) && spans(sc, r + 2) && spans(sc, r + 3)))
                    continue;
                const float* src[4];
                for (int j = 0; j < 4; ++j) {
                    // Skips the samples that belong to earlier tiles: a segment from column 100
                    // enters the tile at 128 with its sample 28.
                    src[j] = sc.single[r + j]->src + (c0 - sc.single[r + j]->col);
                    sc.done[r + j] = 1;
                }
                K::add_four(buf + r, row_block, nc, src);
            }
            for (size_t k = tiles.kstart[key]; k < tiles.kstart[key + 1]; ++k) {
                const Segment* s = tiles.bykey[k];
                // Rows added in a group of four must not be added again.
                if (sc.done[s->row - r0]) continue;
                const Eigen::Index lo = std::max(c0, s->col);
                const Eigen::Index hi = std::min(c0 + nc, s->col + s->n);
                const float* src = s->src + (lo - s->col);
                // In the buffer one step along the row is row_block floats, much shorter than the
                // array's column stride when the array has many rows.
                float* dst = buf + (lo - c0) * row_block + (s->row - r0);
                for (Eigen::Index i = 0; i < hi - lo; ++i)
                    dst[i * row_block] += src[i];
            }
            // Copies exactly nr floats per column: in a short bottom block, row_block of them
            // would run into the top of the next column.
            for (Eigen::Index c = 0; c < nc; ++c)
                K::copy_floats(tile + c * ld, buf + c * row_block, nr);
        }

        template <typename K>
        void fill_tile(const Tiles& tiles, size_t key, float* data, bool zero, Scratch& sc) {
            const Eigen::Index ld = tiles.nrows, nr = tiles.nr(key), nc = tiles.nc(key);
            float* tile = data + tiles.row0(key) + tiles.col0(key) * ld;
            // Without segments the cells keep their values unless zero is set; then they must be
            // cleared here, as nothing else touches this tile.
            if (tiles.kstart[key] == tiles.kstart[key + 1]) {
                if (zero) {
                    for (Eigen::Index c = 0; c < nc; ++c)
                        K::zero_floats(tile + c * ld, nr);
                }
                return;
            }
            classify_rows(tiles, key, sc);
            // put_block writes row_block rows, so a short block at the bottom must take the
            // buffered way.
            bool regular = nr == row_block;
            for (Eigen::Index r = 0; regular && r < nr; ++r)
                regular = spans(sc, r);
            if (!regular) {
                fill_buffered<K>(tiles, key, tile, zero, sc);
                return;
            }
            // One segment spanning the tile per row: transpose straight into the array.
            const float* src[row_block];
            const Eigen::Index c0 = tiles.col0(key);
            for (Eigen::Index r = 0; r < row_block; ++r)
                src[r] = sc.single[r]->src + (c0 - sc.single[r]->col);
            // With zero set the samples overwrite the old cells, which saves a separate clearing
            // pass.
            K::put_block(tile, ld, nc, src, !zero);
        }

        template <typename K>
        void add_segments_with(Array::array_xxf& array, const std::vector<Segment>& segs,
                               bool zero) {
            if (array.rows() == 0 || array.cols() == 0) return;
            const Tiles tiles = bucket_by_tile(array.rows(), array.cols(), segs);
            // One scratch serves all tiles, so its vectors are allocated once per call.
            Scratch scratch;
            // Cells are addressed as data + row + col * rows, which needs contiguous column-major
            // storage.
            float* data = array.data();
            // Keys run down the row blocks of one column tile before moving to the next. While a
            // tile is worked on, the memory of the following one is already on its way.
            for (size_t key = 0; key < tiles.nkeys(); ++key) {
                if (key + 1 < tiles.nkeys()) prefetch_tile(tiles, key + 1, data);
                fill_tile<K>(tiles, key, data, zero, scratch);
            }
        }

    } // namespace

    // Settled at compile time; the processor is not asked at run time.
    bool have_simd() {
#if defined(__SSE__)
        return true;
#else
        return false;
#endif
    }

    FillPath best_path() { return have_simd() ? FillPath::simd : FillPath::portable; }

    // Segments are taken as they are, without clipping: row and columns must lie within array and
    // n be at least 1, as the functions that build segments ensure. Where SSE is not compiled in,
    // both paths run the portable loops.
    void add_segments(Array::array_xxf& array, const std::vector<Segment>& segs, bool zero,
                      FillPath path) {
        if (path == FillPath::simd) {
            add_segments_with<Simd>(array, segs, zero);
        }
        else {
            add_segments_with<Portable>(array, segs, zero);
        }
    }

    // Gives the result by its plain definition, one sample at a time in segment order and without
    // tiles, for comparison with both paths.
    void add_segments_reference(Array::array_xxf& array, const std::vector<Segment>& segs,
                                bool zero) {
        if (zero) array.setZero();
        for (const auto& s : segs) {
            for (Eigen::Index i = 0; i < s.n; ++i)
                array(s.row, s.col + i) += s.src[i];
        }
    }

    // Runs the block kernel of one path by itself. dst must have row_block rows and src as many
    // pointers, each to at least nc samples.
    void put_block(FillPath path, float* dst, Eigen::Index ld, Eigen::Index nc,
                   const float* const* src, bool add) {
        if (path == FillPath::simd) {
            Simd::put_block(dst, ld, nc, src, add);
        }
        else {
            Portable::put_block(dst, ld, nc, src, add);
        }
    }

    // Runs the four-row kernel of one path by itself. src holds four pointers; the samples are
    // always added, so buf must hold valid values beforehand.
    void add_four(FillPath path, float* buf, Eigen::Index ld, Eigen::Index nc,
                  const float* const* src) {
        if (path == FillPath::simd) {
            Simd::add_four(buf, ld, nc, src);
        }
        else {
            Portable::add_four(buf, ld, nc, src);
        }
    }

} // namespace Veltrane::Aux::detail
