/*
 * Translates element-type codes to and from numpy type strings, and builds and parses .npy headers
 * held in memory. One constant table serves both translations. A reader passes the first bytes to
 * header_size() to learn the header's length, collects that many bytes and gives exactly those to
 * parse_header(), which walks the dict text with a small cursor class. Malformed input ends in
 * ValueError, and the array elements themselves are not touched here.
 */
#include "VeltraneIO/Npy.h"

#include "VeltraneUtil/Exceptions.h"

#include <cstring>
#include <limits>
#include <utility>

namespace Veltrane::IO::Npy {

    namespace {
        // Searched from the top, first match wins. Each code and each string occurs once, so the
        // two lookups are inverses. Tensor files also need a matching entry in element_types of
        // TensorFile.cxx for a code to be usable.
        const std::pair<const char*, const char*> descr_table[] = {
            {"c", "|S1"},  {"B", "|b1"},  {"i1", "|i1"}, {"i2", "<i2"},   {"i4", "<i4"},
            {"i8", "<i8"}, {"u1", "|u1"}, {"u2", "<u2"}, {"u4", "<u4"},   {"u8", "<u8"},
            {"f4", "<f4"}, {"f8", "<f8"}, {"c8", "<c8"}, {"c16", "<c16"},
        };

        // The array also holds a terminating NUL, so magic_size is used for copying and comparing
        // instead of sizeof.
        constexpr char magic[] = "\x93NUMPY";
        constexpr size_t magic_size = 6;
        // Bounds the vector that a header's text can make the parser build; the 65th extent is
        // refused.
        constexpr size_t max_dims = 64;

        /// A cursor over the header dict text.
        class Parser {
          public:
            // The text is borrowed and needs no terminating NUL: each read is guarded by m_end, so
            // the buffer only has to outlive the parser.
            Parser(const char* text, size_t size) : m_pos(text), m_end(text + size) {}

            void skip_space() {
                while (m_pos < m_end &&
                       (*m_pos == ' ' || *m_pos == '\t' || *m_pos == '\n' || *m_pos == '\r'))
                    ++m_pos;
            }
            // Skips white space even when the answer is false, but does not consume the character
            // it looks at.
            bool peek(char c) {
                skip_space();
                return m_pos < m_end && *m_pos == c;
            }
            bool accept(char c) {
                if (!peek(c)) return false;
                ++m_pos;
                return true;
            }
            void expect(char c, const char* where) {
                if (!accept(c)) raise<ValueError>("npy header: expected '%c' %s", c, where);
            }
            bool at_end() {
                skip_space();
                return m_pos == m_end;
            }
            // Takes either quote character and ends at the next one of the same kind; a backslash
            // is an ordinary character, not an escape.
            std::string quoted() {
                skip_space();
                if (m_pos == m_end || (*m_pos != '\'' && *m_pos != '"')) {
                    raise<ValueError>("npy header: expected a quoted string");
                }
                const char quote = *m_pos++;
                const char* start = m_pos;
                while (m_pos < m_end && *m_pos != quote)
                    ++m_pos;
                if (m_pos == m_end) raise<ValueError>("npy header: unterminated string");
                std::string ret(start, m_pos);
                ++m_pos;
                return ret;
            }
            bool boolean() {
                skip_space();
                for (const auto& [word, value] : {std::pair{"True", true}, {"False", false}}) {
                    // Compares just the length of the word. Text such as "Truex" passes here and
                    // is refused by the caller, which then finds neither ',' nor '}'.
                    const size_t len = std::strlen(word);
                    if (size_t(m_end - m_pos) >= len && std::memcmp(m_pos, word, len) == 0) {
                        m_pos += len;
                        return value;
                    }
                }
                raise<ValueError>("npy header: 'fortran_order' is not True or False");
            }
            size_t integer() {
                skip_space();
                if (m_pos == m_end || *m_pos < '0' || *m_pos > '9') {
                    raise<ValueError>("npy header: shape extent is not a non-negative integer");
                }
                size_t value = 0;
                while (m_pos < m_end && *m_pos >= '0' && *m_pos <= '9') {
                    const size_t digit = size_t(*m_pos - '0');
                    // Tested before multiplying, since the product could wrap. With a 64-bit
                    // size_t, 1844674407370955161 may still take the digit 5, giving the largest
                    // value, but not 6.
                    if (value > (std::numeric_limits<size_t>::max() - digit) / 10) {
                        raise<ValueError>("npy header: shape extent out of range");
                    }
                    value = value * 10 + digit;
                    ++m_pos;
                }
                return value;
            }
            ITensor::shape_t shape() {
                expect('(', "to open 'shape'");
                ITensor::shape_t ret;
                // Accepts Python's tuple forms: "()" gives an empty shape, "(3,)" one extent
                // because ')' may follow a comma, and "(3, 4)" leaves through the break below.
                while (!accept(')')) {
                    if (ret.size() == max_dims) {
                        raise<ValueError>("npy header: more than %d dimensions", max_dims);
                    }
                    ret.push_back(integer());
                    if (!accept(',')) {
                        expect(')', "to close 'shape'");
                        break;
                    }
                }
                return ret;
            }

          private:
            const char* m_pos;
            const char* m_end;
        };
    } // namespace

