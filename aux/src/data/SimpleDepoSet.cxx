/*
 * Copies the given depos into a shared vector that is const.
 */
#include "VeltraneAux/SimpleDepoSet.h"

using namespace Veltrane;
using namespace Veltrane::Aux;

SimpleDepoSet::SimpleDepoSet(int ident, const IDepo::vector& depos)
    : m_ident(ident), m_depos(std::make_shared<const IDepo::vector>(depos)) {}
