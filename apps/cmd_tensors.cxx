// veltrane-aux tensors: list the tensor sets of a tensor file.
#include "Commands.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneIO/TensorFile.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/PluginManager.h"

#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <memory>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    // The program links libVeltraneIO, whose loading registers TensorFileSink; that same
    // file becomes the plug-in VeltraneIO, so the sink's factory is found like any other.
    const bool io_plugin_known = [] {
        Dl_info info;
        if (dladdr(reinterpret_cast<void*>(&IO::TensorFile::set_metadata_member), &info) &&
            info.dli_fname) {
            // This runs while the program's static objects are set up, where an exception that
            // escaped would end the program before main. A failed registration is therefore turned
            // into false, and listing tensor files goes on without the plug-in.
            try {
                PluginManager::instance().add("VeltraneIO", info.dli_fname);
            }
            catch (const std::exception&) {
                return false;
            }
        }
        return true;
    }();

    struct Options {
        std::string file;
        bool json{false};
    };

    // A shape of 2560 by 6000 becomes "(2560, 6000)". A single extent has no trailing comma, and
    // an empty shape gives "()".
    std::string shape_text(const Configuration& shape) {
        std::string ret = "(";
        for (Json::ArrayIndex ind = 0; ind < shape.size(); ++ind) {
            if (ind) ret += ", ";
            ret += std::to_string(shape[ind].asUInt64());
        }
        return ret + ")";
    }

    /// The name numpy.load gives an array member: the member name without ".npy".
    std::string numpy_name(const std::string& member) {
        // Cuts four characters without looking at them, so the name passed must end in ".npy":
        // "x.npy" gives "x".
        return member.substr(0, member.size() - 4);
    }

    /// A set as JSON: ident, metadata, each tensor's datatype, datapath, element type and
    /// shape, the names by which numpy.load opens the set's and tensors' members ("numpy":
    /// "metadata" and, for tensors with elements, "array"), and the taginfo of each frame.
    Configuration describe(const ITensorSet::pointer& tset) {
        Configuration one;
        one["ident"] = tset->ident();
        one["metadata"] = tset->metadata();
        one["numpy"]["metadata"] = IO::TensorFile::set_metadata_member(tset->ident());
        // Both arrays are set before the test for tensors below, so that a set without any still
        // has "tensors" and "frames" for run() to walk.
        one["tensors"] = Json::arrayValue;
        one["frames"] = Json::arrayValue;
        auto tens = tset->tensors();
        if (!tens) return one;
        for (size_t k = 0; k < tens->size(); ++k) {
            const auto& ten = (*tens)[k];
            const auto md = ten->metadata();
            Configuration t;
            // A key that is missing, or whose value is not a string, gives an empty text. Since md
            // is const, looking up a missing key yields null and adds nothing.
            t["datatype"] = md["datatype"].isString() ? md["datatype"].asString() : "";
            t["datapath"] = md["datapath"].isString() ? md["datapath"].asString() : "";
            t["dtype"] = ten->dtype();
            t["shape"] = Json::arrayValue;
            for (size_t extent : ten->shape())
                t["shape"].append(Json::UInt64(extent));
            t["numpy"]["metadata"] = IO::TensorFile::tensor_metadata_member(tset->ident(), k);
            // An empty element type marks a tensor that has metadata but no elements, so it has no
            // array member to name.
            if (!t["dtype"].asString().empty()) {
                t["numpy"]["array"] =
                    numpy_name(IO::TensorFile::tensor_array_member(tset->ident(), k));
            }
            one["tensors"].append(t);
        }
        // A second pass, because the datatypes and datapaths are needed first. as_frame gets the
        // whole list of tensors and the datapath that picks out one frame, so a set with several
        // frames gets one entry for each.
        for (const auto& t : one["tensors"]) {
            if (t["datatype"].asString() != "frame") continue;
            Configuration f;
            f["datapath"] = t["datapath"];
            f["taginfo"] = taginfo(TensorDM::as_frame(*tens, t["datapath"].asString()));
            one["frames"].append(f);
        }
        return one;
    }

    void run(const Options& opts) {
        IO::TensorFile::Reader reader(opts.file);
        // All sets are read and described before anything is printed. If a later set cannot be
        // read, the exception leaves standard output empty and not cut off halfway. A file without
        // sets prints "[]" with --json and nothing otherwise.
        Configuration all = Json::arrayValue;
        for (size_t pos = 0; pos < reader.size(); ++pos)
            all.append(describe(reader.read(pos)));
        if (opts.json) {
            check_utf8(all, "tensor file summary");
            std::cout << dump_json_pretty(all) << std::endl;
            return;
        }
        for (const auto& one : all) {
            std::cout << "set " << one["ident"].asInt() << ": " << one["tensors"].size()
                      << " tensors, metadata " << dump_json(one["metadata"]) << "\n";
            for (const auto& t : one["tensors"]) {
                // A tensor without elements shows "-" as its type. The temporary string from
                // shape_text lives until the end of the call, so its c_str is valid for printf.
                std::printf("  %-10s %-4s %-16s %s\n", t["datatype"].asCString(),
                            t["dtype"].asString().empty() ? "-" : t["dtype"].asCString(),
                            shape_text(t["shape"]).c_str(), t["datapath"].asCString());
            }
            for (const auto& f : one["frames"]) {
                std::cout << "  frame " << f["datapath"].asString() << ": "
                          << f["taginfo"].asString() << "\n";
            }
        }
    }

    App::Register reg([](CLI::App& app) {
        auto opts = std::make_shared<Options>();
        auto* sub = app.add_subcommand("tensors", "List the tensor sets of a tensor file");
        sub->add_option("file", opts->file, "Tensor file")->required();
        sub->add_flag("--json", opts->json, "Print one JSON document");
        sub->callback([opts] { run(*opts); });
    });

} // namespace
