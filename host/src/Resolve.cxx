/*
 * Turns a job's JSON value into a Job with loaded plug-ins, configured components, nodes and typed
 * edges. A Resolver walks the value once, in a fixed order: plug-ins, listed components, edges,
 * then checks of the whole graph. Errors it detects are added to the job's problems, and the walk
 * goes on where it can, so one pass reports many of them. Components become nodes only when an
 * edge names them, and a component that no edge names gets no port check. Job::resolved() writes
 * the result back in the shape of the input, with defaults filled in.
 */
#include "VeltraneHost/DataTypes.h"
#include "VeltraneHost/Job.h"

#include "VeltraneIface/IFactory.h"
#include "VeltraneIface/INamed.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"
#include "VeltraneUtil/String.h"
#include "VeltraneUtil/Type.h"

#include <algorithm>
#include <map>

namespace Veltrane::Host {

    // Used for messages and labels; add_edge() compares the raw type names.
    std::string readable_type(const std::string& type_name) { return demangle(type_name); }

    namespace {

        std::string quoted(const std::string& text) { return "\"" + text + "\""; }

        /// Levenshtein distance, for close names.
        size_t distance(const std::string& a, const std::string& b) {
            // One row of the distance table is enough: after step i, row[j] is the distance from
            // the first i characters of a to the first j of b. For "cat" and "cut" the row goes 0
            // 1 2 3, then 1 0 1 2, 2 1 1 2 and 3 2 2 1, so the distance is 1.
            std::vector<size_t> row(b.size() + 1);
            for (size_t j = 0; j <= b.size(); ++j)
                row[j] = j;
            for (size_t i = 1; i <= a.size(); ++i) {
                // Keeps the upper left value, which the next line overwrites.
                size_t diag = row[0];
                row[0] = i;
                for (size_t j = 1; j <= b.size(); ++j) {
                    const size_t up = row[j];
                    const bool same = std::tolower(a[i - 1]) == std::tolower(b[j - 1]);
                    // The cheapest of dropping a character of a, inserting one of b, or replacing
                    // one by the other; letters that differ only in case count as equal. The old
                    // row[j] was saved in "up" because the next column needs it as its diagonal.
                    row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
                    diag = up;
                }
            }
            return row[b.size()];
        }

        /// Up to three known names close to the given one, closest first.
        std::string close_names(const std::string& name, const std::vector<std::string>& known) {
            std::vector<std::pair<size_t, std::string>> near;
            // Longer names may differ more: 5 characters allow a distance of 2, 12 characters
            // allow 4.
            const size_t limit = std::max<size_t>(2, name.size() / 3);
            for (const auto& one : known) {
                const size_t d = distance(name, one);
                if (d <= limit) near.emplace_back(d, one);
            }
            // Pairs sort by distance first and then by name, so equally close names come out in
            // alphabetical order.
            std::sort(near.begin(), near.end());
            std::string ret;
            for (size_t ind = 0; ind < near.size() && ind < 3; ++ind)
                ret += (ind ? ", " : "") + near[ind].second;
            return ret;
        }

        /// A value as short JSON text, for messages.
        std::string brief(const Configuration& val) {
            Json::StreamWriterBuilder builder;
            // An empty indentation puts the whole value on one line.
            builder["indentation"] = "";
            std::string text = Json::writeString(builder, val);
            // 57 characters plus the dots make 60, the longest text that is returned.
            if (text.size() > 60) text = text.substr(0, 57) + "...";
            return text;
        }

        /// Keys that components read beyond what their default configuration lists (their
        /// documented contract), so that the host accepts them in "data".
        bool read_beyond_defaults(const std::string& type, const std::string& key) {
            // Maps a component type to its extra keys. Without an entry here, configure() rejects
            // a key that the component's defaults do not list.
            static const std::map<std::string, std::vector<std::string>> keys{
                {"TensorSetFanin", {"multiplicity", "tensor_order"}},
            };
            auto it = keys.find(type);
            return it != keys.end() &&
                   std::find(it->second.begin(), it->second.end(), key) != it->second.end();
        }

        std::string key_list(const Configuration& obj) {
            std::string ret;
            for (const auto& key : obj.getMemberNames())
                ret += (ret.empty() ? "" : ", ") + key;
            return ret;
        }

