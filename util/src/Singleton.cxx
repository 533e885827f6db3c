/*
 * Keeps one object per type name, built by the caller's factory on first request and destroyed
 * together with the static store.
 */
#include "VeltraneUtil/Singleton.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {
    struct Holder {
        void* obj;
        void (*destroy)(void*);
        ~Holder() { destroy(obj); }
    };
    struct Store {
        std::recursive_mutex mutex;
        std::map<std::string, std::unique_ptr<Holder>> objects;
    };
    Store& store() {
        static Store st;
        return st;
    }
} // namespace

void* Veltrane::detail::singleton_instance(const std::type_info& type, void* (*make)(),
                                           void (*destroy)(void*)) {
    Store& st = store();
    // Recursive because make() runs under the lock and may itself ask for another singleton;
    // std::map insertion keeps slot valid meanwhile.
    std::lock_guard<std::recursive_mutex> lock(st.mutex);
    auto& slot = st.objects[type.name()];
    if (!slot) {
        slot.reset(new Holder{make(), destroy});
    }
    return slot->obj;
}
