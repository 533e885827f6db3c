// veltrane-aux dft-wisdom: measure FFTW plans for the DFT service and save the wisdom.
#include "Commands.h"

#include "VeltraneAux/FftwDFT.h"
#include "VeltraneUtil/String.h"

#include <iostream>
#include <memory>

using namespace Veltrane;

namespace {

    struct Options {
        std::string out;
        std::string sizes;
        std::vector<std::string> ops;
    };

    void run(const Options& opts) {
        const auto sizes = opts.sizes.empty() ? Aux::FftwWisdom::default_sizes()
                                              : Aux::FftwWisdom::parse_sizes(opts.sizes);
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
        sub->add_option("--out", opts->out, "Wisdom file to write")->required();
        sub->add_option("--sizes", opts->sizes,
                        "Comma-separated sizes: N for 1d lengths, RxC for 2d arrays of R rows "
                        "(channels) by C columns (ticks); default 6000,2560x6000");
        sub->add_option("--ops", opts->ops,
                        "Operations to plan (fwd1d inv1d fwd1b inv1b fwd2d inv2d); default all")
            ->delimiter(',');
        sub->callback([opts] { run(*opts); });
    });

} // namespace
