/*
 * Keeps the factory's one catalog, built on first use so that static initialisers elsewhere can
 * reach it.
 */
#include "VeltraneUtil/NamedFactory.h"

Veltrane::Factory::catalog_t& Veltrane::Factory::catalog() {
    static catalog_t cat;
    return cat;
}
