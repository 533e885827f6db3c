#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneUtil/Exceptions.h"

#include <string>
#include <string_view>
#include <vector>

namespace Veltrane {

    /// The value at a dot-separated path ("a.b.c"); null when any step is absent.
    Configuration branch(Configuration cfg, const std::string& dotpath);

    template <typename T> T convert(const Configuration& value);
    template <typename T> T convert(const Configuration& value, const T& def) {
        return value.isNull() ? def : convert<T>(value);
    }

    template <> inline bool convert<bool>(const Configuration& value) { return value.asBool(); }
    template <> inline int convert<int>(const Configuration& value) { return value.asInt(); }
    template <> inline unsigned int convert<unsigned int>(const Configuration& value) {
        return value.asUInt();
    }
    template <> inline long convert<long>(const Configuration& value) { return value.asInt64(); }
    template <> inline unsigned long convert<unsigned long>(const Configuration& value) {
        return value.asUInt64();
    }
    template <> inline float convert<float>(const Configuration& value) { return value.asFloat(); }
    template <> inline double convert<double>(const Configuration& value) {
        return value.asDouble();
    }
    template <> inline std::string convert<std::string>(const Configuration& value) {
        return value.asString();
    }
    template <> inline Configuration convert<Configuration>(const Configuration& value) {
        return value;
    }
    template <> inline std::vector<int> convert<std::vector<int>>(const Configuration& value) {
        std::vector<int> ret;
        for (const auto& one : value)
            ret.push_back(one.asInt());
        return ret;
    }
    template <>
    inline std::vector<double> convert<std::vector<double>>(const Configuration& value) {
        std::vector<double> ret;
        for (const auto& one : value)
            ret.push_back(one.asDouble());
        return ret;
    }
    template <>
    inline std::vector<std::string> convert<std::vector<std::string>>(const Configuration& value) {
        std::vector<std::string> ret;
        for (const auto& one : value)
            ret.push_back(one.asString());
        return ret;
    }

    /// The value at a dot path converted to T; def when it is absent or null. A value of
    /// the wrong JSON type raises ValueError naming the path.
    template <typename T>
    T get(const Configuration& cfg, const std::string& dotpath, const T& def = T()) {
        const Configuration value = branch(cfg, dotpath);
        if (value.isNull()) {
            return def;
        }
        try {
            return convert<T>(value);
        }
        catch (const Json::Exception& err) {
            raise<ValueError>("configuration \"%s\": %s", dotpath, err.what());
        }
    }

    /// Compact one-line JSON text of a value.
    std::string dump_json(const Configuration& cfg);
    /// Indented JSON text of a value.
    std::string dump_json_pretty(const Configuration& cfg);

    /// Whether text is well-formed UTF-8: no stray or missing continuation bytes, overlong
    /// forms, surrogates or code points past U+10FFFF.
    bool is_utf8(std::string_view text);

    /// Refuse a value to be written as JSON text when one of its strings or keys is not
    /// well-formed UTF-8, which the JSON writer would replace without a word: ValueError
    /// "<what>: key \"<path>\" holds text that is not valid UTF-8" (path: dotted keys and
    /// array positions), "<what>: key \"<path>\" is not valid UTF-8" for a key, its bad bytes
    /// shown as \xNN, "<what>: text is not valid UTF-8" for a string value itself. Every
    /// writer of JSON calls it before making the text.
    void check_utf8(const Configuration& value, const std::string& what);

    /// Deep merge: members of b override those of a.
    Configuration update(Configuration a, const Configuration& b);

} // namespace Veltrane
