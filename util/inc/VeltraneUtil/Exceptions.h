#pragma once

#include "VeltraneUtil/String.h"

#include <boost/exception/all.hpp>
#include <boost/stacktrace.hpp>

#include <exception>
#include <string>

namespace Veltrane {

    using errmsg = boost::error_info<struct tag_errmsg, std::string>;
    using stacktrace = boost::error_info<struct tag_stacktrace, boost::stacktrace::stacktrace>;

    /// Root of the toolkit's exceptions. Carries its message and a stack trace as attached
    /// items; what() gives the full diagnostic text.
    struct Exception : virtual public std::exception, virtual public boost::exception {
        const char* what() const noexcept override;

      private:
        mutable std::string m_what;
    };

    /// Bad argument or input value.
    struct ValueError : virtual public Exception {};
    /// Missing key.
    struct KeyError : virtual public ValueError {};
    /// Failure while running.
    struct RuntimeError : virtual public Exception {};
    /// Failure of the component registries and factories.
    struct FactoryException : virtual public Exception {};

    /// The message attached to an exception of the family, or what() of any other.
    std::string error_message(const std::exception& err);

    /// A message format together with the place it was written: converting a format string to
    /// it records the caller's file, line and function.
    struct LocatedFormat {
        LocatedFormat(const char* form, const char* file = __builtin_FILE(),
                      int line = __builtin_LINE(), const char* function = __builtin_FUNCTION())
            : form(form), file(file), line(line), function(function) {}
        LocatedFormat(const std::string& form, const char* file = __builtin_FILE(),
                      int line = __builtin_LINE(), const char* function = __builtin_FUNCTION())
            : form(form), file(file), line(line), function(function) {}

        std::string form;
        const char* file;
        int line;
        const char* function;
    };

    /// Throw E with the printf-style formatted message, the caller's location and a stack trace.
    template <typename E, typename... Args>
    [[noreturn]] void raise(const LocatedFormat& form, Args&&... args) {
        E err;
        err << errmsg{String::format(form.form, std::forward<Args>(args)...)}
            << boost::throw_file(form.file) << boost::throw_line(form.line)
            << boost::throw_function(form.function) << stacktrace{boost::stacktrace::stacktrace()};
        throw err;
    }

} // namespace Veltrane
