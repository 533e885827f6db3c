/*
 * Turns a mangled type name into readable text through Boost.
 */
#include "VeltraneUtil/Type.h"

#include <boost/core/demangle.hpp>

std::string Veltrane::demangle(const std::string& name) {
    return boost::core::demangle(name.c_str());
}
