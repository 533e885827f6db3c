/*
 * Converts a tree of nodes carrying named local point clouds to a flat tensor list and back.
 * Writing walks the tree depth first, stores each node's parent position in the leading tensor,
 * and concatenates the clouds of one name across nodes, with a count array recording how many
 * points each node contributed. Reading rebuilds the nodes from the parent positions, then cuts
 * each concatenated cloud into runs of rows by those counts. Both directions rely on one node
 * order: position k means the same node in the parent array, in each count array and in the node
 * list.
 */
#include "VeltraneAux/TensorDMpointtree.h"
#include "detail/ElementTypes.h"

#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneUtil/Exceptions.h"

#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <typeinfo>

using namespace Veltrane;
using namespace Veltrane::Aux;
using namespace Veltrane::Aux::TensorDM;

namespace {

    using node_t = PointCloud::Tree::Points::node_t;

    using detail::element_types;
    using detail::TypeList;

    /// A zero-filled tensor of the element type named by dtype, to be filled before
    /// publication.
    template <typename T, typename... Rest>
    std::shared_ptr<SimpleTensor> blank_tensor(TypeList<T, Rest...>, const std::string& dtype,
                                               const ITensor::shape_t& shape,
                                               const Configuration& md) {
        // The run-time dtype string is matched against one element type per call; a mismatch
        // recurses with that type removed, so the first match fixes T for the tensor.
        if (dtype == Veltrane::dtype<T>()) {
            return std::make_shared<SimpleTensor>(shape, static_cast<const T*>(nullptr), md);
        }
        // The recursion has to stop at compile time, since no overload here accepts an empty
        // TypeList; a mismatch on the last type raises instead.
        if constexpr (sizeof...(Rest) > 0) {
            return blank_tensor(TypeList<Rest...>{}, dtype, shape, md);
        }
        else {
            raise<ValueError>("unsupported point cloud array type: \"%s\"", dtype);
        }
    }

    /// The local point clouds of one name across the tree, gathered for concatenation.
    struct NamedParts {
        explicit NamedParts(size_t nnodes) : counts(nnodes, 0) {}
        std::vector<int32_t> counts; // points per node position
        size_t total{0};
        size_t nparts{0};                // clouds with arrays, in node order
        std::vector<std::string> anames; // array names of the first of them
        // Flat, one run of arrays per cloud: with arrays x and y, the x of the third cloud sits at
        // 2 * 2 + 0 = 4. Each run follows the order of anames, whatever order the cloud's own keys
        // have.
        std::vector<std::shared_ptr<const PointCloud::Array>> arrays; // nparts x anames.size()

        /// Add a cloud with arrays; ValueError unless it could be appended to the first.
        void add(const std::string& name, const PointCloud::Dataset& ds) {
            if (!nparts) anames = ds.keys();
            // Equal sizes, together with finding every name of the first cloud below, mean that
            // both clouds have the same set of names.
            if (ds.size() != anames.size()) {
                raise<ValueError>("local point clouds \"%s\" differ in their arrays", name);
            }
            for (size_t i = 0; i < anames.size(); ++i) {
                auto have = ds.get(anames[i]);
                if (!have) {
                    raise<ValueError>("local point clouds \"%s\" differ in their arrays: one "
                                      "lacks \"%s\"",
                                      name, anames[i]);
                }
                // arrays[i] belongs to the first cloud, whose arrays were pushed first. While that
                // cloud itself is being added nparts is still 0, so it is not compared; nparts
                // must therefore be raised only after the loop.
                if (nparts) check_like(name, anames[i], *arrays[i], *have);
                arrays.push_back(std::move(have));
            }
            ++nparts;
            total += ds.size_major();
        }

