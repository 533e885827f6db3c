// Frames through the tagged tensor-set layout, its tensors unpacked by tag and type, packed
// again and fanned in with the frame that the layout gives back:
//
//   NoiseFrameSource -> TaggedFrameTensorSet
//   TaggedFrameTensorSet -> TensorSetUnpacker (waveform, channels) => TensorPacker -> port 0
//   TaggedFrameTensorSet -> TaggedTensorSetFrame -> FrameRenumber -> FrameTensor -> port 1
//   TensorSetFanin (ports 0, 1) -> TensorFileSink
//
// The tagged layout keeps no frame ident (its frames come back as 0), so FrameRenumber gives
// them back their source's numbers; the packer's sets have ident 0, so the fan-in takes
// the ident of its port 1, the frame's set, and puts that set's tensors first.
//
// Variables: channels, ticks, count (frames), seed, tag (the trace tag of the noise traces,
// which the tagged layout writes), mode (layout of the restored frame: unified, tagged or
// sparse), output (the tensor file).
// Writes: output, one tensor set per frame (set ident = frame ident): the restored frame
// at frames/<ident>, then the tag's "waveform" (channels x ticks, column-major) and
// "channels" tensors of the tagged layout.
local v = import 'veltrane.libsonnet';

function(channels='256', ticks='1000', count='2', seed='12345', tag='noise', mode='unified',
         output='packed-frames.zip')
  local noise = v.component('NoiseFrameSource', 'noise', {
    channels: v.int(channels),
    ticks: v.int(ticks),
    count: v.int(count),
    seed: v.int(seed),
    tag: tag,
  });
  local tagged = { tensors: [{ tag: tag }] };
  local to_tagged = v.component('TaggedFrameTensorSet', 'noise', tagged);
  local unpack = v.component('TensorSetUnpacker', 'noise', {
    tags: [tag, tag],
    types: ['waveform', 'channels'],
  });
  local pack = v.component('TensorPacker', 'noise', { multiplicity: 2 });
  local from_tagged = v.component('TaggedTensorSetFrame', 'noise', tagged);
  local renumber = v.component('FrameRenumber', 'noise');
  local to_tensors = v.component('FrameTensor', 'noise', { mode: mode });
  local fanin = v.component('TensorSetFanin', 'noise', {
    multiplicity: 2,
    ident_port: 1,
    tensor_order: [1, 0],
  });
  local sink = v.component('TensorFileSink', 'out', { outname: output });
  v.job(['VeltraneAux', 'VeltraneJobs', 'VeltraneIO'],
        [v.component('FftwDFT'), noise, to_tagged, unpack, pack, from_tagged, renumber,
         to_tensors, fanin, sink],
        v.chain([noise, to_tagged, unpack]) +
        [v.edge(unpack, pack, tport=port, hport=port) for port in [0, 1]] +
        v.chain([to_tagged, from_tagged, renumber, to_tensors]) +
        [v.edge(pack, fanin, hport=0), v.edge(to_tensors, fanin, hport=1)] +
        v.chain([fanin, sink]))
