/*
 * Exposes a block of numbers without its element type in the C++ type, so readers learn the layout
 * from the accessors at run time.
 */
#pragma once

#include "VeltraneIface/Dtype.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/Interface.h"

#include <cstddef>
#include <string>
#include <typeinfo>
#include <vector>

namespace Veltrane {

    /// An n-dimensional block of typed bytes with JSON metadata.
    class ITensor : public IData<ITensor> {
      public:
        using shape_t = std::vector<size_t>;
        using order_t = std::vector<size_t>;

        virtual ~ITensor();
        virtual const std::type_info& element_type() const = 0;
        virtual size_t element_size() const = 0;
        /// Element-type code derived from element_type().
        virtual std::string dtype() const { return Veltrane::dtype(element_type()); }
        virtual shape_t shape() const = 0;
        // An empty order is the default, so readers must handle it as well as a full list.
        virtual order_t order() const { return order_t(); }
        // Untyped bytes: check element_type() or dtype() before casting the pointer.
        virtual const std::byte* data() const = 0;
        virtual size_t size() const = 0;
        // The default is a JSON null, not an empty object.
        virtual Configuration metadata() const { return Configuration(); }
    };

} // namespace Veltrane