        // Also names categories that the host does not run, because node_of() needs them for its
        // message.
        const char* category_name(INode::NodeCategory cat) {
            switch (cat) {
            case INode::sourceNode:
                return "source";
            case INode::sinkNode:
                return "sink";
            case INode::functionNode:
                return "function";
            case INode::faninNode:
                return "fan-in";
            case INode::fanoutNode:
                return "fan-out";
            case INode::hydraNode:
                return "hydra";
            case INode::queuedoutNode:
                return "queued-out";
            case INode::joinNode:
                return "join";
            case INode::splitNode:
                return "split";
            case INode::multioutNode:
                return "multi-out";
            default:
                return "unknown";
            }
        }

        /// The work of resolve(): each step adds what it finds to the job's problems.
        class Resolver {
          public:
            // Keeps a reference, so the job must outlive the resolver.
            Resolver(Job& job) : m_job(job) {}

            // The order matters. Plug-ins come first, since create() can only use classes they
            // provide; configs come before the graph, so that an edge finds its configured
            // component instead of making one with defaults; the port and cycle checks need all
            // edges. When check_top() fails nothing else runs, because the later steps index these
            // values as arrays.
            void run(const Configuration& cfg) {
                if (!check_top(cfg)) return;
                load_plugins(cfg["plugins"]);
                const Configuration& configs = cfg["configs"];
                // A missing "configs" reads as null, which has size 0, so the loop is skipped.
                for (Json::ArrayIndex ind = 0; ind < configs.size(); ++ind)
                    add_config(configs[ind], "configs[" + std::to_string(ind) + "]");
                const Configuration& graph = cfg["graph"];
                for (Json::ArrayIndex ind = 0; ind < graph.size(); ++ind)
                    add_edge(graph[ind], "graph[" + std::to_string(ind) + "]");
                check_graph();
            }

          private:
            Job& m_job;
            // Filled by create() only once an object exists; add_config() finds duplicates with
            // it, and node_of() finds components for edges.
            std::map<std::string, size_t> m_by_tn;   // component index by "type:name"
            // Has an entry only for components that passed the checks of node_of(), so that later
            // edges share one node.
            std::map<size_t, size_t> m_node_of;      // node index by component index
            // Only the presence of a key counts; it keeps a bad node with many edges from being
            // reported at each of them.
            std::map<std::string, bool> m_bad_nodes; // nodes already reported unusable

            // Edges per port, counted from every edge whose end resolved to an existing port.
            std::map<std::pair<size_t, size_t>, size_t> m_ins, m_outs;

            /// One line: a message's line breaks (and the indent after them) become a space.
            void problem(const std::string& text) {
                std::string line;
                for (size_t ind = 0; ind < text.size(); ++ind) {
                    if (text[ind] != '\n') {
                        line += text[ind];
                        continue;
                    }
                    // Stops at the last space of the indent, which the loop's own increment then
                    // passes: "a\n   b" becomes "a b".
                    while (ind + 1 < text.size() && text[ind + 1] == ' ')
                        ++ind;
                    line += ' ';
                }
                m_job.problems.push_back(m_job.file + ": " + line);
            }

            bool check_array(const Configuration& cfg, const std::string& key, bool required);
            bool check_top(const Configuration& cfg);
            void load_plugins(const Configuration& plugins);
            void add_config(const Configuration& entry, const std::string& where);
            std::optional<size_t> create(const std::string& type, const std::string& name,
                                         const std::string& where);
            void configure(Component& comp, const Configuration& data, const std::string& where);
            std::optional<size_t> node_of(const Configuration& end, const std::string& where);
            bool port_of(const Configuration& end, const std::string& where, size_t& port);
            void add_edge(const Configuration& entry, const std::string& where);
            void check_ports();
            void check_cycles();
            void check_graph();
        };

        // A missing key and an explicit null look the same here: both pass when the key is
        // optional and are reported when it is required. The value must already be known to be an
        // object.
        bool Resolver::check_array(const Configuration& cfg, const std::string& key,
                                   bool required) {
            const Configuration& val = cfg[key];
            if (val.isNull() && !required) return true;
            if (!val.isArray()) {
                problem(quoted(key) + " must be an array, not " + brief(val));
                return false;
            }
            return true;
        }

