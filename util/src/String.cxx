/*
 * Cuts text at a literal delimiter, at each occurrence or at the first one only.
 */
#include "VeltraneUtil/String.h"

namespace Veltrane::String {

    // Neighbouring and trailing delimiters give empty pieces: "a,,b," cut at "," yields "a", "",
    // "b", "".
    std::vector<std::string> split(const std::string& str, const std::string& delim) {
        std::vector<std::string> ret;
        // An empty delimiter would match at beg without moving it, and the loop below would never
        // end.
        if (delim.empty()) {
            ret.push_back(str);
            return ret;
        }
        size_t beg = 0;
        while (true) {
            const size_t pos = str.find(delim, beg);
            if (pos == std::string::npos) {
                ret.push_back(str.substr(beg));
                return ret;
            }
            ret.push_back(str.substr(beg, pos - beg));
            beg = pos + delim.size();
        }
    }

    std::pair<std::string, std::string> parse_pair(const std::string& str,
                                                   const std::string& delim) {
        const size_t pos = delim.empty() ? std::string::npos : str.find(delim);
        if (pos == std::string::npos) {
            return {str, ""};
        }
        return {str.substr(0, pos), str.substr(pos + delim.size())};
    }

} // namespace Veltrane::String
