// Out-of-line destructors of the cluster converter node interfaces.
#include "VeltraneIface/IClusterSink.h"
#include "VeltraneIface/IClusterSource.h"
#include "VeltraneIface/IClusterTensorSet.h"
#include "VeltraneIface/ITensorSetCluster.h"

using namespace Veltrane;

IClusterTensorSet::~IClusterTensorSet() {}
ITensorSetCluster::~ITensorSetCluster() {}
IClusterSource::~IClusterSource() {}
IClusterSink::~IClusterSink() {}
