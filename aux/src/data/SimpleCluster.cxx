/*
 * Stores the given cluster graph together with its identifier.
 */
#include "VeltraneAux/SimpleCluster.h"

using namespace Veltrane;
using namespace Veltrane::Aux;

SimpleCluster::SimpleCluster(const cluster_graph_t& g, int ident) : m_ident(ident), m_graph(g) {}