        static void check_like(const std::string& name, const std::string& aname,
                               const PointCloud::Array& want, const PointCloud::Array& have) {
            if (have.dtype() != want.dtype() || have.element_size() != want.element_size()) {
                raise<ValueError>("local point clouds \"%s\": array \"%s\" of type \"%s\" "
                                  "cannot follow one of type \"%s\"",
                                  name, aname, have.dtype(), want.dtype());
            }
            const auto& ws = want.shape();
            const auto& hs = have.shape();
            // Rows are joined along the first extent, so only the later ones must agree: shapes
            // (5, 3) and (2, 3) pass, (5, 3) and (2, 4) raise.
            if (hs.size() != ws.size() || !std::equal(ws.begin() + 1, ws.end(), hs.begin() + 1)) {
                raise<ValueError>("local point clouds \"%s\": array \"%s\" has other minor "
                                  "extents",
                                  name, aname);
            }
        }
    };

    /// The pcdataset and pcarray tensors of the concatenated clouds of one name.
    void write_named(const std::string& name, const NamedParts& np, const std::string& dspath,
                     ITensor::vector& out) {
        Configuration md = Json::objectValue;
        md["datapath"] = dspath;
        md["datatype"] = "pcdataset";
        Configuration arrays = Json::objectValue;
        const size_t at = out.size();
        // Reserves the dataset's place ahead of its arrays; its metadata needs their paths, which
        // are complete only after the loop.
        out.push_back(nullptr);
        if (np.nparts) {
            const std::string apath = dspath + "/arrays";
            const size_t narrays = np.anames.size();
            for (size_t ai = 0; ai < narrays; ++ai) {
                const std::string& aname = np.anames[ai];
                const PointCloud::Array* tmpl = np.arrays[ai].get();
                const auto extents = tmpl->shape();
                ITensor::shape_t shape(extents.begin(), extents.end());
                if (shape.empty()) {
                    raise<ValueError>("local point cloud \"%s\": array \"%s\" has no major extent",
                                      name, aname);
                }
                // Bytes in one row: 8-byte elements of shape (5, 3) give 8 * 3 = 24. The first
                // extent is left out because it may differ between parts.
                size_t row = tmpl->element_size();
                for (size_t i = 1; i < shape.size(); ++i) {
                    // Dividing detects a product beyond size_t before it is formed. A zero extent
                    // skips the test, which would otherwise divide by zero, and makes row 0.
                    if (shape[i] && row > std::numeric_limits<size_t>::max() / shape[i]) {
                        raise<ValueError>("local point cloud \"%s\": array \"%s\" is too large",
                                          name, aname);
                    }
                    row *= shape[i];
                }
                shape[0] = np.total;
                const std::string path = join_datapath(apath, aname);
                // Metadata comes from the first cloud's array; that of later parts is not merged.
                // Working on a copy lets datapath and datatype be set without touching the source
                // array.
                Configuration amd = tmpl->metadata().isObject() ? tmpl->metadata()
                                                                : Configuration(Json::objectValue);
                amd["datapath"] = path;
                amd["datatype"] = "pcarray";
                auto ten = blank_tensor(element_types{}, tmpl->dtype(), shape, amd);
                std::byte* dst = ten->store().data();
                // Parts are laid end to end in node order, the order in which attach_points later
                // cuts them apart.
                for (size_t part = 0; part < np.nparts; ++part) {
                    const PointCloud::Array* arr = np.arrays[part * narrays + ai].get();
                    const size_t nbytes = arr->size_major() * row;
                    // memcpy must not be given a null pointer even for zero bytes, so parts
                    // without bytes are skipped.
                    if (nbytes) std::memcpy(dst, arr->bytes(), nbytes);
                    dst += nbytes;
                }
                arrays[aname] = path;
                out.push_back(std::move(ten));
            }
        }
        md["arrays"] = arrays;
        // A name whose clouds had no arrays still gets its dataset tensor, with an empty arrays
        // object, so the path listed for it resolves.
        out[at] = std::make_shared<SimpleTensor>(md);
    }

