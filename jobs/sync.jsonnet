// Two frame streams synchronised and merged into one: two noise sources, their frames
// numbered apart by FrameRenumber (stream 0 gets the even idents, stream 1 the odd ones),
// merged by FrameSync in ident order and written through FrameTensor to a tensor file.
//
//   NoiseFrameSource:s0 -> FrameRenumber:s0 (0, 2, 4, ...) -> FrameSync port 0
//   NoiseFrameSource:s1 -> FrameRenumber:s1 (1, 3, 5, ...) -> FrameSync port 1
//   FrameSync -> FrameTensor -> TensorFileSink
//
// Variables: channels, ticks, count (frames of each stream), seed0 and seed1 (of each
// stream's frame 0; frame i of a stream takes its seed + i), mode (unified, tagged or
// sparse), output (the tensor file).
// Writes: output, 2 x count tensor sets in ident order: set 2i is frame i of stream 0 (as
// noise-to-file.jsonnet draws it with seed0), set 2i+1 frame i of stream 1.
local v = import 'veltrane.libsonnet';

function(channels='256', ticks='1000', count='2', seed0='12345', seed1='54321',
         mode='tagged', output='synced-frames.zip')
  local stream(port, seed) = {
    source: v.component('NoiseFrameSource', 's' + port, {
      channels: v.int(channels),
      ticks: v.int(ticks),
      count: v.int(count),
      seed: v.int(seed),
      tag: 'noise',
    }),
    renumber: v.component('FrameRenumber', 's' + port, { first: port, step: 2 }),
  };
  local streams = [stream(0, seed0), stream(1, seed1)];
  local sync = v.component('FrameSync');
  local to_tensors = v.component('FrameTensor', 'out', { mode: mode });
  local sink = v.component('TensorFileSink', 'out', { outname: output });
  v.job(['VeltraneAux', 'VeltraneJobs', 'VeltraneIO'],
        [v.component('FftwDFT')] + std.flattenArrays([[s.source, s.renumber] for s in streams]) +
        [to_tensors, sink],
        std.flattenArrays([v.chain([s.source, s.renumber]) for s in streams]) +
        [v.edge(streams[port].renumber, sync, hport=port) for port in [0, 1]] +
        v.chain([sync, to_tensors, sink]))
