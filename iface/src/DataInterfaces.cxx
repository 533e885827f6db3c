// Out-of-line destructors of the data and geometry interfaces, and the cluster node codes.
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IBlobSampler.h"
#include "VeltraneIface/IBlobSet.h"
#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/IDepoSet.h"
#include "VeltraneIface/IFieldResponse.h"
#include "VeltraneIface/IRandom.h"
#include "VeltraneIface/IWireSchema.h"

using namespace Veltrane;

// A virtual destructor needs a body even when empty, because destroying a derived object ends by
// calling it.
IDepo::~IDepo() {}
IDepoSet::~IDepoSet() {}
IWire::~IWire() {}
IChannel::~IChannel() {}
ISlice::~ISlice() {}
IBlob::~IBlob() {}
IBlobSet::~IBlobSet() {}
IMeasure::~IMeasure() {}
ICluster::~ICluster() {}
IWirePlane::~IWirePlane() {}
IAnodeFace::~IAnodeFace() {}
IAnodePlane::~IAnodePlane() {}
IWireSchema::~IWireSchema() {}
IBlobSampler::~IBlobSampler() {}
IRandom::~IRandom() {}
IFieldResponse::~IFieldResponse() {}

// Order matters: code_index() yields the position plus one, so 'c' is 1 and 'm' is 5, with 0 left
// for unknown characters.
const std::string cluster_node_t::known_codes = "cwbsm";
