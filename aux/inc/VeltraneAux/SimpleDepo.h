#pragma once

#include "VeltraneIface/IDepo.h"

namespace Veltrane::Aux {

    /// A deposition that stores its values and shares its prior deposition, so a chain of
    /// derived depositions keeps every earlier one alive.
    class SimpleDepo : public IDepo {
      public:
        SimpleDepo(double t, const Point& pos, double charge = 1.0, IDepo::pointer prior = nullptr,
                   double extent_long = 0.0, double extent_tran = 0.0, int id = 0, int pdg = 0,
                   double energy = 0.0);
        virtual ~SimpleDepo();

        const Point& pos() const override { return m_pos; }
        double time() const override { return m_time; }
        double charge() const override { return m_charge; }
        double energy() const override { return m_energy; }
        int id() const override { return m_id; }
        int pdg() const override { return m_pdg; }
        IDepo::pointer prior() const override { return m_prior; }
        double extent_long() const override { return m_long; }
        double extent_tran() const override { return m_tran; }

        /// Replace the prior deposition before publication.
        void set_prior(IDepo::pointer prior) { m_prior = std::move(prior); }

      private:
        double m_time;
        Point m_pos;
        int m_id;
        int m_pdg;
        double m_charge;
        double m_energy;
        IDepo::pointer m_prior;
        double m_long;
        double m_tran;
    };

} // namespace Veltrane::Aux
