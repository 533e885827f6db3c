// Out-of-line destructors of the simple data classes.
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"

using namespace Veltrane::Aux;

SimpleTensor::~SimpleTensor() {}
SimpleTensorSet::~SimpleTensorSet() {}
SimpleTrace::~SimpleTrace() {}
SimpleFrame::~SimpleFrame() {}
