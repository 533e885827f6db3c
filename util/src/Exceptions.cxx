/*
 * Produces the message text of exceptions, either with full boost diagnostics or as the bare
 * errmsg.
 */
#include "VeltraneUtil/Exceptions.h"

namespace Veltrane {

    const char* Exception::what() const noexcept {
        try {
            // The text is kept in the object because the returned pointer must outlive this call.
            m_what = boost::diagnostic_information_what(*this);
            return m_what.c_str();
        }
        catch (...) {
            return "Failed to produce boost::diagnostic_information_what()";
        }
    }

    std::string error_message(const std::exception& err) {
        if (const auto* be = dynamic_cast<const boost::exception*>(&err)) {
            if (const std::string* msg = boost::get_error_info<errmsg>(*be)) {
                return *msg;
            }
        }
        return err.what();
    }

} // namespace Veltrane
