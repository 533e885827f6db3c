/*
 * Writes points as one JSON object, with the header values beside an array for each stored vector,
 * in the order of its elements.
 */
#include "VeltraneUtil/Lumo.h"

namespace Veltrane::Lumo {

    namespace {
        template <typename T> Configuration json_array(const std::vector<T>& vals) {
            // Starting as an array makes an empty vector come out as [] and not as null.
            Configuration ret(Json::arrayValue);
            ret.resize(Json::ArrayIndex(vals.size()));
            for (size_t ind = 0; ind < vals.size(); ++ind)
                ret[Json::ArrayIndex(ind)] = vals[ind];
            return ret;
        }
    } // namespace

    Configuration Points::json() const {
        Configuration ret(Json::objectValue);
        ret["detector"] = m_header.detector;
        ret["algorithm"] = m_header.algorithm;
        ret["run"] = m_header.run;
        ret["subrun"] = m_header.subrun;
        ret["event"] = m_header.event;
        ret["x"] = json_array(m_x);
        ret["y"] = json_array(m_y);
        ret["z"] = json_array(m_z);
        // The member and the key differ: readers find the stored values under "q".
        ret["q"] = json_array(m_value);
        ret["cluster"] = json_array(m_cluster);
        return ret;
    }

} // namespace Veltrane::Lumo
