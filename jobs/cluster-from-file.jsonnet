// Clusters re-read from a tensor file (as cluster.jsonnet writes it) and written as cluster
// JSON: TensorFileSource -> TensorCluster -> ClusterJsonSink, on the stand-in geometry
// whose anode the clusters' blobs refer to.
//
// Variables: input (a tensor file of clusters; several with --ext-code
// input='["a.zip", "b.zip"]'), detector (of the detector table), anode (the ident of its
// anode plane), json (the cluster JSON file name, "%d" for the cluster ident).
// Writes: one JSON file per cluster read.
local v = import 'veltrane.libsonnet';

function(input='clusters.zip', detector='toy-small', anode='10', json='reread-%d.json')
  local inputs = if std.isArray(input) then input else [input];
  local source = v.component('TensorFileSource', 'in', { inputs: inputs });
  local to_cluster = v.component('TensorCluster', 'in', { anodes: [v.anode_tn(anode)] });
  local to_json = v.component('ClusterJsonSink', 'in', { outname: json });
  v.job(['VeltraneAux', 'VeltraneJobs', 'VeltraneIO', 'VeltraneSigProc'],
        v.geometry(detector, anode) + [source, to_cluster, to_json],
        v.chain([source, to_cluster, to_json]))
