#pragma once

#include <typeinfo>

namespace Veltrane {

    namespace detail {
        /// The process-wide object registered under the type's name, made by make() on
        /// first use and destroyed by destroy() at exit. Kept in this library so that the
        /// host and every plug-in share one object per type.
        void* singleton_instance(const std::type_info& type, void* (*make)(),
                                 void (*destroy)(void*));
    } // namespace detail

    /// The one T of the process, made on first use, shared by all libraries.
    template <class T> class Singleton {
      public:
        static T& Instance() {
            static T* instance = static_cast<T*>(detail::singleton_instance(
                typeid(T), []() -> void* { return new T; },
                [](void* obj) { delete static_cast<T*>(obj); }));
            return *instance;
        }
        Singleton() = delete;
    };

} // namespace Veltrane
