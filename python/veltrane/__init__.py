"""Tensor files of the Veltrane toolkit in Python: numpy arrays by set and tensor
(veltrane.tensorfile.open), frames rebuilt from every frame layout (veltrane.frames) and
clusters as networkx graphs (veltrane.clusters).

    import veltrane
    frame = veltrane.frames("frames.zip")[0]
    frame.samples          # float32 (traces, ticks); frame.channels, frame.tbins, frame.tick
"""

from . import tensorfile
from .frame import Frame, Trace, TraceTag
from .frame import frames
from .cluster import clusters
from .tensorfile import TensorFileError

__all__ = ["tensorfile", "frames", "clusters", "Frame", "Trace", "TraceTag", "TensorFileError"]
