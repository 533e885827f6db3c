/*
 * Creates components behind the generic Interface pointer, either unnamed or by instance name.
 */
#pragma once

#include "VeltraneIface/Interface.h"

#include <string>

namespace Veltrane {

    /// Makes component instances.
    class IFactory : public IComponent<IFactory> {
      public:
        virtual ~IFactory();
        virtual Interface::pointer create() = 0;
    };

    /// Makes and caches one instance per instance name.
    class INamedFactory : public IFactory {
      public:
        virtual ~INamedFactory();
        virtual Interface::pointer find(const std::string& instname) = 0;
        virtual void set_classname(const std::string& name) = 0;
        virtual const std::string& classname() = 0;
        // This overload would hide the create() without arguments inherited from IFactory; the
        // using declaration below keeps both callable on an INamedFactory.
        virtual Interface::pointer create(const std::string& instname) = 0;
        using IFactory::create;
    };

} // namespace Veltrane
