#pragma once

#include <string>
#include <typeinfo>

namespace Veltrane {

    /// Element-type code of a native type ("i4", "f8", ...); empty for a type without one.
    std::string dtype(const std::type_info& type);

    template <typename T> std::string dtype() { return dtype(typeid(T)); }

    /// Name of a data interface as used to connect node ports ("N8Veltrane6IFrameE").
    template <typename T> std::string type_name() {
        const char* name = typeid(T).name();
        return name[0] == '*' ? std::string(name + 1) : std::string(name);
    }

} // namespace Veltrane