    /// A metadata string that may be absent: empty then.
    std::string optional_path(const Configuration& md, const char* key,
                              const std::string& datapath) {
        const Configuration& val = md[key];
        if (val.isNull()) return "";
        if (!val.isString()) {
            raise<ValueError>("pctree at datapath \"%s\": \"%s\" is not a datapath string",
                              datapath, key);
        }
        return val.asString();
    }

    // share is handed on to as_dataset: the as_pcnamedset readers pass false, while as_pctree
    // passes true because attach_points copies the rows itself.
    PointCloud::named_pointclouds_t read_namedset(const TensorIndex& ti,
                                                  const std::string& datapath, bool share) {
        PointCloud::named_pointclouds_t ret;
        auto top = ti.at(datapath, "pcnamedset");
        Configuration holder;
        const Configuration& items = TensorDM::metadata_of(*top, holder)["items"];
        if (items.isNull()) return ret;
        if (!items.isObject()) {
            raise<ValueError>("malformed \"items\" of pcnamedset at datapath \"%s\"", datapath);
        }
        for (const auto& name : items.getMemberNames()) {
            const Configuration& path = items[name];
            if (!path.isString()) {
                raise<ValueError>("malformed datapath of item \"%s\" in pcnamedset at datapath "
                                  "\"%s\"",
                                  name, datapath);
            }
            ret.emplace(name, TensorDM::as_dataset(ti, path.asString(), share));
        }
        return ret;
    }

    /// Element k of a 4-byte array, read without assuming alignment.
    int32_t count_at(const PointCloud::Array& arr, size_t k) {
        // The caller has to ensure 4-byte elements and k below the element count; attach_points
        // checks both first.
        int32_t val;
        std::memcpy(&val, arr.bytes() + 4 * k, 4);
        return val;
    }

    /// The nodes of the tree of top's parent array, made under root, in node order (none for
    /// an empty array: the root alone).
    std::vector<node_t*> build_nodes(const ITensor& top, const std::string& datapath,
                                     node_t& root) {
        if (top.element_type() != typeid(int32_t) || top.element_size() != 4) {
            raise<ValueError>("pctree at datapath \"%s\" has elements of type \"%s\", not \"i4\"",
                              datapath, top.dtype());
        }
        const size_t nnodes = top.size() / 4;
        if (nnodes && !top.data()) {
            raise<ValueError>("pctree at datapath \"%s\" has no bytes", datapath);
        }
        auto parent_of = [&](size_t k) {
            int32_t val;
            std::memcpy(&val, top.data() + 4 * k, 4);
            return val;
        };
        if (nnodes && parent_of(0) != 0) {
            raise<ValueError>("pctree at datapath \"%s\": the root's parent position is %d, not 0",
                              datapath, parent_of(0));
        }
        std::vector<node_t*> nodes(nnodes, nullptr);
        if (nnodes) nodes[0] = &root;
        for (size_t k = 1; k < nnodes; ++k) {
            const int32_t par = parent_of(k);
            // A parent must come earlier, so nodes[par] is already built and no cycle can form.
            // The sign is tested first, since a negative value cast to size_t would be huge.
            // Parents 0, 0, 1, 0 give the root children at positions 1 and 3 and put node 2 under
            // node 1.
            if (par < 0 || size_t(par) >= k) {
                raise<ValueError>("pctree at datapath \"%s\": node %d has parent position %d, "
                                  "which is not below its own",
                                  datapath, k, par);
            }
            // The parent takes ownership of the new node; the list keeps only raw pointers, which
            // are valid while the tree under root lives.
            nodes[k] = nodes[par]->insert(std::make_unique<node_t>());
        }
        return nodes;
    }

    /// An owned copy of a dataset's arrays, without metadata.
    PointCloud::Dataset bare_copy(const std::string& name, const PointCloud::Dataset& ds) {
        PointCloud::Dataset ret;
        for (const auto& aname : ds.keys()) {
            auto arr = ds.get(aname);
            if (!arr->rank()) {
                raise<ValueError>("point cloud \"%s\": array \"%s\" has no major extent", name,
                                  aname);
            }
            ret.add(aname, PointCloud::Array(arr->bytes(), arr->dtype(), arr->element_size(),
                                             arr->shape(), false));
        }
        return ret;
    }

