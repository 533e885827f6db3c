/*
 * Loads named waveforms from one or more files and serves them by name. configure() reads each
 * file, checks its entries and stores an InterpolatedWaveform per name, which waveform_lookup()
 * then hands out as a shared pointer. Such a waveform returns its samples as loaded or resampled
 * onto a requested binning.
 */
#include "VeltraneAux/WaveformMap.h"

#include "VeltraneUtil/Binning.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Interpolate.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/Persist.h"

VELTRANE_FACTORY(WaveformMap, Veltrane::Aux::WaveformMap, Veltrane::IWaveformMap,
                 Veltrane::IConfigurable)

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    /// Samples held as given, resampled by linear interpolation.
    class InterpolatedWaveform : public IWaveform {
      public:
        // The interpolator is built from the member sequence, because the samples parameter has
        // already been moved from at that point.
        InterpolatedWaveform(double t0, double tstep, sequence_type samples)
            : start(t0), period(tstep), sequence(std::move(samples)),
              interp(sequence, float(t0), float(tstep)) {}

        double waveform_start() const override { return start; }
        double waveform_period() const override { return period; }
        const sequence_type& waveform_samples() const override { return sequence; }
        sequence_type waveform_samples(const Binning& binning) const override {
            const int nbins = binning.nbins();
            sequence_type ret(nbins);
            const double tmin = binning.min(), tstep = binning.binsize();
            for (int ind = 0; ind < nbins; ++ind) {
                // Samples are taken at the lower edge of each bin, not its centre: four bins of
                // size 2 starting at 0 are evaluated at 0, 2, 4 and 6.
                ret[ind] = interp(tmin + ind * tstep);
            }
            return ret;
        }

      private:
        double start;
        double period;
        // Must stay declared before interp, as members are initialised in declaration order and
        // interp is built from it.
        sequence_type sequence;
        linterp<float, float> interp;
    };

    // Null, which is also what a missing key reads as, selects the default; any other value that
    // is not a number is an error. The file name serves only the message.
    double number(const Configuration& jval, double def, const std::string& fname) {
        if (jval.isNull()) return def;
        if (!jval.isNumeric()) {
            raise<ValueError>("malformed waveform map file: %s", fname);
        }
        return jval.asDouble();
    }

    std::vector<std::string> file_names(const Configuration& jfn) {
        // A lone name becomes a list of one, so that the caller has a single loop for both forms.
        if (jfn.isString()) return {jfn.asString()};
        if (!jfn.isArray()) {
            raise<ValueError>("WaveformMap: \"filename\" must be a file name or a list of them");
        }
        std::vector<std::string> ret;
        for (const auto& one : jfn) {
            if (!one.isString()) {
                raise<ValueError>("WaveformMap: \"filename\" must be a file name or a list of "
                                  "them");
            }
            ret.push_back(one.asString());
        }
        return ret;
    }

} // namespace

WaveformMap::WaveformMap() {}
WaveformMap::~WaveformMap() {}

Configuration WaveformMap::default_configuration() const {
    Configuration cfg;
    cfg["filename"] = "";
    return cfg;
}

void WaveformMap::configure(const Configuration& cfg) {
    Configuration jfn = branch(cfg, "filename");
    if (jfn.isNull()) jfn = "";
    const auto fnames = file_names(jfn);

    // Configuring again replaces the earlier waveforms instead of adding to them.
    m_wfs.clear();
    for (const auto& fname : fnames) {
        const Configuration jwfs = Persist::load(fname, {}, {});
        if (!jwfs.isArray() && !jwfs.isObject()) {
            raise<ValueError>("malformed waveform map file: %s", fname);
        }
        // The top level may be an array or an object. For an object the loop visits the member
        // values and ignores their keys, as the name comes from the entry itself.
        for (const auto& jwf : jwfs) {
            if (!jwf.isObject()) {
                raise<ValueError>("malformed waveform map file: %s", fname);
            }
            const double start = number(jwf["start"], 0.0, fname);
            const double period = number(jwf["period"], 500000.0, fname);
            const Configuration jname = jwf["name"];
            // A missing name or one that is not a string becomes empty here and is rejected by the
            // next check.
            const std::string name = jname.isString() ? jname.asString() : "";
            if (name.empty()) {
                raise<ValueError>("malformed waveform map file: %s", fname);
            }
            const Configuration jsamples = jwf["samples"];
            // Missing samples are accepted and give a waveform with an empty sequence.
            if (!jsamples.isNull() && !jsamples.isArray()) {
                raise<ValueError>("malformed waveform map file: %s", fname);
            }
            IWaveform::sequence_type samples;
            samples.reserve(jsamples.size());
            for (const auto& one : jsamples) {
                if (!one.isNumeric()) {
                    raise<ValueError>("malformed waveform map file: %s", fname);
                }
                samples.push_back(one.asFloat());
            }
            // A repeated name replaces the earlier entry, so later files override those listed
            // before them.
            m_wfs[name] = std::make_shared<InterpolatedWaveform>(start, period, std::move(samples));
        }
    }
}

std::vector<std::string> WaveformMap::waveform_names() const {
    std::vector<std::string> ret;
    ret.reserve(m_wfs.size());
    for (const auto& [name, wf] : m_wfs)
        ret.push_back(name);
    return ret;
}

IWaveform::pointer WaveformMap::waveform_lookup(const std::string& name) const {
    auto it = m_wfs.find(name);
    // An unknown name yields null, not an exception, so callers must test the result.
    if (it == m_wfs.end()) return nullptr;
    return it->second;
}
