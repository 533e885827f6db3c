// Out-of-line destructors anchor the interfaces' virtual tables in this library.
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IDFT.h"
#include "VeltraneIface/IFactory.h"
#include "VeltraneIface/IFrame.h"
#include "VeltraneIface/IFrameFilter.h"
#include "VeltraneIface/IFrameMerge.h"
#include "VeltraneIface/IFrameTensorSet.h"
#include "VeltraneIface/INamed.h"
#include "VeltraneIface/ISemaphore.h"
#include "VeltraneIface/ISinkNode.h"
#include "VeltraneIface/ITensorPacker.h"
#include "VeltraneIface/ITensorSetFanin.h"
#include "VeltraneIface/ITensorSetFrame.h"
#include "VeltraneIface/ITensorSetSink.h"
#include "VeltraneIface/ITensorSetUnpacker.h"

using namespace Veltrane;

// Interface is a virtual base of the components, so this runs once per object however many
// component interfaces a class implements.
Interface::~Interface() {}
IConfigurable::~IConfigurable() {}
INamed::~INamed() {}
IFactory::~IFactory() {}
INamedFactory::~INamedFactory() {}
ITensor::~ITensor() {}
// Data interfaces such as this one derive from IData and not from Interface, so they cannot be
// held through Interface::pointer.
ITensorSet::~ITensorSet() {}
ITrace::~ITrace() {}
IFrame::~IFrame() {}
IDFT::~IDFT() {}
ISemaphore::~ISemaphore() {}
INode::~INode() {}
ISinkNodeBase::~ISinkNodeBase() {}
IFunctionNodeBase::~IFunctionNodeBase() {}
IFaninNodeBase::~IFaninNodeBase() {}
IFanoutNodeBase::~IFanoutNodeBase() {}
IHydraNodeBase::~IHydraNodeBase() {}
// An interface that declares its destructor in the header needs a matching definition in one
// source file; without it, code that defines a derived class fails to link.
IFrameTensorSet::~IFrameTensorSet() {}
ITensorSetFrame::~ITensorSetFrame() {}
IFrameFilter::~IFrameFilter() {}
ITensorPacker::~ITensorPacker() {}
ITensorSetFanin::~ITensorSetFanin() {}
ITensorSetUnpacker::~ITensorSetUnpacker() {}
IFrameMerge::~IFrameMerge() {}
ITensorSetSink::~ITensorSetSink() {}
