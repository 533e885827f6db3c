#include "VeltraneAux/Testing.h"

#include "VeltraneUtil/NamedFactory.h"

Veltrane::IDFT::pointer Veltrane::Testing::get_dft() {
    return Factory::lookup<IDFT>("FftwDFT", "", true, false);
}
