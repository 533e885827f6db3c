#pragma once

#include "VeltraneIface/INamed.h"
#include "VeltraneUtil/Logging.h"

#include <string>

namespace Veltrane::Aux {

    /// Base of components that log: until named it logs through its group's logger;
    /// set_name() gives it the logger "group/type/instance" with its own line pattern.
    class Logger : virtual public INamed {
      public:
        Logger(const std::string& type_name, const std::string& group_name);
        virtual ~Logger();

        void set_name(const std::string& name) override;
        std::string get_name() const override;

      protected:
        std::string m_iname, m_tname, m_gname;
        Log::logptr_t log;
    };

} // namespace Veltrane::Aux