        // Returns false only for faults that make the later steps pointless. An unknown key is
        // reported but leaves the result true, so the rest of the job is still examined.
        bool Resolver::check_top(const Configuration& cfg) {
            if (!cfg.isObject()) {
                problem(
                    "the job must be an object with \"plugins\", \"configs\" and \"graph\", not " +
                    brief(cfg));
                return false;
            }
            bool ok = true;
            for (const auto& key : cfg.getMemberNames()) {
                if (key != "plugins" && key != "configs" && key != "graph" && key != "threads") {
                    problem("unknown key " + quoted(key) +
                            " (a job holds \"plugins\", \"configs\", \"graph\" and \"threads\")");
                }
            }
            // The call stands before "&& ok", so it runs even after an earlier failure and each
            // bad key gets its message.
            ok = check_array(cfg, "plugins", false) && ok;
            ok = check_array(cfg, "configs", false) && ok;
            ok = check_array(cfg, "graph", true) && ok;
            const Configuration& threads = cfg["threads"];
            // A number such as 4.0 counts as integral, 4.5 does not. Null leaves the job's thread
            // count as it was.
            if (!threads.isNull() && (!threads.isIntegral() || threads.asLargestInt() < 0 ||
                                      threads.asLargestInt() > 4096)) {
                problem("\"threads\" must be an integer from 0 to 4096, not " + brief(threads));
                ok = false;
            }
            else if (!threads.isNull()) {
                m_job.threads = int(threads.asLargestInt());
            }
            return ok;
        }

        void Resolver::load_plugins(const Configuration& plugins) {
            for (Json::ArrayIndex ind = 0; ind < plugins.size(); ++ind) {
                const std::string where = "plugins[" + std::to_string(ind) + "]";
                // The type is tested first because asString() throws on an array or object.
                if (!plugins[ind].isString() || plugins[ind].asString().empty()) {
                    problem(where + ": a plug-in is named by a non-empty string, not " +
                            brief(plugins[ind]));
                    continue;
                }
                const std::string name = plugins[ind].asString();
                try {
                    // The plug-in is listed only after it has loaded. A failure is recorded and
                    // the loop continues, so the remaining plug-ins still get their turn.
                    Plugin* plugin = PluginManager::instance().add(name);
                    m_job.plugins.push_back({name, plugin->path()});
                }
                catch (const std::exception& err) {
                    problem(where + ": plug-in " + quoted(name) +
                            " cannot be loaded: " + error_message(err));
                }
            }
        }

        void Resolver::add_config(const Configuration& entry, const std::string& where) {
            // The tests run left to right: looking up "type" is valid only once the entry is known
            // to be an object.
            if (!entry.isObject() || !entry["type"].isString() ||
                entry["type"].asString().empty()) {
                problem(where +
                        ": a component is an object with a non-empty string \"type\", not " +
                        brief(entry));
                return;
            }
            for (const auto& key : entry.getMemberNames()) {
                if (key != "type" && key != "name" && key != "data") {
                    problem(where + ": unknown key " + quoted(key) +
                            " (a component holds \"type\", \"name\" and \"data\")");
                }
            }
            const Configuration& name = entry["name"];
            if (!name.isNull() && !name.isString()) {
                problem(where + ": \"name\" must be a string, not " + brief(name));
                return;
            }
            const Configuration& data = entry["data"];
            if (!data.isNull() && !data.isObject()) {
                problem(where + ": \"data\" must be an object, not " + brief(data));
                return;
            }
            const std::string type = entry["type"].asString();
            const std::string inst = name.isNull() ? "" : name.asString();
            // A class "A" without a name is "A", and with the name "b" it is "A:b"; an empty name
            // counts as none. Duplicates are found only while this spelling equals the comp.tn()
            // under which create() stores the component.
            const std::string tn = inst.empty() ? type : type + ":" + inst;
            // The first entry stays in force, and the second is neither created nor merged into
            // it.
            if (m_by_tn.count(tn)) {
                problem(where + ": " + tn + " is configured twice");
                return;
            }
            // An index is returned rather than a pointer, since a later push_back may move the
            // components. The reference passed on holds during configure(), which adds none.
            const auto index = create(type, inst, where);
            if (index) configure(m_job.components[*index], data, where);
        }

