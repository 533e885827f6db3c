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

    /// Throw E with the printf-style formatted message and a stack trace.
    template <typename E, typename... Args>
    [[noreturn]] void raise(const std::string& form, Args&&... args) {
        E err;
        err << errmsg{String::format(form, std::forward<Args>(args)...)}
            << stacktrace{boost::stacktrace::stacktrace()};
        throw err;
    }

} // namespace Veltrane
