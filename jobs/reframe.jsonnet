// Frames re-read from tensor files and written again, possibly in another layout:
// TensorFileSource -> TensorFrame -> FrameTensor -> TensorFileSink.
//
// Variables: input (a tensor file; several with --ext-code input='["a.zip", "b.zip"]'),
// mode (layout of the output: unified, tagged or sparse), output (the tensor file).
// Writes: output, one tensor set per frame read, in the order of the input files.
local v = import 'veltrane.libsonnet';

function(input='noise-frames.zip', mode='unified', output='reframed.zip')
  local inputs = if std.isArray(input) then input else [input];
  local source = v.component('TensorFileSource', 'in', { inputs: inputs });
  local to_frame = v.component('TensorFrame', 'in');
  local to_tensors = v.component('FrameTensor', 'out', { mode: mode });
  local sink = v.component('TensorFileSink', 'out', { outname: output });
  v.job(['VeltraneAux', 'VeltraneIO'],
        [source, to_frame, to_tensors, sink],
        v.chain([source, to_frame, to_tensors, sink]))
