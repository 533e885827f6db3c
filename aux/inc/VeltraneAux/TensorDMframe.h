#pragma once

#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneIface/ChannelMasks.h"
#include "VeltraneIface/IFrame.h"

#include <functional>
#include <string>

namespace Veltrane::Aux::TensorDM {

    /// Frame tensor layouts: one array per trace, one dense array per trace tag, or one
    /// dense array for the whole frame. Unscoped, so that users may name the values plainly;
    /// the underlying type is int, so any int converts to a (possibly unnamed) mode.
    enum FrameTensorMode : int { sparse = 0, tagged = 1, unified = 2 };

    /// The name of a layout ("sparse", "tagged", "unified"); any other value is "sparse".
    const char* frame_tensor_mode_name(FrameTensorMode mode);
    /// The layout of a name; any other name is sparse.
    FrameTensorMode frame_tensor_mode(const std::string& name);

    /// A sample transform applied to every sample; an empty function is the identity.
    using sample_transform_t = std::function<float(float)>;

    /// y = (x + baseline) * scale + offset, computed in double, or with inverse its inverse
    /// x = (y - offset) / scale - baseline; empty when it leaves every sample unchanged.
    /// ValueError for a parameter that is not finite or, with inverse, a zero scale.
    sample_transform_t linear_transform(double baseline, double scale, double offset,
                                        bool inverse = false);

    /// A frame as tensors, in this order: the metadata-only "frame" tensor at datapath
    /// (keys "ident", "time", "tick", "tags", "masks", "traces", "tracedata"), the "trace"
    /// tensors at datapath + "/traces" (unified), joined with the tag (tagged) or with the
    /// trace position (sparse), then the tracedata "pcdataset"s at datapath + "/tracedata"
    /// joined with "_" (channels, "chid") and with each trace tag ("index", "summary";
    /// tagged mode also "chid"). Samples are f4, or i2 truncated toward zero (saturating)
    /// when truncate is set. Each tag's dataset carries its "tag", the empty tag included;
    /// the tagless "_" has none. ValueError for a null frame, a trace tag holding an index
    /// outside the traces, or two tensors that would share a datapath (such as a tag "_"
    /// beside the tagless dataset, or "a" beside "/a"), which readers could not tell apart.
    ITensor::vector as_tensors(IFrame::pointer frame, const std::string& datapath,
                               FrameTensorMode mode = FrameTensorMode::tagged,
                               bool truncate = false, sample_transform_t transform = nullptr);

    /// Dense trace tensors may pad their traces' samples with zeros up to this many elements
    /// in all, or beyond it up to max_dense_padding times the samples they hold.
    constexpr size_t max_dense_padded_samples = size_t(1) << 24;
    constexpr size_t max_dense_padding = 16;

    /// A dense "trace" tensor of shape (traces, ticks), row-major, row i for trace i, column
    /// j for tick "tbin" + j; ticks a trace does not cover are 0 before the transform, and
    /// traces sharing a channel are summed into the row of the last of them. An empty list
    /// gives shape (0, 0) and "tbin" 0. ValueError for a null trace, a trace ending beyond
    /// the int range of ticks, or a tensor padded beyond the limits above.
    ITensor::pointer as_trace_tensor(const ITrace::vector& traces, const std::string& dpath,
                                     bool truncate = false, sample_transform_t transform = nullptr);

    /// A sparse "trace" tensor: the trace's samples as a one-dimensional array, "tbin" the
    /// trace's tbin. ValueError for a trace ending beyond the int range of ticks.
    ITensor::pointer as_trace_tensor(ITrace::pointer trace, const std::string& dpath,
                                     bool truncate = false, sample_transform_t transform = nullptr);

    /// The frame of the "frame" tensor at datapath (the first "frame" tensor when empty),
    /// with its traces, channels, tags and masks ("cmm" when present, else "masks").
    /// ValueError on malformed tensors, naming the datapath or key and the value: metadata
    /// of another JSON type, a datapath listed twice, a "tbin" with which a trace would end
    /// beyond the int range of ticks, more sample-less rows than the tracedata has entries
    /// (nothing else backs them), tagged indices beyond the traces.
    IFrame::pointer as_frame(const TensorIndex& ti, const std::string& datapath = "",
                             sample_transform_t transform = nullptr);
    IFrame::pointer as_frame(const ITensor::vector& tens, const std::string& datapath = "",
                             sample_transform_t transform = nullptr);

    /// Channel masks as an object of channel number (decimal) to [[first, end], ...].
    Configuration as_config(const Waveform::ChannelMasks& cms);
    /// A channel-mask map as an object of mask name to channel masks.
    Configuration as_config(const Waveform::ChannelMaskMap& cmm);
    /// The channel-mask map of its JSON form; null gives an empty map.
    Waveform::ChannelMaskMap as_cmm(const Configuration& jcmm);

} // namespace Veltrane::Aux::TensorDM
