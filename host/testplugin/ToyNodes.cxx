/*
 * Supplies small configurable graph nodes that make, pass on, copy, join, merge and record tensor
 * sets carrying an ident and metadata. A stream starts in ToySource and ends in ToySink, with a
 * null pointer as its end marker, so each node has its own handling of null. Source, work and sink
 * share Knobs for busy time and forced failure, while split, join and merge share one check of
 * their port count. Sets made by the source are counted in two file-wide atomics that outlive any
 * single node. Configuring the source, merge or sink also resets its run state.
 */
#include "ToyNodes.h"

#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/OutputFile.h"

#include <atomic>
#include <chrono>
#include <thread>

VELTRANE_FACTORY(ToySource, Veltrane::HostTest::ToySource, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::ITensorSetSource)
VELTRANE_FACTORY(ToyWork, Veltrane::HostTest::ToyWork, Veltrane::INamed, Veltrane::IConfigurable,
                 Veltrane::INode)
VELTRANE_FACTORY(ToySplit, Veltrane::HostTest::ToySplit, Veltrane::INamed, Veltrane::IConfigurable,
                 Veltrane::INode)
VELTRANE_FACTORY(ToyJoin, Veltrane::HostTest::ToyJoin, Veltrane::INamed, Veltrane::IConfigurable,
                 Veltrane::INode)
VELTRANE_FACTORY(ToyMerge, Veltrane::HostTest::ToyMerge, Veltrane::INamed, Veltrane::IConfigurable,
                 Veltrane::INode)
VELTRANE_FACTORY(ToySink, Veltrane::HostTest::ToySink, Veltrane::INamed, Veltrane::IConfigurable,
                 Veltrane::ITensorSetSink)

namespace Veltrane::HostTest {

    namespace {
        std::atomic<int> g_live{0}, g_peak{0};

        /// A tensor set of metadata and no tensors.
        class ToySet : public ITensorSet {
          public:
            ToySet(int ident, Configuration md) : m_ident(ident), m_md(std::move(md)) {}
            int ident() const override { return m_ident; }
            Configuration metadata() const override { return m_md; }
            // Gives a null vector pointer rather than an empty vector, so a caller must test it
            // before looking inside.
            ITensor::shared_vector tensors() const override { return nullptr; }

          private:
            int m_ident;
            Configuration m_md;
        };

