/*
 * Gives a component its logger: the constructor takes one for the group, and set_name() replaces
 * it with one named after group, type and instance.
 */
#include "VeltraneAux/Logger.h"

using namespace Veltrane::Aux;

Logger::Logger(const std::string& type_name, const std::string& group_name)
    : m_tname(type_name), m_gname(group_name), log(Log::logger(group_name, true)) {}

Logger::~Logger() {}

std::string Logger::get_name() const { return m_iname; }

void Logger::set_name(const std::string& name) {
    m_iname = name;
    const std::string lname = m_gname + "/" + m_tname + "/" + m_iname;
    log = Log::logger(lname, false);

    std::string group = m_gname;
    // Spaces go on the left at even lengths and on the right at odd ones, which centres the name:
    // "glue" ends with two on each side. Longer names are not cut.
    while (group.size() < 8) {
        if (group.size() % 2) {
            group += " ";
        }
        else {
            group = " " + group;
        }
    }
    const std::string pattern =
        "[%H:%M:%S.%03e] %L [" + group + "] <" + m_tname + ":" + m_iname + "> %v %@";
    log->set_pattern(pattern, spdlog::pattern_time_type::local);
    log->debug("log name: \"{}\"", lname);
}
