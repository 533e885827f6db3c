#pragma once

#include <string>
#include <typeinfo>

namespace Veltrane {

    /// Readable form of a mangled type name.
    std::string demangle(const std::string& name);

    template <typename T> std::string type(const T& obj) { return demangle(typeid(obj).name()); }
    template <typename T> std::string type() { return demangle(typeid(T).name()); }

} // namespace Veltrane
