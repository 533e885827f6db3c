/*
 * Turns a resolved job and the figures of its run into a text table, a JSON record and a Graphviz
 * graph. The writers only read their arguments and pair job.nodes[i] with report.nodes[i], so both
 * lists must keep the same order. One helper computes the busy share for all three, so a node
 * shows the same share in each output. The JSON record and the graph also take a null report, for
 * a job without run figures.
 */
#include "VeltraneHost/Report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace Veltrane::Host {

    namespace {
        // The form must take exactly one double; text beyond 63 characters is cut off.
        std::string fixed(const char* form, double value) {
            char buf[64];
            std::snprintf(buf, sizeof(buf), form, value);
            return buf;
        }

        // Busy time above the wall time is cut to a share of 1: 12 s within 10 s gives 1.0, while
        // 3 s gives 0.3. A wall time of zero gives 0 instead of a division by zero.
        double share_of(const NodeStats& stats, double wall) {
            return wall > 0 ? std::min(1.0, stats.total_seconds / wall) : 0.0;
        }

        /// Index of the node with the largest busy time, or npos.
        size_t bottleneck(const RunReport& report) {
            size_t best = std::string::npos;
            for (size_t ind = 0; ind < report.nodes.size(); ++ind) {
                // The strict comparison keeps the first of equally busy nodes; npos remains only
                // when the report has no nodes.
                if (best == std::string::npos ||
                    report.nodes[ind].total_seconds > report.nodes[best].total_seconds)
                    best = ind;
            }
            return best;
        }

        std::string dot_escape(const std::string& text) {
            std::string ret;
            for (char c : text) {
                // The backslash goes in before the character, so a quote in a name cannot end the
                // quoted DOT label early.
                if (c == '"' || c == '\\') ret += '\\';
                ret += c;
            }
            return ret;
        }

        /// White for an idle node to red for one busy all the time.
        std::string shade(double share) {
            // Green and blue fall together from 255 to 80: share 0 gives #ffffff, 0.5 gives 167
            // and so #ffa7a7, 1 gives #ff5050.
            const int gb = int(255 - 175 * std::clamp(share, 0.0, 1.0));
            char buf[16];
            std::snprintf(buf, sizeof(buf), "#ff%02x%02x", gb, gb);
            return buf;
        }
    } // namespace

    std::string summary_table(const Job& job, const RunReport& report) {
        // Starts at the length of the heading "node", so that short names do not break the column.
        size_t width = 4;
        for (const auto& node : job.nodes)
            width = std::max(width, node.tn.size());
        std::ostringstream out;
        char line[512];
        // Widths must match the row format below; its "%6.1f%%" fills the same 7 places as "%7s"
        // here.
        std::snprintf(line, sizeof(line), "%-*s %10s %12s %12s %7s\n", int(width), "node", "calls",
                      "total [s]", "mean [ms]", "share");
        out << line;
        for (size_t ind = 0; ind < job.nodes.size() && ind < report.nodes.size(); ++ind) {
            const NodeStats& st = report.nodes[ind];
            // In milliseconds: 3 calls in 0.6 s give 200. A node without calls gets 0 rather than
            // a division by zero.
            const double mean = st.calls ? st.total_seconds / double(st.calls) * 1e3 : 0.0;
            std::snprintf(line, sizeof(line), "%-*s %10llu %12.3f %12.3f %6.1f%%\n", int(width),
                          job.nodes[ind].tn.c_str(), (unsigned long long)st.calls, st.total_seconds,
                          mean, 100 * share_of(st, report.wall_seconds));
            out << line;
        }
        const size_t best = bottleneck(report);
        if (best != std::string::npos) {
            out << "bottleneck: " << job.nodes[best].tn << " (busy "
                << fixed("%.3f", report.nodes[best].total_seconds) << " s)\n";
        }
        out << "wall " << fixed("%.3f", report.wall_seconds) << " s, peak memory "
            << fixed("%.1f", double(report.peak_memory) / (1024.0 * 1024.0)) << " MiB, threads "
            << report.threads << ", max in flight " << report.max_in_flight << "\n";
        return out.str();
    }

    // Without a report the record ends early, with status 2, an empty "nodes" array and the first
    // problem as "error"; readers must not expect the run figures then.
    Configuration summary_json(const Job& job, const RunReport* report) {
        Configuration rec(Json::objectValue);
        rec["job"] = job.file;
        rec["config"] = job.config;
        rec["plugins"] = Json::arrayValue;
        for (const auto& one : job.plugins) {
            Configuration plugin;
            plugin["name"] = one.name;
            plugin["path"] = one.path;
            rec["plugins"].append(plugin);
        }
        // Set as an array first, so that a job without problems yields [] and not a missing key.
        rec["problems"] = Json::arrayValue;
        for (const auto& one : job.problems)
            rec["problems"].append(one);
        rec["nodes"] = Json::arrayValue;
        if (!report) {
            rec["status"] = 2;
            rec["error"] = job.problems.empty() ? Configuration() : Configuration(job.problems[0]);
            return rec;
        }
        rec["threads"] = report->threads;
        // The cast picks one integer constructor of Json::Value; a platform's own 64-bit type may
        // match none exactly, which would make the call ambiguous.
        rec["max_in_flight"] = Json::UInt64(report->max_in_flight);
        rec["wall_seconds"] = report->wall_seconds;
        rec["peak_memory_bytes"] = Json::UInt64(report->peak_memory);
        for (size_t ind = 0; ind < job.nodes.size() && ind < report->nodes.size(); ++ind) {
            const NodeStats& st = report->nodes[ind];
            Configuration node;
            node["node"] = job.nodes[ind].tn;
            node["calls"] = Json::UInt64(st.calls);
            node["emitted"] = Json::UInt64(st.emitted);
            node["total_seconds"] = st.total_seconds;
            // In seconds, unlike the mean in the text table.
            node["mean_seconds"] = st.calls ? st.total_seconds / double(st.calls) : 0.0;
            node["max_seconds"] = st.max_seconds;
            node["share"] = share_of(st, report->wall_seconds);
            rec["nodes"].append(node);
        }
        const size_t best = bottleneck(*report);
        rec["bottleneck"] =
            best == std::string::npos ? Configuration() : Configuration(job.nodes[best].tn);
        rec["status"] = report->status;
        rec["error"] = report->error.empty() ? Configuration() : Configuration(report->error);
        return rec;
    }

    std::string dot(const Job& job, const RunReport* report) {
        std::ostringstream out;
        out << "digraph job {\n  rankdir=LR;\n"
            << "  node [shape=box, style=\"rounded,filled\", fillcolor=\"#ffffff\", "
               "fontname=\"Helvetica\"];\n"
            << "  edge [fontname=\"Helvetica\", fontsize=10];\n";
        // Identifiers are n0, n1 and so on, by index in job.nodes, so edges can refer to them and
        // names appear only inside labels.
        for (size_t ind = 0; ind < job.nodes.size(); ++ind) {
            std::string label = dot_escape(job.nodes[ind].tn);
            std::string fill;
            if (report && ind < report->nodes.size()) {
                const NodeStats& st = report->nodes[ind];
                const double share = share_of(st, report->wall_seconds);
                // Added after the escaping, because the backslash of this DOT line break must not
                // be doubled.
                label += "\\n" + std::to_string(st.calls) + " calls, " +
                         fixed("%.1f", 100 * share) + "%";
                fill = ", fillcolor=\"" + shade(share) + "\"";
            }
            out << "  n" << ind << " [label=\"" << label << "\"" << fill << "];\n";
        }
        for (const auto& edge : job.edges) {
            std::string type = readable_type(edge.type);
            // Drops the 10 characters of a leading "Veltrane::"; the same text further inside a
            // type stays.
            if (type.rfind("Veltrane::", 0) == 0) type = type.substr(10);
            out << "  n" << edge.tail << " -> n" << edge.head << " [label=\"" << edge.tail_port
                << " → " << edge.head_port << "\\n"
                << dot_escape(type) << "\"];\n";
        }
        out << "}\n";
        return out.str();
    }

} // namespace Veltrane::Host