        // Makes the object and stores it in the job, or reports why not and returns nullopt. It
        // does not configure the component; both callers do that next with the returned index.
        std::optional<size_t> Resolver::create(const std::string& type, const std::string& name,
                                               const std::string& where) {
            auto& catalog = Factory::catalog();
            auto it = catalog.find(type);
            // Separates two failures: a class that is in the catalog but has no factory, and a
            // class the catalog does not have. Using find() also avoids adding an empty entry for
            // a misspelt type, which would then pass for a known class.
            INamedFactory* factory = it == catalog.end() ? nullptr : it->second.lookup(type);
            if (!factory && it != catalog.end()) {
                problem(where + ": class " + quoted(type) +
                        " is known, but none of the job's plug-ins provides it (is its plug-in "
                        "missing from \"plugins\"?)");
                return std::nullopt;
            }
            if (!factory) {
                // Candidates are all catalog classes, including those that no loaded plug-in
                // provides.
                std::vector<std::string> known;
                for (const auto& entry : catalog)
                    known.push_back(entry.first);
                const std::string near = close_names(type, known);
                problem(where + ": unknown component type " + quoted(type) +
                        (near.empty() ? " (no close name among the loaded plug-ins' classes)"
                                      : " (close names: " + near + ")"));
                return std::nullopt;
            }
            Component comp;
            comp.type = type;
            comp.name = name;
            try {
                // A constructor that throws becomes a problem of the job. Nothing has been stored
                // by then, so m_by_tn has no entry without an object.
                comp.object = factory->create(name);
            }
            catch (const std::exception& err) {
                problem(where + ": " + comp.tn() + " cannot be created: " + error_message(err));
                return std::nullopt;
            }
            // An unnamed component is not told an empty name, and a class without INamed is simply
            // left alone.
            if (!name.empty()) {
                if (auto named = std::dynamic_pointer_cast<INamed>(comp.object))
                    named->set_name(name);
            }
            // Must come before the push_back: the current size is the index the component will
            // get, and comp is moved from afterwards. With 2 components stored, 2 is recorded and
            // 3 - 1 = 2 is returned.
            m_by_tn[comp.tn()] = m_job.components.size();
            m_job.components.push_back(std::move(comp));
            return m_job.components.size() - 1;
        }

        // Lays the job's data over the component's defaults and passes the result to the
        // component. A component without data is configured too, with its defaults alone;
        // node_of() relies on this for components that appear only in the graph.
        void Resolver::configure(Component& comp, const Configuration& data,
                                 const std::string& where) {
            auto cfgable = std::dynamic_pointer_cast<IConfigurable>(comp.object);
            // Null and {} both count as no data, so neither is an error for a component that
            // cannot be configured.
            const bool given = data.isObject() && !data.empty();
            if (!cfgable) {
                if (given)
                    problem(where + ": " + comp.tn() + " is not configurable, yet has \"data\"");
                return;
            }
            Configuration cfg;
            try {
                cfg = cfgable->default_configuration();
            }
            catch (const std::exception& err) {
                problem(where + ": " + comp.tn() +
                        ": default_configuration failed: " + error_message(err));
                return;
            }
            bool ok = true;
            if (given) {
                for (const auto& key : data.getMemberNames()) {
                    if ((cfg.isObject() && cfg.isMember(key)) ||
                        (cfg.isObject() && read_beyond_defaults(comp.type, key))) {
                        // Replaces the whole value of a top-level key, with no deeper merge:
                        // defaults {"a":1,"b":{"c":2,"d":3}} with data {"b":{"c":5}} give
                        // {"a":1,"b":{"c":5}}.
                        cfg[key] = data[key];
                        continue;
                    }
                    // Defaults that are not an object accept no key at all, so there are no names
                    // to suggest.
                    const std::string near =
                        cfg.isObject() ? close_names(key, cfg.getMemberNames()) : "";
                    problem(
                        where + ": " + comp.tn() + ": unknown configuration key " + quoted(key) +
                        (near.empty() ? "" : " (close: " + near + ")") +
                        (cfg.isObject() ? "; its keys: " + key_list(cfg) : "; it takes no keys"));
                    ok = false;
                }
            }
            // Stored before the early return and before configure(), so the job shows the merged
            // values even when one of them is refused.
            comp.config = cfg;
            // With an unknown key the component is left unconfigured, rather than run with only
            // part of its data.
            if (!ok) return;
            try {
                cfgable->configure(cfg);
            }
            catch (const std::exception& err) {
                problem(where + ": " + comp.tn() + ": configure failed: " + error_message(err));
            }
        }

