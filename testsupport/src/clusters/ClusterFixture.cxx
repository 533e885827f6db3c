#include "ClusterFixture.h"

#include "VeltraneAux/Testing.h"

using namespace Veltrane;

IAnodePlane::vector Testing::toy_anodes(const std::string& detector) {
    return Testing::anodes(detector);
}