    std::string descr_of(const std::string& dtype) {
        for (const auto& [code, descr] : descr_table) {
            if (dtype == code) return descr;
        }
        raise<ValueError>("no numpy type for element type \"%s\"", dtype);
    }

    std::string dtype_of(const std::string& descr) {
        for (const auto& [code, one] : descr_table) {
            if (descr == one) return code;
            // Second spelling of one-byte types: "<i1" matches "|i1" on its last two characters.
            // The 'S' test keeps "<S1" without a code.
            if (one[0] == '|' && descr.size() == 3 && descr[0] == '<' &&
                descr.compare(1, 2, one + 1) == 0 && descr[1] != 'S') {
                return code;
            }
        }
        return "";
    }

    std::string header(const std::string& dtype, const ITensor::shape_t& shape) {
        std::string dict =
            "{'descr': '" + descr_of(dtype) + "', 'fortran_order': False, 'shape': (";
        for (size_t ind = 0; ind < shape.size(); ++ind) {
            dict += std::to_string(shape[ind]);
            // A Python tuple of one element needs its trailing comma: {3} becomes "(3,)", {3, 4}
            // becomes "(3, 4)" and an empty shape "()".
            if (shape.size() == 1 || ind + 1 < shape.size()) dict += ",";
            if (ind + 1 < shape.size()) dict += " ";
        }
        dict += "), }";
        // Version 1.0 has a 2-byte header length, later versions 4 bytes.
        size_t prefix = magic_size + 2 + 2;
        // Decided before the padding is known, so it allows for the newline and up to 64 bytes of
        // padding; the final length then fits the two-byte field.
        if (dict.size() + 1 + 64 > 65535) prefix = magic_size + 2 + 4;
        // Rounds prefix, dict and newline up to a multiple of 64. For "f4" and shape {3, 4} the
        // dict has 59 characters: 10 + 59 + 1 = 70 becomes 128, so 58 spaces are added.
        const size_t total = (prefix + dict.size() + 1 + 63) / 64 * 64;
        dict.append(total - prefix - dict.size() - 1, ' ');
        dict += '\n';
        std::string ret(magic, magic_size);
        const size_t len = dict.size();
        if (prefix == magic_size + 4) {
            ret += char(1);
            ret += char(0);
            // The length is little endian, low byte first, and counts the padding and newline but
            // not the prefix.
            ret += char(len & 0xff);
            ret += char(len >> 8);
        }
        else {
            ret += char(2);
            ret += char(0);
            for (int byte = 0; byte < 4; ++byte)
                ret += char((len >> (8 * byte)) & 0xff);
        }
        return ret + dict;
    }

    size_t header_size(const std::byte* data, size_t size) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        if (size < magic_size + 4 || std::memcmp(bytes, magic, magic_size) != 0) {
            raise<ValueError>("not an npy array (bad magic)");
        }
        const unsigned major = bytes[6];
        if (major == 1) {
            // This is the length the bytes claim, not compared with size here; callers must check
            // it against what they hold.
            return magic_size + 4 + (size_t(bytes[8]) | size_t(bytes[9]) << 8);
        }
        if (major == 2 || major == 3) {
            if (size < prefix_size) raise<ValueError>("npy header is truncated");
            size_t len = 0;
            // Runs from the last length byte to the first because the field is little endian.
            for (int byte = 3; byte >= 0; --byte)
                len = len << 8 | bytes[8 + byte];
            return prefix_size + len;
        }
        raise<ValueError>("npy version %d.%d is not supported", major, unsigned(bytes[7]));
    }

    Header parse_header(const std::byte* data, size_t size) {
        const size_t total = header_size(data, size);
        // An exact match also guarantees that size is at least the prefix, so the subtraction
        // below cannot wrap.
        if (total != size) raise<ValueError>("npy header length %d != %d", total, size);
        const size_t prefix =
            reinterpret_cast<const unsigned char*>(data)[6] == 1 ? magic_size + 4 : prefix_size;
        Parser parser(reinterpret_cast<const char*>(data) + prefix, size - prefix);
        Header ret;
        ret.size = size;
        bool has_descr = false, has_order = false, has_shape = false;
        parser.expect('{', "to open the header dict");
        while (!parser.accept('}')) {
            const std::string key = parser.quoted();
            parser.expect(':', "after a key");
            // Keys may come in any order. A repeated key fails its has_ test and falls through to
            // the error for unexpected keys.
            if (key == "descr" && !has_descr) {
                ret.descr = parser.quoted();
                has_descr = true;
            }
            else if (key == "fortran_order" && !has_order) {
                ret.fortran_order = parser.boolean();
                has_order = true;
            }
            else if (key == "shape" && !has_shape) {
                ret.shape = parser.shape();
                has_shape = true;
            }
            else {
                raise<ValueError>("npy header: unexpected key '%s'", key);
            }
            // After a comma the loop may still meet '}', which allows the trailing comma that
            // header() writes.
            if (!parser.accept(',')) {
                parser.expect('}', "to close the header dict");
                break;
            }
        }
        if (!parser.at_end()) raise<ValueError>("npy header: text after the dict");
        if (!has_descr || !has_order || !has_shape) {
            raise<ValueError>("npy header lacks 'descr', 'fortran_order' or 'shape'");
        }
        return ret;
    }

} // namespace Veltrane::IO::Npy
