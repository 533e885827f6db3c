#pragma once

#include "VeltraneIface/ITensorSet.h"

#include <string>

namespace Veltrane::Aux {

    /// Text of a tensor set for logs: "ITensorSet: <ident>, <compact metadata>\n", then per
    /// tensor "tag: <json>, type: <json>, shape: [<extent> ...]\n". "(null tensor set)\n" for
    /// null; a null tensor entry gives "(null tensor)\n".
    std::string dump(ITensorSet::pointer ts);

} // namespace Veltrane::Aux
