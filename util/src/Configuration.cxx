/*
 * Helpers for JSON configuration values: lookup by dotted path, recursive merging, writing as text
 * and a check that text is UTF-8. They share no state. branch() and update() work on their own
 * copy of the first argument and return the result, while check_utf8() only reads its value and
 * raises ValueError at the first bad key or string it meets.
 */
#include "VeltraneUtil/Configuration.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace Veltrane {

    Configuration branch(Configuration cfg, const std::string& dotpath) {
        if (dotpath.empty()) {
            return cfg;
        }
        // Only objects are entered: a missing key, or an array or scalar met before the path ends,
        // gives a null value, not an error.
        for (const auto& key : String::split(dotpath, ".")) {
            if (!cfg.isObject() || !cfg.isMember(key)) {
                return Configuration();
            }
            // The child lives inside cfg, so it is copied out before cfg is overwritten.
            Configuration next = cfg[key];
            cfg = next;
        }
        return cfg;
    }

    bool is_utf8(std::string_view text) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* end = p + text.size();
        while (p < end) {
            const unsigned lead = *p++;
            if (lead < 0x80) continue;
            size_t more;
            unsigned code, min;
            if (lead >= 0xc2 && lead <= 0xdf) {
                more = 1, code = lead & 0x1f, min = 0x80;
            }
            else if (lead >= 0xe0 && lead <= 0xef) {
                more = 2, code = lead & 0x0f, min = 0x800;
            }
            else if (lead >= 0xf0 && lead <= 0xf4) {
                more = 3, code = lead & 0x07, min = 0x10000;
            }
            else {
                return false;
            }
            // Tested before the loop below, which would otherwise read past the end of a text cut
            // off inside a sequence.
            if (size_t(end - p) < more) return false;
            for (; more; --more, ++p) {
                if ((*p & 0xc0) != 0x80) return false;
                code = (code << 6) | (*p & 0x3f);
            }
            // Rejects codes written in more bytes than they need (e0 80 80 decodes to 0, below min
            // 0x800), surrogates, and values past the Unicode limit (f4 90 80 80 gives 0x110000).
            if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
                return false;
            }
        }
        return true;
    }

    namespace {
        /// Text with the bytes of a string that is not UTF-8 shown as \xNN.
        std::string shown_bytes(std::string_view text) {
            if (is_utf8(text)) return std::string(text);
            std::string ret;
            for (unsigned char chr : text) {
                if (chr >= 0x20 && chr < 0x7f) {
                    ret += char(chr);
                    continue;
                }
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", chr);
                ret += hex;
            }
            return ret;
        }
    } // namespace

    void check_utf8(const Configuration& value, const std::string& what) {
        // Depth first without recursion: metadata may nest as deep as its maker likes.
        std::vector<std::pair<const Configuration*, std::string>> todo{{&value, ""}};
        while (!todo.empty()) {
            auto [val, path] = std::move(todo.back());
            todo.pop_back();
            const char *beg = nullptr, *end = nullptr;
            // getString() gives both ends of the text, so bytes after an embedded zero are checked
            // too.
            if (val->isString() && val->getString(&beg, &end) &&
                !is_utf8(std::string_view(beg, size_t(end - beg)))) {
                if (path.empty()) raise<ValueError>("%s: text is not valid UTF-8", what);
                raise<ValueError>("%s: key \"%s\" holds text that is not valid UTF-8", what, path);
            }
            const std::string prefix = path.empty() ? "" : path + ".";
            if (val->isObject()) {
                for (auto it = val->begin(); it != val->end(); ++it) {
                    const std::string key = it.name();
                    if (!is_utf8(key)) {
                        raise<ValueError>("%s: key \"%s\" is not valid UTF-8", what,
                                          prefix + shown_bytes(key));
                    }
                    todo.emplace_back(&*it, prefix + key);
                }
            }
            else if (val->isArray()) {
                for (Json::ArrayIndex ind = 0; ind < val->size(); ++ind)
                    todo.emplace_back(&(*val)[ind], prefix + std::to_string(ind));
            }
        }
    }

    std::string dump_json(const Configuration& cfg) {
        Json::StreamWriterBuilder wb;
        wb["indentation"] = "";
        return Json::writeString(wb, cfg);
    }

    std::string dump_json_pretty(const Configuration& cfg) {
        Json::StreamWriterBuilder wb;
        wb["indentation"] = "  ";
        return Json::writeString(wb, cfg);
    }

    // Merges only where both sides are objects; otherwise b's value wins whole, arrays included.
    // {"x":{"p":1,"q":2}} updated with {"x":{"q":3}} gives {"x":{"p":1,"q":3}}. For a key new to
    // a, a[key] is created as null and then replaced.
    Configuration update(Configuration a, const Configuration& b) {
        if (!a.isObject() || !b.isObject()) {
            return b;
        }
        for (const auto& key : b.getMemberNames()) {
            a[key] = update(a[key], b[key]);
        }
        return a;
    }

} // namespace Veltrane
