#pragma once

#include "VeltraneIface/IDFT.h"
#include "VeltraneIface/IRealDFT.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Veltrane::Aux {

    /// The DFT service on FFTW (single precision). Every plan is made once per distinct
    /// request (operation, sizes, direction, axis, in-place-ness, 16-byte alignment) with
    /// FFTW_ESTIMATE | FFTW_PRESERVE_INPUT, kept in a process-wide cache for the life of the
    /// process and executed on the caller's arrays outside every lock. Safe to call from
    /// many threads at once. Sizes must be positive; a request FFTW cannot plan raises
    /// ValueError. Before its first plan the process imports FFTW's system wisdom and the
    /// wisdom files listed in VELTRANE_FFTW_WISDOM (colon-separated). Each thread keeps
    /// the plans it has looked up, so steady-state calls take no lock. It also offers the
    /// real-input transforms of IRealDFT, cached the same way.
    class FftwDFT : public IDFT, public IRealDFT {
      public:
        using plan_key_t = int64_t;
        using scalar_t = IDFT::scalar_t;
        using complex_t = IDFT::complex_t;

        FftwDFT();
        virtual ~FftwDFT();

        void fwd1d(const complex_t* in, complex_t* out, int ncols) const override;
        void inv1d(const complex_t* in, complex_t* out, int ncols) const override;
        void fwd1b(const complex_t* in, complex_t* out, int nrows, int ncols,
                   int axis) const override;
        void inv1b(const complex_t* in, complex_t* out, int nrows, int ncols,
                   int axis) const override;
        void fwd2d(const complex_t* in, complex_t* out, int nrows, int ncols) const override;
        void inv2d(const complex_t* in, complex_t* out, int nrows, int ncols) const override;
        void transpose(const scalar_t* in, scalar_t* out, int nrows, int ncols) const override;
        void transpose(const complex_t* in, complex_t* out, int nrows, int ncols) const override;

        void fwd_r2c(const scalar_t* in, complex_t* out, int n, int howmany, int rstride, int rdist,
                     int cstride, int cdist) const override;
        void inv_c2r(complex_t* in, scalar_t* out, int n, int howmany, int cstride, int cdist,
                     int rstride, int rdist) const override;

        /// The cache key of a request. Bit 0 is 1; bit 1: both addresses 16-byte aligned;
        /// bit 2: in place; bit 3: inverse; bits 4-5: axis + 1 (-1 for whole-array
        /// operations and transposes); bits 6-32: ncols; bits 33-63: nrows.
        static plan_key_t make_key(const void* src, const void* dst, int nrows, int ncols,
                                   bool inverse, int axis);

        /// How many plans the named operation ("fwd1d", "inv1d", "fwd1b", "inv1b", "fwd2d",
        /// "inv2d", "transpose_real", "transpose_complex", "fwd_r2c", "inv_c2r") holds in its
        /// cache.
        static size_t cached_plans(const std::string& operation);

        /// The process-wide lock held around every FFTW planner call (and every wisdom
        /// import or export) made by this library. Code that calls the FFTW planner itself
        /// in a process that uses this service must hold it too.
        static std::mutex& planner_mutex();

        /// How many times the process-wide wisdom import has run: 0 before the first plan,
        /// 1 after it.
        static size_t wisdom_imports();
    };

    /// Making and loading FFTW wisdom for the plans of FftwDFT.
    namespace FftwWisdom {

        /// One request shape: nrows 1 names a one-dimensional length ncols.
        struct Shape {
            int nrows{1};
            int ncols{0};
        };

        /// The transform operations of the service: fwd1d inv1d fwd1b inv1b fwd2d inv2d.
        const std::vector<std::string>& transform_operations();

        /// Parse a comma-separated size list: "N" is a 1d length, "RxC" a 2d shape of R
        /// rows by C columns. Raises ValueError on anything else.
        std::vector<Shape> parse_sizes(const std::string& text);

        /// The demo frame's sizes: 6000 ticks and 2560 channels x 6000 ticks.
        std::vector<Shape> default_sizes();

        /// The number of plans measure() makes for the sizes and operations.
        size_t plan_count(const std::vector<Shape>& sizes, const std::vector<std::string>& ops);

        /// Plan with FFTW_MEASURE | FFTW_PRESERVE_INPUT, on 16-byte aligned scratch arrays in
        /// place and out of place, every named operation for every shape, adding the
        /// results to the process's wisdom. 1d operations take the 1d lengths and both
        /// extents of the 2d shapes (the lengths that array transforms run one row at a
        /// time), each also as a real-input transform (fwd1d) or real inverse (inv1d) out of
        /// place; 1b and 2d take the 2d shapes, the batched ones with both (R, C) and (C, R)
        /// along both axes. Each plan made is reported through progress. Returns the plan
        /// count. Raises ValueError for an unknown operation.
        size_t measure(const std::vector<Shape>& sizes, const std::vector<std::string>& ops,
                       const std::function<void(const std::string&)>& progress = {});

        /// Write the process's wisdom to a file under the writer policy
        /// (VeltraneUtil/OutputFile.h): ValueError for a refused target, RuntimeError when
        /// the write fails, which leaves the file as it was.
        void export_to(const std::string& filename);

        /// Import every wisdom file of a colon-separated list. A file that is missing,
        /// unreadable or not wisdom gives one warning naming it and is otherwise ignored.
        /// Returns how many files were imported.
        size_t import_files(const std::string& pathlist);

    } // namespace FftwWisdom

} // namespace Veltrane::Aux
