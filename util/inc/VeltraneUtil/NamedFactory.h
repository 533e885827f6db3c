/*
 * Lets code ask for a component by class name and instance name and get it back as an interface
 * pointer, without linking against the concrete class. Registration runs when a library holding
 * VELTRANE_FACTORY is loaded: it notes the class name in the catalog and in one registry per
 * interface, but builds no factory. The first lookup finds the exported maker by its symbol name,
 * calls it, and the maker enters one shared factory in the registries of all listed interfaces.
 * That factory makes or finds the instance, which the registry then casts to the wanted interface.
 * The maps are not locked here, so concurrent callers must serialise their calls.
 */
#pragma once

#include "VeltraneIface/IFactory.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Logging.h"
#include "VeltraneUtil/PluginManager.h"
#include "VeltraneUtil/Singleton.h"
#include "VeltraneUtil/String.h"
#include "VeltraneUtil/Type.h"

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Veltrane {

    /// Makes and keeps one instance of T per instance name, for the life of the factory.
    template <class T> class NamedFactory : public INamedFactory {
      public:
        NamedFactory() = default;
        Interface::pointer create() override { return create(""); }
        Interface::pointer create(const std::string& instname) override {
            auto it = m_objects.find(instname);
            if (it != m_objects.end()) {
                return it->second;
            }
            // T is built before the map is touched, so a constructor that throws leaves no entry
            // and the next create() tries again. T needs a default constructor.
            auto obj = std::make_shared<T>();
            m_objects[instname] = obj;
            return obj;
        }
        // Unlike create(), this leaves the map unchanged and gives null for an unknown name. The
        // empty name is an ordinary key, the one that create() without arguments uses.
        Interface::pointer find(const std::string& instname) override {
            auto it = m_objects.find(instname);
            if (it == m_objects.end()) {
                return nullptr;
            }
            return it->second;
        }
        void set_classname(const std::string& name) override { m_classname = name; }
        const std::string& classname() override { return m_classname; }

      private:
        // Holds a share of every instance made, so an instance survives after its users drop their
        // pointers, and a later create() with the same name returns the same object with its
        // state.
        std::unordered_map<std::string, std::shared_ptr<T>> m_objects;
        std::string m_classname;
    };

    namespace Factory {
        /// What the process knows of the registered classes: for each class name, the
        /// interfaces (readable names) it was registered under, in registration order, and
        /// a way to its factory. Filled by namedfactory_hello(); read by listings.
        struct ClassEntry {
            std::vector<std::string> interfaces;
            // Stays null until namedfactory_hello() sets it. Calling it may run the class's
            // factory maker, so listing names alone is cheaper than following this pointer.
            INamedFactory* (*lookup)(const std::string& classname) = nullptr;
        };
        using catalog_t = std::map<std::string, ClassEntry>;
        catalog_t& catalog();
    } // namespace Factory

    /// The registry of the classes that provide the interface IType.
    template <class IType> class NamedFactoryRegistry {
      public:
        using factory_ptr = INamedFactory*;
        using factory_lookup = std::unordered_map<std::string, factory_ptr>;
        using known_type_set = std::set<std::string>;
        using interface_ptr = std::shared_ptr<IType>;

        NamedFactoryRegistry() : l(Log::logger("factory", true)) {}

        /// Record a class name; returns the number of known names.
        size_t hello(const std::string& classname) {
            // A set, so announcing the same name again leaves the count unchanged.
            m_known_types.insert(classname);
            return m_known_types.size();
        }
        known_type_set known_types() const { return m_known_types; }
        /// Whether a factory is already associated with the class name.
        bool is_associated(const std::string& classname) const {
            // Looks only at factories already entered; false does not mean that lookup_factory()
            // would fail, since that one also searches the plug-ins.
            return m_lookup.count(classname) > 0;
        }

        bool associate(const std::string& classname, factory_ptr factory) {
            // A later call for the same name replaces the pointer. The registry does not own the
            // factory.
            m_lookup[classname] = factory;
            return true;
        }

        /// The factory of a class, found through the plug-ins' exported makers; null on failure.
        factory_ptr lookup_factory(const std::string& classname) {
            if (classname.empty()) {
                l->error("no class name given for type \"{}\"", type<IType>());
                return nullptr;
            }
            auto it = m_lookup.find(classname);
            if (it != m_lookup.end()) {
                return it->second;
            }
            // Must match the name VELTRANE_FACTORY exports: class "Foo" gives "make_Foo_factory".
            // C linkage keeps that name unmangled, so it can be searched as plain text.
            const std::string symbol = "make_" + classname + "_factory";
            Plugin* plugin = PluginManager::instance().find(symbol);
            if (!plugin) {
                l->error("no plugin for \"{}\"", classname);
                return nullptr;
            }
            void* raw = plugin->raw(symbol);
            if (!raw) {
                l->error("no factory maker symbol for \"{}\"", classname);
                return nullptr;
            }
            using maker_t = void* (*)();
            auto maker = reinterpret_cast<maker_t>(raw);
            // The maker returns void*, so this cast is valid only because
            // make_named_factory_factory() converts to INamedFactory* before it drops the type.
            // The call also runs associate(), which can change m_lookup, so the iterator from
            // above must not be used after it.
            auto factory = static_cast<factory_ptr>(maker());
            if (!factory) {
                l->error("no factory for \"{}\"", classname);
                return nullptr;
            }
            // Only successes are kept; after a failure the next call searches the plug-ins again.
            // Entering the factory here also covers a class that did not list IType among its
            // interfaces, in which case instance() fails later at its cast.
            m_lookup[classname] = factory;
            return factory;
        }

        // With nullok, each of the three failures (no factory, no instance, wrong interface) gives
        // null; without it, each raises FactoryException. lookup_factory() logs its own errors in
        // both cases.
        interface_ptr instance(const std::string& classname, const std::string& instname,
                               bool create = true, bool nullok = false) {
            factory_ptr factory = lookup_factory(classname);
            if (!factory) {
                if (nullok) {
                    return nullptr;
                }
                l->error("no factory for class \"{}\" (instance \"{}\")", classname, instname);
                std::cerr << "Veltrane::NamedFactory: no factory for class \"" << classname
                          << "\", (instance \"" << instname << "\"" << std::endl;
                raise<FactoryException>("No factory for class %s", classname);
            }
            const std::string action = create ? "create" : "find";
            // With create false, a missing instance gives null, but the factory itself may still
            // have been made by the lookup above.
            Interface::pointer iptr = create ? factory->create(instname) : factory->find(instname);
            if (!iptr) {
                if (nullok) {
                    return nullptr;
                }
                const std::string msg = "NamedFactory: Failed to " + action + " instance \"" +
                                        instname + "\" of class \"" + classname + "\"";
                l->error(msg);
                raise<FactoryException>("%s", msg);
            }
            // The factory knows instances only as Interface, so the cast is checked at run time.
            // An instance created just before a failed cast stays in the factory under its name.
            interface_ptr ret = std::dynamic_pointer_cast<IType>(iptr);
            if (!ret) {
                if (nullok) {
                    return nullptr;
                }
                const std::string msg = "NamedFactory: Failed to cast instance: " + instname +
                                        " of class " + classname + " c++ type: " + type(*iptr) +
                                        " to " + type<interface_ptr>();
                l->error(msg);
                raise<FactoryException>("%s", msg);
            }
            return ret;
        }

        // Sorted by name, because the set is ordered, and includes classes whose factory has not
        // been made yet.
        std::vector<std::string> known_classes() const {
            return std::vector<std::string>(m_known_types.begin(), m_known_types.end());
        }

      private:
        Log::logptr_t l;
        factory_lookup m_lookup;
        known_type_set m_known_types;
    };

    namespace Factory {
        // One registry per interface type: the same class name is looked up separately for each
        // interface, though the entries lead to one factory.
        template <class IType> NamedFactoryRegistry<IType>& registry() {
            return Singleton<NamedFactoryRegistry<IType>>::Instance();
        }

        template <class IType>
        bool associate(const std::string& classname, INamedFactory* factory) {
            return registry<IType>().associate(classname, factory);
        }

        template <class IType> INamedFactory* lookup_factory(const std::string& classname) {
            return registry<IType>().lookup_factory(classname);
        }

        /// Instance of a class by class and instance name, as IType.
        template <class IType>
        std::shared_ptr<IType> lookup(const std::string& classname,
                                      const std::string& instname = "", bool create = true,
                                      bool nullok = false) {
            auto ret = registry<IType>().instance(classname, instname, create, nullok);
            if (!ret && !nullok) {
                raise<FactoryException>("Failed to lookup instance for %s %s", classname, instname);
            }
            return ret;
        }

        /// As lookup(), from "class:instance" (instance name optional).
        template <class IType>
        std::shared_ptr<IType> lookup_tn(const std::string& tn, bool create = true,
                                         bool nullok = false) {
            // Checked before the split so that the error speaks of the type:name string rather
            // than of a missing class.
            if (tn.empty()) {
                if (nullok) {
                    return nullptr;
                }
                raise<FactoryException>("Empty type:name string");
            }
            const auto [classname, instname] = String::parse_pair(tn, ":");
            return lookup<IType>(classname, instname, create, nullok);
        }

        // Raises when the instance does not exist yet; use lookup() with create false and nullok
        // true to get null instead.
        template <class IType>
        std::shared_ptr<IType> find(const std::string& classname,
                                    const std::string& instname = "") {
            return lookup<IType>(classname, instname, false, false);
        }

        // The catalog keeps one plain function pointer per class, so one interface must stand for
        // the list. The first will do, since every listed interface shares the factory.
        template <class First, class... Rest>
        INamedFactory* first_lookup_factory(const std::string& classname) {
            return lookup_factory<First>(classname);
        }

        template <class IType> std::shared_ptr<IType> find_tn(const std::string& tn) {
            return lookup_tn<IType>(tn, false, false);
        }
    } // namespace Factory

    /// Record a class name in the registry of each interface; returns the interface count.
    template <class Concrete, class... IFaces> size_t namedfactory_hello(std::string classname) {
        auto& entry = Factory::catalog()[classname];
        // Assigned, not appended, so registering a class name again replaces its list instead of
        // duplicating it.
        entry.interfaces = {type<IFaces>()...};
        entry.lookup = &Factory::first_lookup_factory<IFaces...>;
        // The braces make a list with one element per interface, evaluated left to right, so every
        // hello() runs in order. Even for one interface the size is 1, not the number hello()
        // returned.
        std::vector<size_t> counts{
            Singleton<NamedFactoryRegistry<IFaces>>::Instance().hello(classname)...};
        return counts.size();
    }

    /// The one factory of Concrete, associated with the registry of every interface.
    template <class Concrete, class... IFaces>
    void* make_named_factory_factory(std::string classname) {
        // One static per combination of Concrete and interfaces, so repeated calls of the maker
        // return the same factory and its instances are shared.
        static void* void_factory = nullptr;
        if (void_factory) {
            return void_factory;
        }
        auto* factory = new NamedFactory<Concrete>;
        // The conversion to INamedFactory* must come before the one to void*, because
        // lookup_factory() casts back to exactly that type. The factory is never deleted here, so
        // the raw pointers in the registries stay valid.
        void_factory = static_cast<INamedFactory*>(factory);
        // The list exists only to run associate() once per interface.
        std::vector<bool> done{Factory::associate<IFaces>(classname, factory)...};
        (void)done;
        return void_factory;
    }

} // namespace Veltrane

/// Register CONCRETE under the class name NAME for each listed interface and export its
/// C-linkage factory maker make_NAME_factory.
#define VELTRANE_FACTORY(NAME, CONCRETE, ...)                                                      \
    static size_t hello_##NAME##_me = Veltrane::namedfactory_hello<CONCRETE, __VA_ARGS__>(#NAME);  \
    extern "C" {                                                                                   \
    void* make_##NAME##_factory() {                                                                \
        return Veltrane::make_named_factory_factory<CONCRETE, __VA_ARGS__>(#NAME);                 \
    }                                                                                              \
    }
