// One wire plane's channels selected from frames re-read from a tensor file:
// TensorFileSource -> TensorFrame -> PlaneSelector -> FrameTensor -> TensorFileSink, on the
// stand-in geometry of a toy detector. The selector keeps the traces of the trace tag `tag`
// whose channels are the plane's and renames the tag by its rules to tag + plane (noise0);
// the frame is tagged "plane" + plane.
//
// Variables: input (a tensor file of frames), detector (of the detector table), anode (the
// ident of its anode plane), plane (0, 1 or 2: u, v, w), tag (the trace tag to select),
// mode (layout of the output: unified, tagged or sparse), output (the tensor file).
// Writes: output, one tensor set per frame read, holding the plane's traces.
// The toy-small anode (10) has channels 10000 to 10045, so make its input with
// noise-to-file.jsonnet -V channels=10046 (or more); toy-large's anode 0 has 0 to 2559.
local v = import 'veltrane.libsonnet';

function(input='noise-frames.zip', detector='toy-small', anode='10', plane='0', tag='noise',
         mode='tagged', output='plane-frames.zip')
  local source = v.component('TensorFileSource', 'in', { inputs: [input] });
  local to_frame = v.component('TensorFrame', 'in');
  local select = v.component('PlaneSelector', 'plane', {
    anode: v.anode_tn(anode),
    plane: v.int(plane),
    tags: [tag],
    tag_rules: [{ trace: { [tag]: tag + plane }, frame: { '.*': 'plane' + plane } }],
  });
  local to_tensors = v.component('FrameTensor', 'out', { mode: mode });
  local sink = v.component('TensorFileSink', 'out', { outname: output });
  v.job(['VeltraneAux', 'VeltraneIO', 'VeltraneSigProc'],
        v.geometry(detector, anode) + [source, to_frame, select, to_tensors, sink],
        v.chain([source, to_frame, select, to_tensors, sink]))
