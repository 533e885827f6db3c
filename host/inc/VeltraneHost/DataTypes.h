#pragma once

#include <boost/any.hpp>

#include <optional>
#include <string>

namespace Veltrane::Host {

    /// Whether the host can carry values of the port type: it must tell an end of stream (a
    /// null pointer) from data without knowing the component's C++ types.
    bool known_data_type(const std::string& type_name);

    /// Whether the value is an end-of-stream marker (a null pointer of a known data type).
    bool is_end_of_stream(const boost::any& value);

    /// An end-of-stream marker of a known port type (an empty value for an unknown one).
    boost::any end_of_stream(const std::string& type_name);

    /// The ident of a datum that has one (frames, tensor sets, clusters, ...).
    std::optional<long> ident_of(const boost::any& value);

} // namespace Veltrane::Host
