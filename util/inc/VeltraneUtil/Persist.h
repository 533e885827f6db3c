#pragma once

#include "VeltraneIface/IConfigurable.h"

#include <map>
#include <string>
#include <vector>

namespace Veltrane::Persist {

    /// Jsonnet external variables or code snippets, by name.
    using externalvars_t = std::map<std::string, std::string>;

    /// The directories searched for relative file names, in order: those of the
    /// colon-separated VELTRANE_PATH (empty entries skipped), the current directory, then the
    /// toolkit's own data directory (Installation::data_directory()).
    std::vector<std::string> search_path();

    /// Why resolve() finds no file of the name: "no such file \"NAME\"" for an absolute name,
    /// else "no file \"NAME\" in any of the directories searched (DIR, DIR, ...; VELTRANE_PATH
    /// adds directories)".
    std::string why_not_found(const std::string& filename);

    /// The path of an existing file: an absolute name as it is, a relative one joined to
    /// the first directory of search_path() that holds it. Empty when there is none.
    std::string resolve(const std::string& filename);

    /// The JSON value of a file found by resolve(). Files named *.jsonnet or *.libsonnet
    /// are evaluated as Jsonnet with the search path as import paths and the given external
    /// variables and code; any other file is read as JSON. A missing file raises
    /// RuntimeError "Persist::load: " and why_not_found(); an empty name, or a file
    /// that cannot be read, parsed or evaluated, raises ValueError naming the file.
    Configuration load(const std::string& filename, const externalvars_t& extvars = {},
                       const externalvars_t& extcode = {});

    /// Parse JSON text (nothing may follow the value; objects and arrays nested at most
    /// stack_limit deep) into out. On failure returns false with the parser's message in errs;
    /// never throws a parser exception.
    bool parse_json(const std::string& text, Configuration& out, std::string& errs,
                    int stack_limit = 1000);

} // namespace Veltrane::Persist