        // Gives the node index for one end of an edge, creating component and node on first use. A
        // nullopt means the problem has been reported, now or at an earlier edge, so callers need
        // not add a message.
        std::optional<size_t> Resolver::node_of(const Configuration& end,
                                                const std::string& where) {
            if (!end.isObject() || !end["node"].isString() || end["node"].asString().empty()) {
                problem(where +
                        ": an edge end is an object with a non-empty string \"node\", not " +
                        brief(end));
                return std::nullopt;
            }
            const auto [type, name] = String::parse_pair(end["node"].asString(), ":");
            // Rebuilt in the form used by add_config(), so that an end finds the component listed
            // under the same type and name.
            const std::string tn = name.empty() ? type : type + ":" + name;
            if (m_bad_nodes.count(tn)) return std::nullopt;
            auto known = m_by_tn.find(tn);
            std::optional<size_t> comp;
            if (known != m_by_tn.end())
                comp = known->second;
            else if ((comp = create(type, name, where))) {
                // A component missing from "configs" gets null data and so runs with its defaults.
                configure(m_job.components[*comp], Configuration(), where);
            }
            // Marks the failure, so that ten edges to an unknown class give one message here and
            // not ten.
            if (!comp) {
                m_bad_nodes[tn] = true;
                return std::nullopt;
            }
            if (auto it = m_node_of.find(*comp); it != m_node_of.end()) return it->second;
            auto inode = std::dynamic_pointer_cast<INode>(m_job.components[*comp].object);
            if (!inode) {
                // Needed only for the message: it shows which interfaces the class was registered
                // with instead.
                const auto& ifaces = Factory::catalog()[type].interfaces;
                std::string list;
                for (const auto& one : ifaces)
                    list += (list.empty() ? "" : ", ") + one;
                problem(where + ": " + tn + " is not a node: class " + quoted(type) +
                        " is registered as " + (list.empty() ? "nothing" : list));
                m_bad_nodes[tn] = true;
                return std::nullopt;
            }
            Node node;
            node.component = *comp;
            node.tn = tn;
            node.inode = inode;
            node.category = inode->category();
            node.concurrency = inode->concurrency();
            node.input_types = inode->input_types();
            node.output_types = inode->output_types();
            bool ok = true;
            // The cases that break are the categories the host can run; a new one has to be added
            // here as well as in category_name().
            switch (node.category) {
            case INode::sourceNode:
            case INode::sinkNode:
            case INode::functionNode:
            case INode::faninNode:
            case INode::fanoutNode:
            case INode::hydraNode:
                break;
            default:
                problem(where + ": " + tn + " is a " + category_name(node.category) +
                        " node, which the host does not run");
                ok = false;
            }
            // Both lists are checked in full even after a bad category, so one visit reports
            // everything that rules the node out.
            for (const auto* types : {&node.input_types, &node.output_types}) {
                for (const auto& one : *types) {
                    if (known_data_type(one)) continue;
                    problem(where + ": " + tn + " has a port of type " + readable_type(one) +
                            ", which the host does not carry");
                    ok = false;
                }
            }
            if (!ok) {
                m_bad_nodes[tn] = true;
                return std::nullopt;
            }
            // As in create(), the size before the push_back is the new index. A rejected node
            // never gets this far, so check_ports() adds no messages about its ports.
            m_node_of[*comp] = m_job.nodes.size();
            m_job.nodes.push_back(std::move(node));
            return m_job.nodes.size() - 1;
        }

        // A missing port means 0. This checks only the form of the number; add_edge() compares it
        // with the ports the node really has.
        bool Resolver::port_of(const Configuration& end, const std::string& where, size_t& port) {
            port = 0;
            // Silent, because add_edge() has already passed the same end to node_of(), which
            // reports it.
            if (!end.isObject()) return false;
            const Configuration& val = end["port"];
            if (val.isNull()) return true;
            if (!val.isIntegral() || val.asLargestInt() < 0 || val.asLargestInt() > 1000000) {
                problem(where + ".port: a port is an integer from 0, not " + brief(val));
                return false;
            }
            port = size_t(val.asLargestInt());
            return true;
        }