    /// Give each node its rows of the named cloud, as the map's counts say.
    void attach_points(const std::string& name, const PointCloud::Dataset& ds,
                       const PointCloud::Dataset& maps, const std::string& mpath,
                       const std::vector<node_t*>& nodes) {
        auto counts = maps.get(name);
        if (!counts) {
            raise<ValueError>("local point-cloud map \"%s\" has no array for point cloud \"%s\"",
                              mpath, name);
        }
        if (counts->element_size() != 4) {
            raise<ValueError>("element size mismatch %d != %d", 4, counts->element_size());
        }
        const size_t nnodes = nodes.size();
        if (counts->num_elements() < nnodes) {
            raise<ValueError>("local point-cloud map \"%s\" of \"%s\" has %d counts for %d "
                              "nodes",
                              mpath, name, counts->num_elements(), nnodes);
        }
        const size_t npoints = ds.size_major();
        const PointCloud::Dataset::Rows rows(bare_copy(name, ds));
        size_t offset = 0;
        for (size_t k = 0; k < nnodes; ++k) {
            const int32_t cnt = count_at(*counts, k);
            // A zero count adds no entry, so a node whose cloud of this name was empty comes back
            // without that name.
            if (cnt == 0) continue;
            // offset never exceeds npoints, so the subtraction cannot wrap. With 10 points and
            // counts 4, 0, 6, node 0 gets rows 0 to 3, node 1 nothing and node 2 rows 4 to 9; a
            // last count of 7 would raise, as only 6 rows remain.
            if (cnt < 0 || size_t(cnt) > npoints - offset) {
                raise<ValueError>("local point-cloud map \"%s\" of \"%s\": count %d of node %d "
                                  "runs past the %d points of the point cloud",
                                  mpath, name, cnt, k, npoints);
            }
            nodes[k]->value().local_pcs()[name] = rows.rows(offset, size_t(cnt));
            offset += size_t(cnt);
        }
    }

} // namespace

namespace Veltrane::Aux::TensorDM {

    PointCloud::named_pointclouds_t as_pcnamedset(const TensorIndex& ti,
                                                  const std::string& datapath) {
        return read_namedset(ti, datapath, false);
    }

    PointCloud::named_pointclouds_t as_pcnamedset(const ITensor::vector& tens,
                                                  const std::string& datapath) {
        TensorIndex ti(tens);
        return read_namedset(ti, datapath, false);
    }

