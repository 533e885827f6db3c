// Out-of-line destructors of the cluster converter node interfaces.
#include "VeltraneIface/IClusterTensorSet.h"
#include "VeltraneIface/ITensorSetCluster.h"

using namespace Veltrane;

IClusterTensorSet::~IClusterTensorSet() {}
ITensorSetCluster::~ITensorSetCluster() {}
