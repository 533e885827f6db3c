// veltrane-aux dft-wisdom: measure FFTW plans for the DFT service and save the wisdom.
#include "Commands.h"

#include "VeltraneAux/FftwDFT.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/String.h"

#include <complex>
#include <cstdint>
#include <iostream>
#include <memory>

#include <unistd.h>

using namespace Veltrane;

namespace {

    // Empty sizes or ops select the defaults, which run() fills in.
    struct Options {
        std::string out;
        std::string sizes;
        std::vector<std::string> ops;
    };

    /// Refuse a size whose arrays do not fit in the memory the process may use: an input and
    /// an output array of single-precision complex values, and as much again for the
    /// planner's own buffers.
    void check_fits(const std::vector<Aux::FftwWisdom::Shape>& sizes) {
        for (const auto& shape : sizes) {
            // Both factors are widened first so that the product is taken in 64 bits: 100000 by
            // 100000 is 10^10, beyond a 32-bit integer.
            const uint64_t count = uint64_t(shape.nrows) * uint64_t(shape.ncols);
            App::check_memory(String::format("size %dx%d", shape.nrows, shape.ncols),
                              3 * sizeof(std::complex<float>) * count);
        }
    }

    void run(const Options& opts) {
        std::vector<Aux::FftwWisdom::Shape> sizes;
        // The option's validator has already accepted the text, but a validator keeps no result,
        // so it is parsed again for the shapes. The memory check follows at once, ending the
        // command before any planning starts.
        App::usage_check(
            [&] {
                sizes = opts.sizes.empty() ? Aux::FftwWisdom::default_sizes()
                                           : Aux::FftwWisdom::parse_sizes(opts.sizes);
                check_fits(sizes);
            },
            "--sizes");
        const auto ops = opts.ops.empty() ? Aux::FftwWisdom::transform_operations() : opts.ops;
        const size_t total = Aux::FftwWisdom::plan_count(sizes, ops);
        // Standard error is tested because the progress goes there; redirecting standard output
        // does not change its form.
        const bool tty = ::isatty(STDERR_FILENO);
        std::cerr << "dft-wisdom: measuring " << total
                  << " plans (FFTW_MEASURE); this can take minutes for large sizes\n";
        size_t done = 0;
        const size_t nplans = Aux::FftwWisdom::measure(sizes, ops, [&](const std::string& line) {
            // The escape sequence returns to the first column and clears the line, so a shorter
            // text leaves no remains of a longer one.
            ++done;
            // On a terminal one progress line, rewritten; elsewhere a line per plan.
            std::cerr << (tty ? "\r\033[K" : "") << "dft-wisdom: [" << done << "/" << total << "] "
                      << line << (tty ? "" : "\n") << std::flush;
        });
        // The rewritten progress line has no line end, so the closing message would otherwise run
        // on from it. With no plan reported there is no line to end.
        if (tty && done) std::cerr << "\n";
        // FFTW gathers wisdom inside the process as it plans, so the export has to come after
        // measure().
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
                        "(channels) by C columns (ticks); default 6000,2560x6000")
            ->check(CLI::Validator(
                [](const std::string& text) {
                    // CLI11 takes an empty string as acceptance and any other text as the error to
                    // show, so the exception is turned into its message here.
                    try {
                        Aux::FftwWisdom::parse_sizes(text);
                    }
                    catch (const Exception& err) {
                        return error_message(err);
                    }
                    return std::string();
                },
                "SIZES"));
        // The accepted values come from the same list that run() falls back to, so the check and
        // the default stay in step.
        App::one_of(sub->add_option("--ops", opts->ops,
                                    "Operations to plan (fwd1d inv1d fwd1b inv1b fwd2d inv2d); "
                                    "default all")
                        ->delimiter(','),
                    Aux::FftwWisdom::transform_operations());
        sub->callback([opts] { run(*opts); });
    });

} // namespace