    ITensor::vector as_tensors(const node_t& root, const std::string& datapath) {
        // Node order and parent positions; the stack holds the ancestors of the next node.
        std::vector<const node_t*> nodes;
        // The stack search below needs a parent to be visited before its descendants, and a whole
        // subtree before the next sibling.
        for (const auto& node : root.depth())
            nodes.push_back(&node);
        const size_t nnodes = nodes.size();
        if (nnodes > size_t(std::numeric_limits<int32_t>::max())) {
            raise<ValueError>("point-cloud tree of %d nodes is too large", nnodes);
        }
        std::vector<int32_t> parents(nnodes, 0);
        std::vector<int32_t> stack{0};
        std::map<std::string, NamedParts> named;
        for (size_t k = 0; k < nnodes; ++k) {
            const node_t* node = nodes[k];
            if (k) {
                // Pops finished branches until the parent is on top. For a root with children A
                // and B, where A has a child C, the order is root, A, C, B; at B the stack 0, 1, 2
                // loses 2 and 1, giving parents 0, 0, 1, 0. The root is skipped and keeps parent
                // 0, which build_nodes demands.
                while (nodes[stack.back()] != node->parent())
                    stack.pop_back();
                parents[k] = stack.back();
                stack.push_back(int32_t(k));
            }
            for (const auto& [name, ds] : node->value().local_pcs()) {
                auto it = named.find(name);
                // The entry is made before the test for empty clouds, so a name whose clouds are
                // all without arrays is still written, with zero counts.
                if (it == named.end()) it = named.emplace(name, NamedParts(nnodes)).first;
                NamedParts& np = it->second;
                if (ds.empty()) continue; // no arrays: contributes nothing
                // Each node's count is stored as int32_t; the total over all nodes is kept in
                // size_t and may be larger.
                if (ds.size_major() > size_t(std::numeric_limits<int32_t>::max())) {
                    raise<ValueError>("local point cloud \"%s\" of %d points is too large", name,
                                      ds.size_major());
                }
                np.add(name, ds);
                np.counts[k] = int32_t(ds.size_major());
            }
        }

        Configuration md = Json::objectValue;
        md["pointclouds"] = "";
        md["lpcmaps"] = "";
        ITensor::vector ret;
        // Slot for the tree's own tensor, whose metadata is complete only at the end.
        ret.push_back(nullptr);
        if (!named.empty()) {
            const std::string pcpath = datapath + "/pointclouds";
            const std::string store = pcpath + "/namedpcs";
            Configuration items = Json::objectValue;
            const size_t at = ret.size();
            ret.push_back(nullptr);
            for (const auto& [name, np] : named) {
                const std::string path = store + "/" + name;
                items[name] = path;
                write_named(name, np, path, ret);
            }
            Configuration nsmd = Json::objectValue;
            nsmd["items"] = items;
            ret[at] = make_metadata_tensor("pcnamedset", pcpath, nsmd);
            md["pointclouds"] = pcpath;

            PointCloud::Dataset maps;
            // Each name gets one array of nnodes counts, stored under the cloud's name, which is
            // how attach_points finds it.
            for (const auto& [name, np] : named)
                maps.add(name, PointCloud::Array(np.counts));
            const std::string mpath = datapath + "/lpcmaps";
            for (auto& ten : as_tensors(maps, mpath))
                ret.push_back(std::move(ten));
            md["lpcmaps"] = mpath;
        }
        md["datapath"] = datapath;
        md["datatype"] = "pctree";
        ret[0] = std::make_shared<SimpleTensor>(ITensor::shape_t{nnodes}, parents.data(), md);
        return ret;
    }

    std::unique_ptr<node_t> as_pctree(const TensorIndex& ti, const std::string& datapath) {
        auto top = ti.at(datapath, "pctree");
        auto root = std::make_unique<node_t>();
        // Nodes are built before any cloud is read, so a tree without point clouds can return
        // early with its structure complete.
        const std::vector<node_t*> nodes = build_nodes(*top, datapath, *root);
        Configuration holder;
        const Configuration& md = metadata_of(*top, holder);
        const std::string pcpath = optional_path(md, "pointclouds", datapath);
        if (pcpath.empty()) return root;
        const std::string mpath = optional_path(md, "lpcmaps", datapath);
        if (mpath.empty()) {
            raise<ValueError>("pctree at datapath \"%s\" has point clouds but no \"lpcmaps\"",
                              datapath);
        }
        // The concatenated clouds are viewed in the tensors and copied once per name; the
        // nodes' clouds view their rows of the copy.
        const auto named = read_namedset(ti, pcpath, true);
        const auto maps = as_dataset(ti, mpath, true);
        // A cloud without a count array raises in attach_points; a count array without a cloud is
        // not looked at.
        for (const auto& [name, ds] : named)
            attach_points(name, ds, maps, mpath, nodes);
        return root;
    }

    std::unique_ptr<node_t> as_pctree(const ITensor::vector& tens, const std::string& datapath) {
        // The index is needed only during the call, since the tree's clouds hold copied rows.
        TensorIndex ti(tens);
        return as_pctree(ti, datapath);
    }

} // namespace Veltrane::Aux::TensorDM
