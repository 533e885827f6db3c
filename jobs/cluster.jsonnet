// The cluster demo: toy clusters (straight tracks imaged slice by slice into blobs, with
// their wires, channels and measures) on an anode of the stand-in geometry, written as
// cluster tensors to a tensor file, carried back through TensorCluster to cluster JSON, and
// sampled into a point-cloud tree of their blobs that ClusterFlashDump reads back:
//
//   ToyClusterSource -> ClusterTensor -> TensorFileSink            (output)
//                                     -> TensorCluster -> ClusterJsonSink   (json)
//                    -> ClusterPointTree (BlobSampler) -> ClusterFlashDump
//
// cluster-from-file.jsonnet reads output back. The flash dump logs each tree at debug level
// (SPDLOG_LEVEL=info,aux/ClusterFlashDump/blobs=debug shows the lines).
//
// Variables: detector (of the detector table), anode (the ident of its anode plane), blobs
// (about how many blobs a cluster has), seed (of cluster 0; cluster i takes seed + i),
// count (clusters), output (the tensor file), json (the cluster JSON file name, "%d" for
// the cluster ident).
// Writes: output, one tensor set per cluster (set ident = cluster ident, datapath
// clusters/<ident>); one JSON file per cluster, cluster 0's the same as
// `veltrane-aux cluster --detector D --blobs B --seed S --json FILE` writes.
local v = import 'veltrane.libsonnet';

function(detector='toy-small', anode='10', blobs='1000', seed='1', count='1',
         output='clusters.zip', json='cluster-%d.json')
  local sampler = v.component('BlobSampler');
  local source = v.component('ToyClusterSource', 'toys', {
    anode: v.anode_tn(anode),
    blobs: v.int(blobs),
    seed: v.int(seed),
    count: v.int(count),
  });
  local to_tensors = v.component('ClusterTensor', 'out');
  local sink = v.component('TensorFileSink', 'out', { outname: output });
  local to_cluster = v.component('TensorCluster', 'back', { anodes: [v.anode_tn(anode)] });
  local to_json = v.component('ClusterJsonSink', 'back', { outname: json });
  local to_tree = v.component('ClusterPointTree', 'blobs', { datapath: 'pointtrees/%d' });
  local flash = v.component('ClusterFlashDump', 'blobs', { datapath: 'pointtrees/%d' });
  v.job(['VeltraneAux', 'VeltraneJobs', 'VeltraneIO', 'VeltraneSigProc'],
        v.geometry(detector, anode) +
        [sampler, source, to_tensors, sink, to_cluster, to_json, to_tree, flash],
        v.chain([source, to_tensors, sink]) +
        v.chain([to_tensors, to_cluster, to_json]) +
        v.chain([source, to_tree, flash]))
