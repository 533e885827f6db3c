#pragma once

#include <boost/format.hpp>

#include <string>
#include <utility>
#include <vector>

namespace Veltrane::String {

    namespace detail {
        inline boost::format& feed(boost::format& f) { return f; }
        template <typename T, typename... Rest>
        boost::format& feed(boost::format& f, T&& first, Rest&&... rest) {
            return feed(f % std::forward<T>(first), std::forward<Rest>(rest)...);
        }
    } // namespace detail

    /// printf-style formatting with boost.format semantics ("%d", "%s", "%f", ...).
    /// Throws boost::io::format_error when the arguments do not fit the placeholders.
    template <typename... Args> std::string format(const std::string& form, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            return form;
        }
        else {
            boost::format f(form);
            return detail::feed(f, std::forward<Args>(args)...).str();
        }
    }

    /// Split at every occurrence of the delimiter; an empty string gives one empty part.
    std::vector<std::string> split(const std::string& str, const std::string& delim = ":");

    /// Split at the first delimiter into (before, after); without one, (whole, "").
    std::pair<std::string, std::string> parse_pair(const std::string& str,
                                                   const std::string& delim = ":");

} // namespace Veltrane::String
