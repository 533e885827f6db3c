// veltrane-aux dft-wisdom: measure FFTW plans for the DFT service and save the wisdom.
#include "Commands.h"

#include "VeltraneAux/FftwDFT.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/String.h"

#include <complex>
#include <iostream>
#include <memory>

#include <unistd.h>

using namespace Veltrane;

namespace {

    struct Options {
        std::string out;
        std::string sizes;
        std::vector<std::string> ops;
    };

    /// Refuse a size whose input and output arrays do not fit in the machine's memory.
    void check_fits(const std::vector<Aux::FftwWisdom::Shape>& sizes) {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pagesize = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pagesize <= 0) return;
        const double memory = (double)pages * (double)pagesize;
        for (const auto& shape : sizes) {
            // One input and one output array of single-precision complex values.
            const double need =
                2.0 * sizeof(std::complex<float>) * (double)shape.nrows * (double)shape.ncols;
            if (need > memory) {
                raise<ValueError>("size %dx%d needs %.0f bytes, more than the %.0f bytes of memory",
                                  shape.nrows, shape.ncols, need, memory);
            }
        }
    }

    void run(const Options& opts) {
        const auto sizes = opts.sizes.empty() ? Aux::FftwWisdom::default_sizes()
                                              : Aux::FftwWisdom::parse_sizes(opts.sizes);
        check_fits(sizes);
        const auto ops = opts.ops.empty() ? Aux::FftwWisdom::transform_operations() : opts.ops;
        std::cerr << "dft-wisdom: measuring plans (FFTW_MEASURE); this can take minutes for "
                     "large sizes\n";
        const size_t nplans = Aux::FftwWisdom::measure(sizes, ops, [](const std::string& line) {
            std::cerr << "dft-wisdom: " << line << "\n";
        });
        Aux::FftwWisdom::export_to(opts.out);
        std::cerr << "dft-wisdom: wrote wisdom of " << nplans << " plans to " << opts.out << "\n";
    }

    App::Register reg([](CLI::App& app) {
        auto opts = std::make_shared<Options>();
        auto* sub = app.add_subcommand(
            "dft-wisdom",
            "Measure FFTW plans for the DFT service's requests and write them as wisdom; "
            "use it with VELTRANE_FFTW_WISDOM=FILE");
        sub->add_option("--out", opts->out, "Wisdom file to write")
            ->required()
            ->check(App::writable_file());
        sub->add_option("--sizes", opts->sizes,
                        "Comma-separated sizes: N for 1d lengths, RxC for 2d arrays of R rows "
                        "(channels) by C columns (ticks); default 6000,2560x6000");
        App::one_of(sub->add_option("--ops", opts->ops,
                                    "Operations to plan (fwd1d inv1d fwd1b inv1b fwd2d inv2d); "
                                    "default all")
                        ->delimiter(','),
                    Aux::FftwWisdom::transform_operations());
        sub->callback([opts] { run(*opts); });
    });

} // namespace