        void Resolver::add_edge(const Configuration& entry, const std::string& where) {
            if (!entry.isObject() || !entry.isMember("tail") || !entry.isMember("head")) {
                problem(where + ": an edge is an object with \"tail\" and \"head\", not " +
                        brief(entry));
                return;
            }
            for (const auto& key : entry.getMemberNames()) {
                if (key != "tail" && key != "head")
                    problem(where + ": unknown key " + quoted(key) +
                            " (an edge holds \"tail\" and \"head\")");
            }
            // Both ends are resolved before any return, so an edge with two bad nodes reports
            // both. A good node is added to the job even when its edge is later dropped.
            const auto tail = node_of(entry["tail"], where + ".tail");
            const auto head = node_of(entry["head"], where + ".head");
            size_t tport_value = 0, hport_value = 0;
            // Both ends are checked, so that both are reported.
            const bool tail_ok = port_of(entry["tail"], where + ".tail", tport_value);
            const bool head_ok = port_of(entry["head"], where + ".head", hport_value);
            const bool ports = tail_ok && head_ok;
            if (!tail || !head || !ports) return;
            const size_t* tport = &tport_value;
            const size_t* hport = &hport_value;
            // These references may be taken only now: node_of() can append to m_job.nodes, which
            // may move its elements.
            const Node& tnode = m_job.nodes[*tail];
            const Node& hnode = m_job.nodes[*head];
            bool ok = true;
            // Counted before the types are compared. An edge dropped for its type, or for the
            // other end's port number, still counts at this port, so check_ports() does not also
            // complain that the port has no edge.
            if (*tport < tnode.output_types.size()) ++m_outs[{*tail, *tport}];
            if (*hport < hnode.input_types.size()) ++m_ins[{*head, *hport}];
            if (*tport >= tnode.output_types.size()) {
                problem(where + ": " + tnode.tn + " has no output port " + std::to_string(*tport) +
                        " (it has " + std::to_string(tnode.output_types.size()) + ")");
                ok = false;
            }
            if (*hport >= hnode.input_types.size()) {
                problem(where + ": " + hnode.tn + " has no input port " + std::to_string(*hport) +
                        " (it has " + std::to_string(hnode.input_types.size()) + ")");
                ok = false;
            }
            if (!ok) return;
            const std::string& out = tnode.output_types[*tport];
            const std::string& in = hnode.input_types[*hport];
            // The raw names must be identical; no conversion between types is tried.
            if (out != in) {
                problem(where + ": " + tnode.tn + " port " + std::to_string(*tport) + " gives " +
                        readable_type(out) + " but " + hnode.tn + " port " +
                        std::to_string(*hport) + " takes " + readable_type(in));
                return;
            }
            // Only edges that passed all tests are stored, so their node and port indices are
            // valid and check_cycles() and Job::resolved() use them without tests.
            m_job.edges.push_back(Edge{*tail, *tport, *head, *hport, out});
        }

        // An input port needs exactly one edge, while an output port needs at least one and may
        // feed several.
        void Resolver::check_ports() {
            for (size_t ind = 0; ind < m_job.nodes.size(); ++ind) {
                const Node& node = m_job.nodes[ind];
                std::vector<size_t> ins(node.input_types.size()), outs(node.output_types.size());
                // A port that was never counted is inserted by operator[] with the value 0, which
                // is the count wanted here.
                for (size_t port = 0; port < ins.size(); ++port)
                    ins[port] = m_ins[{ind, port}];
                for (size_t port = 0; port < outs.size(); ++port)
                    outs[port] = m_outs[{ind, port}];
                for (size_t port = 0; port < ins.size(); ++port) {
                    // With a count of 0 the message says "has no edge", with 2 it says "has 2
                    // edges".
                    if (ins[port] == 1) continue;
                    problem("node " + node.tn + ": input port " + std::to_string(port) +
                            (ins[port]
                                 ? " has " + std::to_string(ins[port]) + " edges (one is allowed)"
                                 : " has no edge"));
                }
                for (size_t port = 0; port < outs.size(); ++port) {
                    if (!outs[port])
                        problem("node " + node.tn + ": output port " + std::to_string(port) +
                                " has no edge");
                }
            }
        }