        /// A tensor set that counts the live ones.
        struct CountedSet : ToySet {
            // The count follows set objects, not pointers to them: passing or splitting a set
            // leaves it unchanged, and it drops when the last shared pointer goes.
            CountedSet(int ident, Configuration md) : ToySet(ident, std::move(md)) {
                const int now = ++g_live;
                int peak = g_peak.load();
                // Raises the peak without a lock. A failed exchange reloads peak with the current
                // value, so the loop ends once this thread has stored its count or another has
                // stored one at least as high.
                while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
                }
            }
            ~CountedSet() override { --g_live; }
        };
    } // namespace

    int live_sets() { return g_live.load(); }
    int peak_live_sets() { return g_peak.load(); }
    // Restarts from the current live count, not zero, because sets still alive belong to the next
    // peak too.
    void reset_peak_live_sets() { g_peak.store(g_live.load()); }

    // A key absent from cfg keeps the member's present value, so a second configuration changes
    // just what it names.
    void Knobs::read(const Configuration& cfg) {
        spin_us = get<int>(cfg, "spin_us", spin_us);
        jitter_us = get<int>(cfg, "jitter_us", jitter_us);
        fail_at = get<int>(cfg, "fail_at", fail_at);
    }

    void Knobs::write(Configuration& cfg) const {
        cfg["spin_us"] = spin_us;
        cfg["jitter_us"] = jitter_us;
        cfg["fail_at"] = fail_at;
    }

    // The jitter is the same for an ident on every run and lies below jitter_us. With jitter_us
    // 100, ident 1 adds 61 us and ident 2 adds 26 us, the unsigned product having wrapped for the
    // latter. The wait polls the clock and so keeps its thread busy. The failure comes after the
    // time is spent, and the default fail_at of -1 matches no ident from zero up.
    void Knobs::work(const std::string& who, int ident) const {
        // Jitter from the ident, so that nodes finish out of their start order.
        const int extra =
            jitter_us ? int((unsigned(ident) * 2654435761u) % unsigned(jitter_us)) : 0;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(spin_us + extra);
        while (std::chrono::steady_clock::now() < until) {
        }
        if (ident == fail_at) raise<ValueError>("%s: told to fail at %d", who, ident);
    }

    ToySource::ToySource() {}

    bool ToySource::operator()(ITensorSet::pointer& out) {
        // m_made runs one past m_count to remember that the end marker went out. With count 3,
        // three calls give sets, the fourth gives null with true, and later ones return false.
        if (m_made == m_count) {
            out = nullptr;
            ++m_made;
            return true;
        }
        if (m_made > m_count) return false;
        // The counter advances before the work, so if that throws, the next call goes on with the
        // following ident.
        const int ident = m_start + m_made++;
        // Unlike the spin in Knobs, this gives up the processor while waiting.
        if (m_sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(m_sleep_ms));
        m_knobs.work("ToySource", ident);
        Configuration md;
        md["source"] = get_name();
        out = std::make_shared<CountedSet>(ident, md);
        return true;
    }

    Configuration ToySource::default_configuration() const {
        Configuration cfg;
        cfg["count"] = m_count;
        cfg["start"] = m_start;
        cfg["sleep_ms"] = m_sleep_ms;
        m_knobs.write(cfg);
        return cfg;
    }

    void ToySource::configure(const Configuration& cfg) {
        m_count = get<int>(cfg, "count", m_count);
        // With a negative count, m_made at 0 would already be past it, and the stream would stop
        // without an end marker.
        if (m_count < 0)
            raise<ValueError>("ToySource: \"count\" must not be negative: %d", m_count);
        m_start = get<int>(cfg, "start", m_start);
        m_sleep_ms = get<int>(cfg, "sleep_ms", m_sleep_ms);
        m_knobs.read(cfg);
        m_made = 0;
    }

    ToyWork::ToyWork() {}

    bool ToyWork::operator()(const input_pointer& in, output_pointer& out) {
        // The end marker has no ident, so it skips the work and is handed on as it is.
        if (in) m_knobs.work("ToyWork", in->ident());
        out = in;
        return true;
    }

    Configuration ToyWork::default_configuration() const {
        Configuration cfg(Json::objectValue);
        m_knobs.write(cfg);
        return cfg;
    }

    void ToyWork::configure(const Configuration& cfg) { m_knobs.read(cfg); }

    namespace {
        size_t multiplicity_of(const Configuration& cfg, size_t def, const char* who) {
            const int mult = get<int>(cfg, "multiplicity", int(def));
            // The range is tested while the value is still signed; a negative number turned into
            // size_t would become huge.
            if (mult < 1 || mult > 64) raise<ValueError>("%s: bad \"multiplicity\" %d", who, mult);
            return size_t(mult);
        }
    } // namespace

    ToySplit::ToySplit() {}

    std::vector<std::string> ToySplit::output_types() {
        return Node::type_names<ITensorSet>(m_multiplicity);
    }

    bool ToySplit::operator()(const input_pointer& in, output_vector& outv) {
        // A null input is copied as well, so the end of stream reaches every output port.
        outv.assign(m_multiplicity, in);
        return true;
    }

    Configuration ToySplit::default_configuration() const {
        Configuration cfg;
        cfg["multiplicity"] = int(m_multiplicity);
        return cfg;
    }

    void ToySplit::configure(const Configuration& cfg) {
        m_multiplicity = multiplicity_of(cfg, m_multiplicity, "ToySplit");
    }

    ToyJoin::ToyJoin() {}

    std::vector<std::string> ToyJoin::input_types() {
        return Node::type_names<ITensorSet>(m_multiplicity);
    }

    bool ToyJoin::operator()(const input_vector& inv, output_pointer& out) {
        out = nullptr;
        // The first input alone decides the end of stream. A null on a later port is recorded as
        // -1: inputs with ident 4 and null give a set with ident 4 and parts [4, -1].
        if (inv.empty() || !inv[0]) return true;
        Configuration md;
        md["parts"] = Json::arrayValue;
        for (const auto& one : inv)
            md["parts"].append(one ? one->ident() : -1);
        out = std::make_shared<ToySet>(inv[0]->ident(), md);
        return true;
    }

    Configuration ToyJoin::default_configuration() const {
        Configuration cfg;
        cfg["multiplicity"] = int(m_multiplicity);
        return cfg;
    }

    void ToyJoin::configure(const Configuration& cfg) {
        m_multiplicity = multiplicity_of(cfg, m_multiplicity, "ToyJoin");
    }

    ToyMerge::ToyMerge() {}

    std::vector<std::string> ToyMerge::input_types() {
        return Node::type_names<ITensorSet>(m_multiplicity);
    }

    // Input is copied into m_queues, which keeps what could not be sent until a later call. Each
    // pass sends the front set with the smallest ident, comparing just the ports that have one:
    // queues 1, 3 and 2 come out as 1, 2, 3.
    bool ToyMerge::operator()(input_queues& iqs, output_queues& oqs) {
        // Creates the queues when configure was not called; otherwise the size already fits.
        m_queues.resize(m_multiplicity);
        for (size_t port = 0; port < iqs.size() && port < m_multiplicity; ++port)
            m_queues[port].insert(m_queues[port].end(), iqs[port].begin(), iqs[port].end());
        auto& out = std::get<0>(oqs);
        while (true) {
            // A best equal to m_multiplicity means that no port has a set to send.
            size_t best = m_multiplicity, nend = 0;
            for (size_t port = 0; port < m_multiplicity; ++port) {
                const auto& q = m_queues[port];
                if (q.empty()) continue;
                // An end marker stays at the front of its queue, holding back that port until the
                // others have ended too.
                if (!q.front()) {
                    ++nend;
                    continue;
                }
                // The strict comparison lets the lower port go first when idents are equal.
                if (best == m_multiplicity || q.front()->ident() < m_queues[best].front()->ident())
                    best = port;
            }
            if (best < m_multiplicity) {
                out.push_back(m_queues[best].front());
                m_queues[best].pop_front();
                continue;
            }
            // One marker is taken from each port and a single one is sent, so the merged stream
            // ends once.
            if (nend == m_multiplicity) {
                for (auto& q : m_queues)
                    q.pop_front();
                out.push_back(nullptr);
            }
            return true;
        }
    }

    Configuration ToyMerge::default_configuration() const {
        Configuration cfg;
        cfg["multiplicity"] = int(m_multiplicity);
        return cfg;
    }

    void ToyMerge::configure(const Configuration& cfg) {
        m_multiplicity = multiplicity_of(cfg, m_multiplicity, "ToyMerge");
        // Drops sets and end markers left from an earlier run.
        m_queues.assign(m_multiplicity, {});
    }

    ToySink::ToySink() {}

    bool ToySink::operator()(const ITensorSet::pointer& in) {
        // Runs before the lock is taken, so received() and ended() need not wait for the busy
        // time. If it throws, the ident is not recorded.
        if (in) m_knobs.work("ToySink", in->ident());
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!in) {
            m_ended = true;
            if (m_outname.empty()) return true;
            std::string text;
            for (const int one : m_idents)
                text += std::to_string(one) + "\n";
            // Idents are written in order of arrival, with the lock still held, so the list cannot
            // change meanwhile.
            Output::write_file(m_outname, text);
            return true;
        }
        m_idents.push_back(in->ident());
        return true;
    }

    Configuration ToySink::default_configuration() const {
        Configuration cfg;
        cfg["outname"] = m_outname;
        m_knobs.write(cfg);
        return cfg;
    }

    void ToySink::configure(const Configuration& cfg) {
        m_outname = get<std::string>(cfg, "outname", m_outname);
        m_knobs.read(cfg);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_idents.clear();
        m_ended = false;
    }

    std::vector<int> ToySink::received() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The copy is made under the lock, so the caller can read it while more sets arrive.
        return m_idents;
    }

    bool ToySink::ended() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ended;
    }

} // namespace Veltrane::HostTest
