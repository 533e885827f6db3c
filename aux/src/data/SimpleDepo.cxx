/*
 * Fills a depo from its arguments, moving in the pointer to the prior depo, through which depos
 * can be chained.
 */
#include "VeltraneAux/SimpleDepo.h"

using namespace Veltrane;
using namespace Veltrane::Aux;

SimpleDepo::SimpleDepo(double t, const Point& pos, double charge, IDepo::pointer prior,
                       double extent_long, double extent_tran, int id, int pdg, double energy)
    : m_time(t), m_pos(pos), m_id(id), m_pdg(pdg), m_charge(charge), m_energy(energy),
      m_prior(std::move(prior)), m_long(extent_long), m_tran(extent_tran) {}
