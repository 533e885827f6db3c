// Out-of-line destructors of the service interfaces.
#include "VeltraneIface/IWaveform.h"
#include "VeltraneIface/IWaveformMap.h"

using namespace Veltrane;

IWaveform::~IWaveform() {}
IWaveformMap::~IWaveformMap() {}
