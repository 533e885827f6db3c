#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFaninNode.h"
#include "VeltraneIface/IFanoutNode.h"
#include "VeltraneIface/IFunctionNode.h"
#include "VeltraneIface/IHydraNode.h"
#include "VeltraneIface/INamed.h"
#include "VeltraneIface/ITensorSetSink.h"
#include "VeltraneIface/ITensorSetSource.h"

#include <mutex>
#include <string>
#include <vector>

/// Toy nodes of every category over tensor sets, for tests of the host. Each may be told to
/// spend time ("spin_us", busy) or to throw at a given ident ("fail_at").
namespace Veltrane::HostTest {

    /// Tensor sets made by ToySource that are alive now, and the most alive at once since the
    /// last reset.
    int live_sets();
    int peak_live_sets();
    void reset_peak_live_sets();

    /// The instance name the host gives; the toys know nothing of the library's classes.
    class Named : virtual public INamed {
      public:
        void set_name(const std::string& name) override { m_name = name; }
        std::string get_name() const override { return m_name; }

      private:
        std::string m_name;
    };

    struct Knobs {
        int spin_us{0};
        int jitter_us{0};
        int fail_at{-1};
        void read(const Configuration& cfg);
        void write(Configuration& cfg) const;
        /// Spend the configured time (plus a jitter that depends on the ident), then throw if
        /// the ident is the one to fail at.
        void work(const std::string& who, int ident) const;
    };

    /// Sets with idents start, start+1, ... ("count" of them), then the end of stream.
    class ToySource : public Named, public ITensorSetSource, public IConfigurable {
      public:
        ToySource();
        bool operator()(ITensorSet::pointer& out) override;
        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        int m_count{3}, m_start{0}, m_made{0}, m_sleep_ms{0};
        Knobs m_knobs;
    };

    /// Passes each set on unchanged (the same pointer).
    class ToyWork : public Named,
                    public IFunctionNode<ITensorSet, ITensorSet>,
                    public IConfigurable {
      public:
        ToyWork();
        bool operator()(const input_pointer& in, output_pointer& out) override;
        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        Knobs m_knobs;
    };

    /// The same set on each of "multiplicity" ports.
    class ToySplit : public Named,
                     public IFanoutNode<ITensorSet, ITensorSet, 0>,
                     public IConfigurable {
      public:
        ToySplit();
        std::vector<std::string> output_types() override;
        bool operator()(const input_pointer& in, output_vector& outv) override;
        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        size_t m_multiplicity{2};
    };

    /// One set per round of "multiplicity" inputs: the first input's ident, metadata "parts"
    /// listing the idents of the inputs.
    class ToyJoin : public Named,
                    public IFaninNode<ITensorSet, ITensorSet, 0>,
                    public IConfigurable {
      public:
        ToyJoin();
        std::vector<std::string> input_types() override;
        bool operator()(const input_vector& inv, output_pointer& out) override;
        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        size_t m_multiplicity{2};
    };

    /// Merges its streams by ident, smallest first; ends when every stream ended.
    class ToyMerge : public Named,
                     public IHydraNodeVT<ITensorSet, std::tuple<ITensorSet>, 0>,
                     public IConfigurable {
      public:
        ToyMerge();
        std::vector<std::string> input_types() override;
        bool operator()(input_queues& iqs, output_queues& oqs) override;
        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        size_t m_multiplicity{2};
        input_queues m_queues;
    };

    /// Records the idents it receives (not the sets); with "outname", writes them one per line
    /// at the end of stream.
    class ToySink : public Named, public ITensorSetSink, public IConfigurable {
      public:
        ToySink();
        bool operator()(const ITensorSet::pointer& in) override;
        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

        std::vector<int> received() const;
        bool ended() const;

      private:
        std::string m_outname;
        Knobs m_knobs;
        mutable std::mutex m_mutex;
        std::vector<int> m_idents;
        bool m_ended{false};
    };

} // namespace Veltrane::HostTest
