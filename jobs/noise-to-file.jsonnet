// Noise frames written to a tensor file: NoiseFrameSource -> FrameTensor -> TensorFileSink.
//
// Variables: channels, ticks, count, mode (unified, tagged or sparse), seed, output (the
// tensor file), compress ("true" to deflate its members).
// Writes: output, one tensor set per frame (set idents 0, 1, ...).
local v = import 'veltrane.libsonnet';

function(channels='256', ticks='1000', count='2', mode='unified', seed='12345',
         output='noise-frames.zip', compress='false')
  local noise = v.component('NoiseFrameSource', 'noise', {
    channels: v.int(channels),
    ticks: v.int(ticks),
    count: v.int(count),
    seed: v.int(seed),
    tag: 'noise',
  });
  local to_tensors = v.component('FrameTensor', 'save', { mode: mode });
  local sink = v.component('TensorFileSink', 'save', {
    outname: output,
    compress: compress == 'true',
  });
  v.job(['VeltraneAux', 'VeltraneJobs', 'VeltraneIO'],
        [v.component('FftwDFT'), noise, to_tensors, sink],
        v.chain([noise, to_tensors, sink]))
