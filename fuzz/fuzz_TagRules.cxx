// Tag rule configuration text: only toolkit exceptions, at configure or while matching; a
// context that configures answers every lookup, in range or not.
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/TagRules.h"

#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace Veltrane;

// Parses the bytes as JSON, configures a tag-rule context from the result and then asks it for
// transforms over fixed categories and tags. Text that does not parse, or that configure refuses,
// ends the run with 0. An exception of another kind leaves the function and counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Json::CharReaderBuilder builder;
    // Deeper nesting makes the parser throw instead of returning false, hence the try around the
    // parse.
    builder["stackLimit"] = 100;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Configuration cfg;
    std::string errs;
    try {
        if (!reader->parse(text, text + size, &cfg, &errs)) return 0;
    }
    catch (const Json::Exception&) {
        return 0;
    }

    tagrules::Context ctx;
    try {
        ctx.configure(cfg);
    }
    catch (const Veltrane::Exception&) {
        return 0;
    }
    for (const char* category : {"frame", "trace", ""}) {
        const size_t nsets = ctx.size(category);
        if (nsets > 0 && !ctx.has(category)) std::abort();
        // The bound is inclusive: with two sets the indices 0, 1 and 2 are tried, the last one
        // past the end.
        for (size_t index = 0; index <= nsets; ++index) {
            for (const char* tag : {"", "gauss", "wiener", "raw0", "orig"}) {
                try {
                    ctx.transform(index, category, tag);
                }
                catch (const Veltrane::Exception&) {
                }
            }
        }
    }
    return 0;
}
