// The noise round trip: frames of noise waveforms drawn from a spectrum, carried through
// FrameTensor and TensorFrame in the chosen layout, and the spectrum estimated back from the
// restored frames. The noise sink logs the largest and median deviation of the estimate.
//
// Variables (-V name=value): channels, ticks, count (frames), mode (unified, tagged or
// sparse), spectrum (a waveform map file, "" for the built-in shape), generator (N or U),
// seed, threads (for drawing a frame and estimating from it; "0", the default, takes those of
// the run, --threads), output (a waveform map file for the estimate).
// Writes: output, when it is not "".
local v = import 'veltrane.libsonnet';

function(channels='2560', ticks='6000', count='1', mode='unified', spectrum='',
         generator='N', seed='12345', threads='0', output='')
  local dft = v.component('FftwDFT');
  local noise = v.component('NoiseFrameSource', 'noise', {
    channels: v.int(channels),
    ticks: v.int(ticks),
    count: v.int(count),
    spectrum: spectrum,
    generator: generator,
    seed: v.int(seed),
    threads: v.int(threads),
    tag: 'noise',
    frame_tag: 'generated',
  });
  local to_tensors = v.component('FrameTensor', 'noise', { mode: mode });
  local to_frame = v.component('TensorFrame', 'noise');
  local estimate = v.component('NoiseSpectrumSink', 'noise', {
    spectrum: spectrum,
    output: output,
    tag: 'noise',
    threads: v.int(threads),
  });
  v.job(['VeltraneAux', 'VeltraneJobs'],
        [dft, noise, to_tensors, to_frame, estimate],
        v.chain([noise, to_tensors, to_frame, estimate]))
