// Out-of-line destructors of the cluster node interfaces.
#include "VeltraneIface/IClusterFanin.h"
#include "VeltraneIface/IClusterFilter.h"
#include "VeltraneIface/IClusterSink.h"
#include "VeltraneIface/IClusterSource.h"
#include "VeltraneIface/IClusterTensorSet.h"
#include "VeltraneIface/ITensorSetCluster.h"

using namespace Veltrane;

// A destructor declared in a header needs exactly one definition in the program, so none of these
// may be repeated in another source file.
IClusterTensorSet::~IClusterTensorSet() {}
ITensorSetCluster::~ITensorSetCluster() {}
IClusterSource::~IClusterSource() {}
IClusterSink::~IClusterSink() {}
IClusterFilter::~IClusterFilter() {}
IClusterFanin::~IClusterFanin() {}
