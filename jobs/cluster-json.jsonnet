// Clusters read from cluster JSON files (as the cluster command's --json and cluster.jsonnet
// write them), carried through cluster tensors and the cluster JSON form and compared with
// what was read, and their blob and cluster shadows computed, as `veltrane-aux cluster
// --load FILE` runs them:
//
//   ClusterJsonSource -> ClusterTensor -> TensorCluster -> ClusterJsonRoundTrip   (json)
//   ClusterJsonSource, TensorCluster, ClusterJsonRoundTrip -> ClusterCompare
//                                                          -> ClusterShadowSink
//
// The comparison and the shadows log each cluster at debug level
// (SPDLOG_LEVEL=info,jobs/ClusterCompare/check=debug,jobs/ClusterShadowSink/check=debug).
//
// Variables: input (a cluster JSON file; several with --ext-code input='["a.json",
// "b.json"]'), detector (of the detector table), anode (the ident of its anode plane),
// json (the cluster JSON file name after the round trips, "%d" for the cluster ident;
// file i of input gives cluster i).
// Writes: one JSON file per cluster read.
local v = import 'veltrane.libsonnet';

function(input='cluster-0.json', detector='toy-small', anode='10', json='again-%d.json')
  local inputs = if std.isArray(input) then input else [input];
  local anodes = [v.anode_tn(anode)];
  local source = v.component('ClusterJsonSource', 'check', { inputs: inputs, anodes: anodes });
  local to_tensors = v.component('ClusterTensor', 'check');
  local to_cluster = v.component('TensorCluster', 'check', { anodes: anodes });
  local round_trip = v.component('ClusterJsonRoundTrip', 'check',
                                 { anodes: anodes, outname: json });
  local compare = v.component('ClusterCompare', 'check', { multiplicity: 3 });
  local shadows = v.component('ClusterShadowSink', 'check', { leaves: ['w', 'c'] });
  v.job(['VeltraneAux', 'VeltraneJobs', 'VeltraneSigProc'],
        v.geometry(detector, anode) +
        [source, to_tensors, to_cluster, round_trip, compare, shadows],
        v.chain([source, to_tensors, to_cluster, round_trip]) +
        [v.edge(source, compare, 0, 0), v.edge(to_cluster, compare, 0, 1),
         v.edge(round_trip, compare, 0, 2)] +
        v.chain([compare, shadows]))
