#pragma once

#include <memory>
#include <vector>

namespace Veltrane {

    /// Virtual root of every component interface; components are held by shared pointer.
    class Interface {
      public:
        using pointer = std::shared_ptr<Interface>;
        virtual ~Interface();
    };

    /// Base of a component interface T: gives T its pointer and vector types.
    template <class T> class IComponent : virtual public Interface {
      public:
        using pointer = std::shared_ptr<T>;
        using vector = std::vector<pointer>;
        virtual ~IComponent() {}
    };

    /// Base of an immutable data interface T, shared as pointer to const.
    template <class T> class IData {
      public:
        using pointer = std::shared_ptr<const T>;
        using vector = std::vector<pointer>;
        using shared_vector = std::shared_ptr<const vector>;
        virtual ~IData() {}
    };

} // namespace Veltrane
