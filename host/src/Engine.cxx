/*
 * Runs a resolved job as a oneTBB flow graph, with one adaptor around each node. A source's datum
 * gets a sequence number and a token, passes the limiter and is posted to the mailboxes of the
 * connected inputs. Each serial inbox sorts its mail by port and number, calls its component once
 * the inputs it needs are there, and emits the results. Tokens travel with the values and return
 * the source's slot when the last holder is gone. The first failure is kept and cancels the graph.
 * Adaptors must be connected before sources start and must outlive the watcher thread.
 */
#include "VeltraneHost/Engine.h"

#include "VeltraneHost/DataTypes.h"

#include "VeltraneIface/IFaninNode.h"
#include "VeltraneIface/IFanoutNode.h"
#include "VeltraneIface/IFunctionNode.h"
#include "VeltraneIface/IHydraNode.h"
#include "VeltraneIface/ISinkNode.h"
#include "VeltraneIface/ISourceNode.h"
#include "VeltraneUtil/Exceptions.h"

#include <oneapi/tbb/flow_graph.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace Veltrane::Host {

    namespace {
        // Written by request_stop() and read by each source before it makes a datum; 0 means that
        // no stop was asked for.
        std::atomic<int> g_stop_signal{0};

        // The steady clock does not jump when the system time is set, so differences between two
        // readings are true durations.
        int64_t now_ns() {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        }

        // RunReport::error is a single line, so a message of two lines, "bad" and "file", becomes
        // "bad file".
        std::string one_line(std::string text) {
            for (auto& c : text)
                if (c == '\n' || c == '\r') c = ' ';
            return text;
        }

        /// What passes through the flow graph's own nodes: the values themselves go through the
        /// adaptors' mailboxes, under their locks, so that every handoff is a visible one.
        using kick_t = tbb::flow::continue_msg;
        using limiter_t = tbb::flow::limiter_node<uint64_t>;

        /// The limiter of one source, open while its graph runs.
        struct LimitState {
            limiter_t* node{nullptr};
            // Cleared by Engine::run() once the graph has finished. Tokens can outlast the
            // limiter, and this flag keeps their destructors from touching a node that is going
            // away.
            std::atomic<bool> open{true};
        };

        /// Held by every value made from a source's datum; when the last one is gone, the datum
        /// has reached the end and its source may make another.
        struct Token {
            std::shared_ptr<LimitState> limit;
            // Keeps the tokens of joined inputs alive: a value made from the data of two sources
            // holds a slot of both until it is released itself.
            std::vector<std::shared_ptr<Token>> parents;
            ~Token() {
                // A token made by combine() has no limit and returns nothing here. Its parents are
                // released right after this body, and each returns its slot if this was its last
                // holder.
                if (limit && limit->open.load()) {
                    limit->node->decrementer().try_put(tbb::flow::continue_msg());
                }
            }
        };
        using token_ptr = std::shared_ptr<Token>;

        /// A value on its way to an input port; seq orders the values of one edge. The token
        /// comes before the value so that the value is released first: its source makes
        /// another datum only once this one is gone.
        struct Msg {
            size_t port{0};
            uint64_t seq{0};
            token_ptr token;
            boost::any value;
        };
        using inbox_t = tbb::flow::function_node<kick_t>;

        // Joins the tokens of one round. A single token is passed on as it is. With two, say from
        // sources A and B, the new token has no slot of its own but delays the return of both of
        // theirs. If one source was fanned out and joined again, the same token appears twice and
        // still gives back one slot, because it is one object.
        token_ptr combine(std::vector<token_ptr> tokens) {
            if (tokens.size() == 1) return tokens[0];
            auto ret = std::make_shared<Token>();
            ret->parents = std::move(tokens);
            return ret;
        }

        class Engine;

        /// The flow-graph side of one node: its inbox (a serial flow-graph node), the values
        /// waiting at each input port in edge order, and where each output port goes.
        class Adaptor {
          public:
            Adaptor(Engine& eng, const Node& node, NodeStats& stats);
            virtual ~Adaptor() = default;

            virtual void build_flow_nodes(tbb::flow::graph& graph);
            virtual void start() {}
            void connect(size_t port, Adaptor* head, size_t head_port) {
                m_outlets[port].emplace_back(head, head_port);
            }
            /// Leave a value in the mailbox and wake the inbox.
            void post(Msg msg) {
                {
                    // The message must be in the mailbox before the kick; otherwise the inbox
                    // could run, find nothing and leave the value lying there until some later
                    // kick.
                    std::lock_guard<std::mutex> lock(m_mail_mutex);
                    m_mail.push_back(std::move(msg));
                }
                // Kicks and messages need not pair up: if three posts come before one run of
                // receive(), that run takes all three messages and the two remaining kicks find an
                // empty mailbox.
                m_inbox->try_put(kick_t());
            }
            /// Held by every call of the node (never contended: the inbox is serial); taking it
            /// orders what one thread did to the node before what the next one does.
            std::mutex state;
            /// Inputs still waiting, as "port N: M" text, or empty.
            std::string leftovers() const;

            // Refers into Job::nodes, so the job has to outlive the engine.
            const Node& node;
            // Start of the current call as given by now_ns(), or 0 while the node is idle. It is
            // atomic because the watcher reads it without taking state.
            std::atomic<int64_t> busy_since{0};
            std::atomic<bool> warned{false};
            std::atomic<uint64_t> emitted{0};

          protected:
            Engine& m_eng;
            NodeStats& m_stats;
            std::unique_ptr<inbox_t> m_inbox;
            std::mutex m_mail_mutex;
            std::vector<Msg> m_mail;
            // Indexed by output port; one port may feed several inputs, each named by its adaptor
            // and port.
            std::vector<std::vector<std::pair<Adaptor*, size_t>>> m_outlets;
            std::vector<uint64_t> m_out_seq;
            std::vector<bool> m_out_ended;
            // For each input port, the waiting values sorted by sequence number. m_next has the
            // number the port must hand out next, so a gap makes the port wait instead of skipping
            // a value.
            std::vector<std::map<uint64_t, Msg>> m_pending;
            std::vector<uint64_t> m_next;

            // With 3 and 4 waiting and m_next at 2 the port is not ready; once 2 arrives, 2, 3 and
            // 4 can be popped in turn.
            bool ready(size_t port) const {
                const auto& q = m_pending[port];
                return !q.empty() && q.begin()->first == m_next[port];
            }
            Msg pop(size_t port);
            void send(size_t port, uint64_t seq, const boost::any& value, const token_ptr& token);
            void emit(size_t port, const boost::any& value, const token_ptr& token);
            /// End of stream on every output port that has not had one.
            void end_outputs(const token_ptr& token);
            template <typename Body> bool call(Body&& body, const boost::any& datum);

            void receive();
            virtual void drain() = 0;
        };

        class Engine {
          public:
            Engine(const Job& job, const RunOptions& opts, RunReport& report)
                : m_job(job), m_opts(opts), m_report(report) {}
            void run();
            bool failed() const { return m_failed.load(std::memory_order_relaxed); }
            void fail(const Node& node, const boost::any& datum, const std::string& message);
            size_t max_in_flight() const { return m_report.max_in_flight; }

          private:
            const Job& m_job;
            const RunOptions& m_opts;
            RunReport& m_report;
            tbb::flow::graph* m_graph{nullptr};
            std::vector<std::unique_ptr<Adaptor>> m_adaptors;
            std::vector<std::shared_ptr<LimitState>> m_limits;
            std::atomic<bool> m_failed{false};
            std::mutex m_mutex;
            std::string m_error;

            void make_adaptors();
            void watch(std::atomic<bool>& done, std::condition_variable& cv, std::mutex& mx);
            void check_ends();
            friend class SourceAdaptor;
        };

        Adaptor::Adaptor(Engine& eng, const Node& node, NodeStats& stats)
            : node(node), m_eng(eng), m_stats(stats), m_outlets(node.output_types.size()),
              m_out_seq(node.output_types.size(), 0), m_out_ended(node.output_types.size(), false),
              m_pending(node.input_types.size()), m_next(node.input_types.size(), 0) {}

        void Adaptor::build_flow_nodes(tbb::flow::graph& graph) {
            // Serial and queueing: one call at a time, bodies that throw are caught in call().
            m_inbox = std::make_unique<inbox_t>(graph, tbb::flow::serial, [this](kick_t) {
                receive();
                return kick_t();
            });
        }

        void Adaptor::receive() {
            std::lock_guard<std::mutex> guard(state);
            std::vector<Msg> mail;
            {
                std::lock_guard<std::mutex> lock(m_mail_mutex);
                // Swapping empties the mailbox in one short step, so producers are not held up
                // while the component works.
                mail.swap(m_mail);
            }
            // After a failure the mail just taken is dropped unprocessed, together with its
            // tokens.
            if (m_eng.failed() || mail.empty()) return;
            // The numbers are those of one output port, so each input port must be fed by a single
            // edge: emplace() keeps the first of two values with the same number.
            for (auto& msg : mail)
                m_pending[msg.port].emplace(msg.seq, std::move(msg));
            drain();
        }

        // Call this only when ready(port) holds: the first entry is then the one numbered m_next,
        // and the increment keeps the two in step.
        Msg Adaptor::pop(size_t port) {
            auto it = m_pending[port].begin();
            Msg msg = std::move(it->second);
            m_pending[port].erase(it);
            ++m_next[port];
            return msg;
        }

        // Each receiver gets its own Msg sharing the token, so a datum sent to three heads keeps
        // its slot until all three have let go of it. With no outlet the value goes nowhere and
        // holds nothing up.
        void Adaptor::send(size_t port, uint64_t seq, const boost::any& value,
                           const token_ptr& token) {
            for (const auto& [head, hport] : m_outlets[port])
                head->post(Msg{hport, seq, token, value});
        }

        // Enforces that a stream ends once. A second end marker is dropped quietly, which lets a
        // component send its own end and end_outputs() follow it; data after the end fails the
        // run.
        void Adaptor::emit(size_t port, const boost::any& value, const token_ptr& token) {
            const bool end = is_end_of_stream(value);
            if (m_out_ended[port]) {
                if (!end) {
                    m_eng.fail(node, value,
                               "output port " + std::to_string(port) +
                                   " gave data after its end of stream");
                }
                return;
            }
            if (end)
                m_out_ended[port] = true;
            else
                emitted.fetch_add(1, std::memory_order_relaxed);
            // The end marker is numbered like data, so it cannot overtake any: after values 0 and
            // 1 it is number 2.
            send(port, m_out_seq[port]++, value, token);
        }

        // Ports that the component has ended itself are skipped. The others get a null pointer of
        // their declared type, so a component that gives nothing on its last call still ends its
        // streams.
        void Adaptor::end_outputs(const token_ptr& token) {
            for (size_t port = 0; port < m_out_ended.size(); ++port) {
                if (!m_out_ended[port]) emit(port, end_of_stream(node.output_types[port]), token);
            }
        }

        // Times one call of the component and turns an exception into a failure of the run instead
        // of letting it reach the flow graph. After a false result the caller must stop, as there
        // is no output to use. The figures cover completed calls, and datum serves just to name
        // the ident in the error.
        template <typename Body> bool Adaptor::call(Body&& body, const boost::any& datum) {
            const int64_t start = now_ns();
            // Published before the body runs so that the watcher can tell how long the call has
            // lasted; each way out sets it back to 0.
            busy_since.store(start);
            try {
                body();
            }
            catch (const std::exception& err) {
                busy_since.store(0);
                m_eng.fail(node, datum, error_message(err));
                return false;
            }
            catch (...) {
                busy_since.store(0);
                m_eng.fail(node, datum, "unknown exception");
                return false;
            }
            const double took = double(now_ns() - start) * 1e-9;
            busy_since.store(0);
            ++m_stats.calls;
            m_stats.total_seconds += took;
            m_stats.max_seconds = std::max(m_stats.max_seconds, took);
            return true;
        }

        std::string Adaptor::leftovers() const {
            std::string ret;
            for (size_t port = 0; port < m_pending.size(); ++port) {
                if (m_pending[port].empty()) continue;
                ret += (ret.empty() ? "" : ", ") + std::string("port ") + std::to_string(port) +
                       ": " + std::to_string(m_pending[port].size());
            }
            return ret;
        }

        /// A source: an input node, then the limiter of its data in flight, then a forwarder
        /// that sends each value on with the sequence number the source gave it.
        class SourceAdaptor : public Adaptor {
          public:
            SourceAdaptor(Engine& eng, const Node& node, NodeStats& stats)
                : Adaptor(eng, node, stats),
                  m_src(dynamic_cast<ISourceNodeBase*>(node.inode.get())) {}

            // Replaces the inbox of the base class: a source has no inputs, m_inbox stays null,
            // and post() must not be called on it.
            void build_flow_nodes(tbb::flow::graph& graph) override {
                m_limit = std::make_shared<LimitState>();
                // An input node is created inactive, so next() is not called before start().
                m_input = std::make_unique<tbb::flow::input_node<uint64_t>>(
                    graph, [this](tbb::flow_control& fc) { return next(fc); });
                // Each source has a limiter of its own, so the bound holds per source and not for
                // the job as a whole.
                m_limiter = std::make_unique<limiter_t>(graph, m_eng.max_in_flight());
                m_limit->node = m_limiter.get();
                m_forward = std::make_unique<tbb::flow::function_node<uint64_t>>(
                    graph, tbb::flow::serial, [this](uint64_t seq) {
                        forward(seq);
                        return kick_t();
                    });
                tbb::flow::make_edge(*m_input, *m_limiter);
                tbb::flow::make_edge(*m_limiter, *m_forward);
                // The engine shares the state so that run() can close it before the limiter is
                // destroyed.
                m_eng.m_limits.push_back(m_limit);
            }
            void start() override { m_input->activate(); }

          private:
            ISourceNodeBase* m_src;
            std::shared_ptr<LimitState> m_limit;
            std::unique_ptr<tbb::flow::input_node<uint64_t>> m_input;
            std::unique_ptr<limiter_t> m_limiter;
            std::unique_ptr<tbb::flow::function_node<uint64_t>> m_forward;
            std::map<uint64_t, Msg> m_made; // under m_mail_mutex
            uint64_t m_seq{0};
            bool m_done{false};

            // Only the number passes through the limiter; the value waits in m_made until its
            // number is let through. Taking m_mail_mutex and not state allows this to run while
            // the source is busy making its next datum.
            void forward(uint64_t seq) {
                Msg msg;
                {
                    std::lock_guard<std::mutex> lock(m_mail_mutex);
                    auto it = m_made.find(seq);
                    if (it == m_made.end()) return;
                    msg = std::move(it->second);
                    m_made.erase(it);
                }
                // Sent after the lock is released. msg drops its own hold on the token at return,
                // so from then on the receivers alone keep the slot taken.
                if (!m_eng.failed()) send(0, msg.seq, msg.value, msg.token);
            }

            uint64_t next(tbb::flow_control& fc) {
                std::lock_guard<std::mutex> guard(state);
                if (m_done || m_eng.failed()) {
                    fc.stop();
                    return 0;
                }
                boost::any out;
                // A requested stop is handled as if the source had run dry: the component is not
                // called again, and the end marker goes down the graph so that what is in flight
                // can drain.
                bool end = stop_requested() != 0;
                if (!end) {
                    bool ok = false;
                    if (!call([&] { ok = (*m_src)(out); }, out)) {
                        fc.stop();
                        return 0;
                    }
                    // A source ends its stream either by returning false or by giving a null
                    // pointer; both lead to the same marker below.
                    end = !ok || is_end_of_stream(out);
                }
                if (end) {
                    out = end_of_stream(node.output_types[0]);
                    // Takes effect at the following call, because this one still has to return the
                    // number of the marker.
                    m_done = true;
                    m_stats.saw_end = true;
                }
                else {
                    // Counted in two places: the watcher reads the atomic during the run, while
                    // m_stats is protected by state and read after it.
                    emitted.fetch_add(1, std::memory_order_relaxed);
                    ++m_stats.emitted;
                }
                auto token = std::make_shared<Token>();
                // The end marker takes a slot too: with a limit of 2 and two data in flight, it
                // waits until one of them is released.
                token->limit = m_limit;
                const uint64_t seq = m_seq++;
                // The value has to be stored before its number is returned, as forward() gives up
                // on a number it does not find.
                std::lock_guard<std::mutex> lock(m_mail_mutex);
                m_made.emplace(seq, Msg{0, seq, std::move(token), std::move(out)});
                return seq;
            }
            void drain() override {}
        };

        class FunctionAdaptor : public Adaptor {
          public:
            FunctionAdaptor(Engine& eng, const Node& node, NodeStats& stats)
                : Adaptor(eng, node, stats),
                  m_fn(dynamic_cast<IFunctionNodeBase*>(node.inode.get())) {}

          private:
            IFunctionNodeBase* m_fn;
            void drain() override {
                // Works through what is ready, in order. A missing number ends the loop, and the
                // kick that comes with the missing value resumes it.
                while (ready(0)) {
                    const Msg in = pop(0);
                    boost::any out;
                    bool ok = false;
                    if (!call([&] { ok = (*m_fn)(in.value, out); }, in.value)) return;
                    // A false result means no output for this input; it is not an error.
                    if (ok) emit(0, out, in.token);
                    // Comes after emit(), so that a value the component flushes in answer to the
                    // end marker goes out before the end of its own stream.
                    if (is_end_of_stream(in.value)) end_outputs(in.token);
                }
            }
        };

        class SinkAdaptor : public Adaptor {
          public:
            SinkAdaptor(Engine& eng, const Node& node, NodeStats& stats)
                : Adaptor(eng, node, stats),
                  m_sink(dynamic_cast<ISinkNodeBase*>(node.inode.get())) {}

          private:
            ISinkNodeBase* m_sink;
            void drain() override {
                while (ready(0)) {
                    const Msg in = pop(0);
                    if (!call([&] { (*m_sink)(in.value); }, in.value)) return;
                    // The component receives the marker as well, and the sink counts as ended once
                    // that call has succeeded. check_ends() relies on this.
                    if (is_end_of_stream(in.value)) m_stats.saw_end = true;
                }
            }
        };

        class FanoutAdaptor : public Adaptor {
          public:
            FanoutAdaptor(Engine& eng, const Node& node, NodeStats& stats)
                : Adaptor(eng, node, stats),
                  m_fan(dynamic_cast<IFanoutNodeBase*>(node.inode.get())) {}

          private:
            IFanoutNodeBase* m_fan;
            void drain() override {
                while (ready(0)) {
                    const Msg in = pop(0);
                    any_vector out;
                    bool ok = false;
                    if (!call([&] { ok = (*m_fan)(in.value, out); }, in.value)) return;
                    if (ok) {
                        // Values beyond the declared ports are ignored, and a shorter vector
                        // leaves the remaining ports without a value for this input.
                        for (size_t port = 0; port < out.size() && port < m_outlets.size(); ++port)
                            emit(port, out[port], in.token);
                    }
                    if (is_end_of_stream(in.value)) end_outputs(in.token);
                }
            }
        };

        /// Fan-in: one call per round of one value from every port, in edge order.
        class FaninAdaptor : public Adaptor {
          public:
            FaninAdaptor(Engine& eng, const Node& node, NodeStats& stats)
                : Adaptor(eng, node, stats),
                  m_fan(dynamic_cast<IFaninNodeBase*>(node.inode.get())) {}

          private:
            IFaninNodeBase* m_fan;
            // Ports that have ended are not excused. If port 0 brings two values and its end while
            // port 1 brings four and its end, three rounds are made; the last value of port 1 and
            // its end stay pending and show up in leftovers().
            bool all_ready() const {
                for (size_t port = 0; port < m_pending.size(); ++port)
                    if (!ready(port)) return false;
                return true;
            }
            void drain() override {
                while (all_ready()) {
                    any_vector in(m_pending.size());
                    std::vector<token_ptr> tokens;
                    bool all_end = true;
                    boost::any datum;
                    for (size_t port = 0; port < in.size(); ++port) {
                        Msg msg = pop(port);
                        const bool end = is_end_of_stream(msg.value);
                        // Only a round made wholly of end markers ends the output here. In a mixed
                        // round the component is given the markers as null pointers among the
                        // data.
                        all_end = all_end && end;
                        // The first real datum of the round is kept to name the ident should the
                        // call fail; an end marker has none.
                        if (!end && datum.empty()) datum = msg.value;
                        in[port] = std::move(msg.value);
                        tokens.push_back(std::move(msg.token));
                    }
                    const token_ptr token = combine(std::move(tokens));
                    boost::any out;
                    bool ok = false;
                    if (!call([&] { ok = (*m_fan)(in, out); }, datum)) return;
                    if (ok) emit(0, out, token);
                    if (all_end) end_outputs(token);
                    // The values go before their token (see Msg).
                    in.clear();
                    datum = boost::any();
                }
            }
        };

        /// Hydra: rounds of one value from every port that has not ended, so that what the
        /// node sees does not depend on which producer ran first.
        class HydraAdaptor : public Adaptor {
          public:
            HydraAdaptor(Engine& eng, const Node& node, NodeStats& stats)
                : Adaptor(eng, node, stats),
                  m_hydra(dynamic_cast<IHydraNodeBase*>(node.inode.get())),
                  m_in_ended(node.input_types.size(), false) {}

          private:
            IHydraNodeBase* m_hydra;
            std::vector<bool> m_in_ended;

            /// Whether a round can be made: every open port has its next value; false when
            /// every port has ended.
            bool round_ready() const {
                // Without this flag a node whose ports have all ended would look ready for ever,
                // since the loop skips each of them.
                bool open = false;
                for (size_t port = 0; port < m_pending.size(); ++port) {
                    if (m_in_ended[port]) continue;
                    open = true;
                    if (!ready(port)) return false;
                }
                return open;
            }
            // If port 0 brings a and its end, and port 1 brings x, y and its end, the rounds are
            // (a, x), (end, y) and (nothing, end). A port that ended earlier has an empty queue,
            // and after the third round no port is open, so the loop stops.
            void drain() override {
                while (round_ready()) {
                    any_queue_vector inqs(m_pending.size());
                    std::vector<token_ptr> tokens;
                    boost::any datum;
                    for (size_t port = 0; port < inqs.size(); ++port) {
                        if (m_in_ended[port]) continue;
                        Msg msg = pop(port);
                        // The marker is still queued for the component in this round; the port
                        // drops out from the next one on.
                        if (is_end_of_stream(msg.value))
                            m_in_ended[port] = true;
                        else if (datum.empty())
                            datum = msg.value;
                        inqs[port].push_back(std::move(msg.value));
                        tokens.push_back(std::move(msg.token));
                    }
                    const token_ptr token = combine(std::move(tokens));
                    any_queue_vector outqs;
                    bool ok = false;
                    if (!call([&] { ok = (*m_hydra)(inqs, outqs); }, datum)) return;
                    for (size_t port = 0; ok && port < outqs.size() && port < m_outlets.size();
                         ++port)
                        for (const auto& value : outqs[port])
                            emit(port, value, token);
                    // True in the round that ends the last open port. round_ready() is false from
                    // then on, so this happens once.
                    if (std::all_of(m_in_ended.begin(), m_in_ended.end(), [](bool e) { return e; }))
                        end_outputs(token);
                    // The values go before their token (see Msg).
                    inqs.clear();
                    datum = boost::any();
                }
            }
        };

        // The first failure wins and later ones are dropped. The text starts with the node's tn,
        // followed for ident 7 by " (ident 7)", and then a colon and the message; it is thus not
        // empty, which lets an empty m_error stand for no error.
        void Engine::fail(const Node& node, const boost::any& datum, const std::string& message) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_error.empty()) return;
                const auto ident = ident_of(datum);
                m_error = node.tn + (ident ? " (ident " + std::to_string(*ident) + ")" : "") +
                          ": " + one_line(message);
                m_failed.store(true);
            }
            // Cancelling keeps tasks that have not started from running, while calls already under
            // way go on to their end.
            if (m_graph) m_graph->cancel();
        }

        void Engine::make_adaptors() {
            // Adaptors keep the order of Job::nodes, because edges name nodes by that index and
            // check_ends() uses it to find the matching figures.
            for (size_t ind = 0; ind < m_job.nodes.size(); ++ind) {
                const Node& node = m_job.nodes[ind];
                NodeStats& stats = m_report.nodes[ind];
                std::unique_ptr<Adaptor> one;
                switch (node.category) {
                case INode::sourceNode:
                    one = std::make_unique<SourceAdaptor>(*this, node, stats);
                    break;
                case INode::functionNode:
                    one = std::make_unique<FunctionAdaptor>(*this, node, stats);
                    break;
                case INode::sinkNode:
                    one = std::make_unique<SinkAdaptor>(*this, node, stats);
                    break;
                case INode::fanoutNode:
                    one = std::make_unique<FanoutAdaptor>(*this, node, stats);
                    break;
                case INode::faninNode:
                    one = std::make_unique<FaninAdaptor>(*this, node, stats);
                    break;
                case INode::hydraNode:
                    one = std::make_unique<HydraAdaptor>(*this, node, stats);
                    break;
                default:
                    raise<ValueError>("%s: a node of category %d cannot run", node.tn,
                                      int(node.category));
                }
                m_adaptors.push_back(std::move(one));
            }
            // A second pass is needed, since an edge may lead to a node that comes later in the
            // list.
            for (const auto& edge : m_job.edges)
                m_adaptors[edge.tail]->connect(edge.tail_port, m_adaptors[edge.head].get(),
                                               edge.head_port);
        }

        /// Progress lines and stall warnings, from a thread of its own, until done.
        void Engine::watch(std::atomic<bool>& done, std::condition_variable& cv, std::mutex& mx) {
            const int64_t start = now_ns();
            const auto stall_ns = int64_t(m_opts.stall_seconds * 1e9);
            // The wait releases mx, and run() sets done while holding it, so the notification
            // cannot fall unnoticed between the check of done and the wait.
            std::unique_lock<std::mutex> lock(mx);
            int64_t next_progress = start + 1000000000;
            // Stalls are looked for ten times a second, progress printed once a second.
            while (
                !cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done.load(); })) {
                const int64_t now = now_ns();
                for (const auto& one : m_adaptors) {
                    const int64_t busy = one->busy_since.load();
                    // warned is not cleared again, so a node is named once in a run however many
                    // of its calls stall.
                    if (busy && now - busy > stall_ns && !one->warned.exchange(true)) {
                        std::fprintf(stderr, "warning: %s has been busy on one call for %.0f s\n",
                                     one->node.tn.c_str(), double(now - busy) * 1e-9);
                    }
                }
                if (!m_opts.progress || now < next_progress) continue;
                // Steps from the planned time and not from now, so the lines do not drift by the
                // delay of each 100 ms poll.
                next_progress += 1000000000;
                std::string line = "progress " + std::to_string((now - start) / 1000000000) + " s:";
                for (const auto& one : m_adaptors) {
                    if (one->node.category != INode::sourceNode) continue;
                    line += " " + one->node.tn + " " + std::to_string(one->emitted.load());
                }
                std::fprintf(stderr, "%s\n", line.c_str());
            }
        }

        // The graph also goes idle when values are stuck, for instance at a fan-in with inputs of
        // unequal length, so an idle graph is not enough: each sink must have seen its end.
        void Engine::check_ends() {
            std::string unended, held;
            for (size_t ind = 0; ind < m_adaptors.size(); ++ind) {
                const auto& one = m_adaptors[ind];
                if (one->node.category == INode::sinkNode && !m_report.nodes[ind].saw_end)
                    unended += (unended.empty() ? "" : ", ") + one->node.tn;
                const std::string left = one->leftovers();
                if (!left.empty()) held += (held.empty() ? "" : "; ") + one->node.tn + " " + left;
            }
            // Inputs left over are no error by themselves; they only help to explain a sink that
            // did not end.
            if (unended.empty()) return;
            m_error = "the end of stream did not reach " + unended +
                      (held.empty() ? "" : " (inputs never consumed: " + held + ")");
        }

        void Engine::run() {
            // Declared in this scope so that it outlives the flow nodes, which are destroyed by
            // m_adaptors.clear() below.
            tbb::flow::graph graph;
            m_graph = &graph;
            make_adaptors();
            for (auto& one : m_adaptors)
                one->build_flow_nodes(graph);
            std::atomic<bool> done{false};
            std::condition_variable cv;
            std::mutex mx;
            // Reads m_adaptors without a lock, so the list must be complete before this point and
            // stay unchanged until the join.
            std::thread watcher([&] { watch(done, cv, mx); });
            // What this thread did to the nodes (their configuration) comes before their calls.
            for (auto& one : m_adaptors)
                std::lock_guard<std::mutex> sync(one->state);
            // Values may flow from here on; a source activated earlier could post to an inbox that
            // has not been built.
            for (auto& one : m_adaptors)
                one->start();
            try {
                graph.wait_for_all();
            }
            catch (const std::exception& err) {
                // Exceptions of components are caught in call(), so what arrives here was thrown
                // outside it. An error recorded earlier is kept.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_error.empty()) m_error = "flow graph: " + one_line(error_message(err));
                m_failed.store(true);
            }
            {
                std::lock_guard<std::mutex> lock(mx);
                done.store(true);
            }
            cv.notify_all();
            watcher.join();
            // And their calls come before the figures read here.
            for (auto& one : m_adaptors)
                std::lock_guard<std::mutex> sync(one->state);
            // Clearing the adaptors destroys values still pending and their tokens. Closing the
            // limits first keeps those tokens from putting to a limiter that is being destroyed.
            for (auto& limit : m_limits)
                limit->open.store(false);
            // After an error, missing ends are to be expected, and the check would replace the
            // real cause.
            if (m_error.empty()) check_ends();
            m_report.error = m_error;
            m_report.status = m_error.empty() ? 0 : 1;
            m_adaptors.clear();
            m_graph = nullptr;
        }

        uint64_t peak_memory() {
            struct rusage usage {};
            ::getrusage(RUSAGE_SELF, &usage);
            // Linux gives ru_maxrss in units of 1024 bytes.
            return uint64_t(usage.ru_maxrss) * 1024;
        }

    } // namespace

    void request_stop(int signal) noexcept { g_stop_signal.store(signal); }
    int stop_requested() noexcept { return g_stop_signal.load(); }

    RunReport run(const Job& job, const RunOptions& opts) {
        if (!job.ok()) raise<ValueError>("%s: the job has problems and cannot run", job.file);
        RunReport report;
        // Sized before the engine runs, since the adaptors keep references to the elements and a
        // later resize could leave them dangling.
        report.nodes.resize(job.nodes.size());
        report.threads = opts.threads > 0  ? opts.threads
                         : job.threads > 0 ? job.threads
                                           : tbb::info::default_concurrency();
        // With 8 threads and no limit given, each source may have 16 data in flight.
        report.max_in_flight = opts.max_in_flight ? opts.max_in_flight : 2 * size_t(report.threads);
        const int64_t start = now_ns();
        {
            tbb::global_control control(tbb::global_control::max_allowed_parallelism,
                                        size_t(report.threads));
            // engine.run() constructs its graph inside this arena, which makes the graph's tasks
            // run there. The control above is declared first and so stays in force until the arena
            // is gone.
            tbb::task_arena arena(report.threads);
            Engine engine(job, opts, report);
            arena.execute([&] { engine.run(); });
        }
        report.wall_seconds = double(now_ns() - start) * 1e-9;
        report.peak_memory = peak_memory();
        // An error takes precedence over a stop. A run without error that was stopped by signal 15
        // gives status 143.
        if (report.status == 0 && stop_requested()) report.status = 128 + stop_requested();
        return report;
    }

} // namespace Veltrane::Host
