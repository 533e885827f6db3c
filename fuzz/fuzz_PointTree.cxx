// Point-cloud tree reader: a tree read from tensors writes and reads back to the same tree
// (shape, child order and local point clouds).
#include "FuzzTensors.h"

#include "VeltraneAux/TensorDMpointtree.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstdlib>
#include <cstring>

using namespace Veltrane;
using namespace Veltrane::Aux::TensorDM;
using FuzzTensors::same_arrays;
using node_t = PointCloud::Tree::Points::node_t;

namespace {

    /// Both trees walked side by side, without recursion.
    bool same_trees(const node_t& a, const node_t& b) {
        auto ra = a.depth(), rb = b.depth();
        auto ia = ra.begin(), ib = rb.begin();
        for (; ia != ra.end() && ib != rb.end(); ++ia, ++ib) {
            if (ia->nchildren() != ib->nchildren()) return false;
            const auto& pa = ia->value().local_pcs();
            const auto& pb = ib->value().local_pcs();
            if (pa.size() != pb.size()) return false;
            for (auto ja = pa.begin(), jb = pb.begin(); ja != pa.end(); ++ja, ++jb) {
                if (ja->first != jb->first || !same_arrays(ja->second, jb->second)) return false;
            }
        }
        return ia == ra.end() && ib == rb.end();
    }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto ts = FuzzTensors::decode(data, size);
    if (!ts) return 0;
    std::unique_ptr<node_t> root;
    try {
        root = as_pctree(*ts->tensors(), "");
    }
    catch (const Veltrane::Exception&) {
        return 0;
    }
    // What was read must write, and read back the same.
    const auto tens = as_tensors(*root, "t");
    const auto again = as_pctree(tens, "t");
    if (!same_trees(*root, *again)) std::abort();
    return 0;
}