        // Looks for edges that lead back to a node on the current path. It goes on after a find
        // and stops at five reports, so a tangled graph does not flood the problems.
        void Resolver::check_cycles() {
            const size_t nnodes = m_job.nodes.size();
            std::vector<std::vector<size_t>> heads(nnodes);
            for (const auto& edge : m_job.edges)
                heads[edge.tail].push_back(edge.head);
            std::vector<int> color(nnodes, 0); // 0: not seen, 1: on the path, 2: done
            size_t reported = 0;
            for (size_t start = 0; start < nnodes && reported < 5; ++start) {
                if (color[start]) continue;
                // Depth-first walk without recursion: the path and each step's next child.
                std::vector<std::pair<size_t, size_t>> path{{start, 0}};
                color[start] = 1;
                while (!path.empty() && reported < 5) {
                    // These refer into the last path element, so they must not be used after
                    // emplace_back() or pop_back(). Advancing "next" in place lets the walk resume
                    // at the following child when it returns here.
                    auto& [node, next] = path.back();
                    if (next == heads[node].size()) {
                        // The colour must be set before the pop, which destroys the element that
                        // "node" refers to.
                        color[node] = 2;
                        path.pop_back();
                        continue;
                    }
                    const size_t child = heads[node][next++];
                    if (color[child] == 0) {
                        color[child] = 1;
                        path.emplace_back(child, 0);
                        continue;
                    }
                    // A finished child is not on the path, and what can be reached from it has
                    // already been walked.
                    if (color[child] != 1) continue;
                    std::string chain;
                    bool on = false;
                    // Skips the steps that lead to the cycle. With path 0, 1, 2 and an edge from 2
                    // to 1, the chain starts at 1 and reads "1 -> 2 -> 1", with node names for the
                    // numbers; a node with an edge to itself reads "A -> A".
                    for (const auto& step : path) {
                        on = on || step.first == child;
                        if (on) chain += m_job.nodes[step.first].tn + " -> ";
                    }
                    problem("cycle: " + chain + m_job.nodes[child].tn);
                    ++reported;
                }
            }
        }

        void Resolver::check_graph() {
            if (m_job.nodes.empty()) {
                // Earlier problems already explain why no node came about, so the message appears
                // only when there are none.
                if (m_job.problems.empty()) problem("the graph has no edges");
                return;
            }
            check_ports();
            check_cycles();
            const bool has_source =
                std::any_of(m_job.nodes.begin(), m_job.nodes.end(),
                            [](const Node& node) { return node.category == INode::sourceNode; });
            if (!has_source) problem("the graph has no source node");
        }

    } // namespace

    // The keys are the ones check_top() accepts. Components that only the graph named are listed
    // too, ports are written out even when they were left to default to 0, and rejected edges are
    // absent.
    Configuration Job::resolved() const {
        Configuration ret(Json::objectValue);
        ret["plugins"] = Json::arrayValue;
        for (const auto& one : plugins)
            ret["plugins"].append(one.name);
        ret["configs"] = Json::arrayValue;
        for (const auto& comp : components) {
            Configuration one;
            one["type"] = comp.type;
            one["name"] = comp.name;
            // The config is null when a component takes none or its defaults could not be read;
            // "data" is then left out, which add_config() accepts.
            if (!comp.config.isNull()) one["data"] = comp.config;
            ret["configs"].append(one);
        }
        ret["graph"] = Json::arrayValue;
        for (const auto& edge : edges) {
            Configuration one;
            // Assigning through a null value turns it into an object, so "tail" and "head" need no
            // setup.
            one["tail"]["node"] = nodes[edge.tail].tn;
            one["tail"]["port"] = Json::UInt64(edge.tail_port);
            one["head"]["node"] = nodes[edge.head].tn;
            one["head"]["port"] = Json::UInt64(edge.head_port);
            ret["graph"].append(one);
        }
        ret["threads"] = threads;
        return ret;
    }

    // Returns a job even when it has faults, so callers must look at its problems before they use
    // it. The value is kept as given in job.config, while each component holds its own merged
    // configuration.
    Job resolve(const Configuration& cfg, const std::string& file) {
        Job job;
        job.file = file;
        job.config = cfg;
        Resolver(job).run(cfg);
        return job;
    }

} // namespace Veltrane::Host
