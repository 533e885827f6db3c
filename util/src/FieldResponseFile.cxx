/*
 * Turns a JSON description of field responses into a FieldResponse and stops at the first value
 * that does not fit. The entry points differ in where the JSON comes from (a parsed value, a text
 * or a file that Persist::load finds), and each ends in read(). That function goes from the header
 * values down to planes, paths and samples and passes what it reads through a Checker, which
 * raises ValueError naming the source and the position of the entry. A failed check throws, so a
 * caller does not get a partly filled result.
 */
#include "VeltraneUtil/FieldResponseFile.h"

#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Persist.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace Veltrane::Response {

    namespace {

        /// Checks the values of one file, naming it and the entry in every error.
        class Checker {
          public:
            explicit Checker(std::string fname) : m_fname(std::move(fname)) {}

            // Does not return, so the checks below can use a value right after testing it, without
            // an else branch.
            [[noreturn]] void fail(const std::string& entry, const std::string& what) const {
                raise<ValueError>("FieldResponse: \"%s\": %s: %s", m_fname, entry, what);
            }

            // The reference points into obj and is valid only as long as the document being read.
            // A key given as null counts as present here and is left to the check of its type.
            const Configuration& member(const Configuration& obj, const std::string& entry,
                                        const char* key) const {
                // Tested first because jsoncpp's find() raises its own error, without the entry's
                // name, on a list or a number.
                if (!obj.isObject()) fail(entry, "expected an object");
                const Configuration* val = obj.find(key, key + std::strlen(key));
                if (!val) fail(entry, String::format("missing key \"%s\"", key));
                return *val;
            }

            double number(const Configuration& val, const std::string& entry) const {
                // isNumeric() has to come first: asDouble() throws jsoncpp's own error for text
                // and lists.
                if (!val.isNumeric() || !std::isfinite(val.asDouble())) {
                    fail(entry, "expected a finite number, got " + shown(val));
                }
                return val.asDouble();
            }

            double positive(const Configuration& val, const std::string& entry) const {
                const double ret = number(val, entry);
                if (!(ret > 0))
                    fail(entry, String::format("expected a positive number, got %g", ret));
                return ret;
            }

            const Configuration& list(const Configuration& val, const std::string& entry) const {
                // An object can be non-empty too, so the array test is needed besides the size.
                if (!val.isArray() || val.empty()) {
                    fail(entry, "expected a non-empty array, got " + shown(val));
                }
                return val;
            }

          private:
            static std::string shown(const Configuration& val) {
                std::string text = dump_json(val);
                // Keeps messages short when a whole list is shown: 41 or more characters become
                // the first 37 and three dots, 40 in all.
                return text.size() > 40 ? text.substr(0, 37) + "..." : text;
            }
            std::string m_fname;
        };

        constexpr const char* kFormat = "veltrane-fields";

        // Format and version are checked before the rest, so a file of another kind is reported as
        // such and not as one with a missing key.
        FieldResponse read(const Configuration& top, const std::string& fname) {
            const Checker ck(fname);
            const Configuration& format = ck.member(top, "top level", "format");
            if (!format.isString() || format.asString() != kFormat) {
                ck.fail("format", String::format("expected \"%s\"", kFormat));
            }
            const Configuration& version = ck.member(top, "top level", "version");
            // jsoncpp's isInt() also accepts a real number without a fraction, so 1.0 passes,
            // while the text "1" does not.
            if (!version.isInt() || version.asInt() != 1) {
                ck.fail("version", "unsupported version (this reader knows 1)");
            }
            FieldResponse fr;
            fr.origin = ck.number(ck.member(top, "top level", "origin"), "origin");
            fr.tstart = ck.number(ck.member(top, "top level", "tstart"), "tstart");
            fr.period = ck.positive(ck.member(top, "top level", "period"), "period");
            fr.speed = ck.positive(ck.member(top, "top level", "speed"), "speed");
            const Configuration& jplanes = ck.list(ck.member(top, "top level", "planes"), "planes");
            std::set<int> seen;
            // Samples in the first path of the file. Zero means not known yet, which cannot clash
            // with a real length because list() refuses empty arrays.
            size_t nsamples = 0;
            for (Json::ArrayIndex ip = 0; ip < jplanes.size(); ++ip) {
                const std::string pentry = String::format("planes[%d]", ip);
                const Configuration& jplane = jplanes[ip];
                PlaneResponse pr;
                const Configuration& jid = ck.member(jplane, pentry, "plane");
                if (!jid.isInt() || jid.asInt() < 0 || jid.asInt() > 2) {
                    ck.fail(pentry + ".plane", "expected a plane number 0, 1 or 2");
                }
                pr.planeid = jid.asInt();
                // insert() reports false for a number already in the set: planes 0, 1, 0 fail at
                // planes[2].plane. Planes stay in the order of the file, and a file may leave some
                // out.
                if (!seen.insert(pr.planeid).second) {
                    ck.fail(pentry + ".plane", String::format("plane %d given twice", pr.planeid));
                }
                pr.location =
                    ck.number(ck.member(jplane, pentry, "location"), pentry + ".location");
                pr.pitch = ck.positive(ck.member(jplane, pentry, "pitch"), pentry + ".pitch");
                const Configuration& jpaths =
                    ck.list(ck.member(jplane, pentry, "paths"), pentry + ".paths");
                for (Json::ArrayIndex ipath = 0; ipath < jpaths.size(); ++ipath) {
                    // Names nest as the file does, so a bad sample is reported as, for example,
                    // planes[1].paths[3].current[7].
                    const std::string entry = String::format("%s.paths[%d]", pentry, ipath);
                    const Configuration& jpath = jpaths[ipath];
                    PathResponse path;
                    path.pitchpos =
                        ck.number(ck.member(jpath, entry, "pitchpos"), entry + ".pitchpos");
                    // Optional: without the key, wirepos keeps the value a new PathResponse has.
                    // isMember() needs an object, which the member() call above has already made
                    // sure of.
                    if (jpath.isMember("wirepos")) {
                        path.wirepos = ck.number(jpath["wirepos"], entry + ".wirepos");
                    }
                    const Configuration& jcur =
                        ck.list(ck.member(jpath, entry, "current"), entry + ".current");
                    // Set once and kept across planes: if the first path has 100 samples, a path
                    // of 99 in a later plane fails as well.
                    if (nsamples == 0) nsamples = jcur.size();
                    if (jcur.size() != nsamples) {
                        ck.fail(entry + ".current",
                                String::format("%d samples where the first path has %d",
                                               jcur.size(), nsamples));
                    }
                    path.current.reserve(jcur.size());
                    for (Json::ArrayIndex it = 0; it < jcur.size(); ++it) {
                        path.current.push_back(
                            ck.number(jcur[it], String::format("%s.current[%d]", entry, it)));
                    }
                    pr.paths.push_back(std::move(path));
                }
                fr.planes.push_back(std::move(pr));
            }
            return fr;
        }

    } // namespace

    FieldResponse parse(const Configuration& json, const std::string& source) {
        return read(json, source);
    }

    FieldResponse parse_text(const std::string& text, const std::string& source) {
        Configuration json;
        std::string errs;
        // The 64 bounds how deeply the text may nest. The format itself needs six levels, from the
        // top object through planes and paths to the current array.
        if (!Persist::parse_json(text, json, errs, 64)) {
            raise<ValueError>("FieldResponse: \"%s\": not JSON: %s", source, errs);
        }
        return read(json, source);
    }

    FieldResponse load(const std::string& filename) {
        // Errors name the file as the caller gave it, not the path at which the search found it.
        // Persist::load also evaluates Jsonnet, so the responses may be computed by such a file.
        return read(Persist::load(filename), filename);
    }

} // namespace Veltrane::Response
