#pragma once

namespace Veltrane {

    /// The one T of the process, made on first use. The function-local static is a
    /// process-unique symbol, shared by every library that instantiates it.
    template <class T>
    class Singleton {
      public:
        static T& Instance() {
            static T instance;
            return instance;
        }
        Singleton() = delete;
    };

}  // namespace Veltrane
