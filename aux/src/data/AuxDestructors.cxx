// Out-of-line destructors of the simple data classes.
#include "VeltraneAux/SimpleBlob.h"
#include "VeltraneAux/SimpleBlobSet.h"
#include "VeltraneAux/SimpleChannel.h"
#include "VeltraneAux/SimpleCluster.h"
#include "VeltraneAux/SimpleDepo.h"
#include "VeltraneAux/SimpleDepoSet.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleMeasure.h"
#include "VeltraneAux/SimpleSlice.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneAux/SimpleWire.h"

using namespace Veltrane::Aux;

// The bodies are empty because the members release what they hold by themselves. Each destructor
// that a header declares without a body needs exactly one definition, so removing a line here
// breaks linking wherever that class is destroyed.
SimpleTensor::~SimpleTensor() {}
SimpleTensorSet::~SimpleTensorSet() {}
SimpleTrace::~SimpleTrace() {}
SimpleFrame::~SimpleFrame() {}
SimpleDepo::~SimpleDepo() {}
SimpleDepoSet::~SimpleDepoSet() {}
SimpleWire::~SimpleWire() {}
SimpleChannel::~SimpleChannel() {}
SimpleSlice::~SimpleSlice() {}
SimpleBlob::~SimpleBlob() {}
SimpleBlobSet::~SimpleBlobSet() {}
SimpleMeasure::~SimpleMeasure() {}
SimpleCluster::~SimpleCluster() {}
