/*
 * Translates a load request into LibRaw parameters in two steps. chooseRawDevelopment() decides
 * from plain values without needing a LibRaw handle, and applyRawDevelopment() writes the decision
 * into one. The second step copies the camera's white balance multipliers, so the file must be
 * open by then.
 */
#include "imageio/raw/RawDevelopment.h"

#include <algorithm>

#include <libraw/libraw_const.h>

namespace quillo {
namespace {

constexpr int xtransMinCrop = 512;

// Widens one axis of the crop to at least 512 pixels where the picture allows.
void widen(int& lo, int& hi, int extent)
{
    // Grows towards the end first, then towards the start. With lo 900, hi 1000 and extent 1200,
    // hi becomes 1200 and lo then 688, which makes 512.
    if (hi - lo < xtransMinCrop)
        hi = std::min(lo + xtransMinCrop, extent);
    if (hi - lo < xtransMinCrop)
        lo = std::max(hi - xtransMinCrop, 0);
}

} // namespace

bool isXTrans(const libraw_iparams_t& iparams) { return iparams.filters == 9; }

RawDevelopment chooseRawDevelopment(const RawDevelopmentRequest& request)
{
    RawDevelopment out;
    const Vector2i sz = request.size;
    const Vector2i target = request.sizeTarget;
    // Both axes must fit: 6000 x 4000 meets a target of 3000 x 2000 but not of 3001 x 2000.
    out.halfScale = !(target == Vector2i{0, 0}) && target.x() <= sz.x() / 2 && target.y() <= sz.y() / 2;
    // X-Trans pictures stay at full size even then and save time through linear interpolation
    // alone.
    out.halfSize = out.halfScale && !request.xtrans;
    out.userQual = out.halfScale ? 0 : (request.xtrans ? 3 : 4);
    if (request.color == RawOutputColor::srgb) {
        out.outputBps = 8;
        out.outputColor = 1;
        // LibRaw takes the inverse of the power and the slope of the linear part near black.
        out.gamma[0] = 1.0 / 2.4;
        out.gamma[1] = 12.92;
    } else {
        out.outputBps = 16;
        out.outputColor = 4;
        out.gamma[0] = 1.0;
        out.gamma[1] = 1.0;
    }

    // Clamped to the picture; a crop that lies outside it ends up empty and counts as none.
    Recti crop{max_v(request.cropRect.mins, Vector2i{0, 0}), min_v(request.cropRect.maxs, sz)};
    if (crop.isEmpty())
        return out;
    if (request.xtrans) {
        widen(crop.mins.x(), crop.maxs.x(), sz.x());
        widen(crop.mins.y(), crop.maxs.y(), sz.y());
    }
    out.crop = crop;
    return out;
}

void applyRawDevelopment(libraw_data_t& data, const RawDevelopment& development)
{
    libraw_output_params_t& p = data.params;
    p.shot_select = 0;
    p.use_camera_wb = 1;
    p.use_camera_matrix = 1;
    p.half_size = development.halfSize ? 1 : 0;
    p.output_bps = development.outputBps;
    p.no_auto_bright = 1;
    p.use_auto_wb = 0;
    p.user_qual = development.userQual;
    // Keeps LibRaw from rotating the pixels; the orientation travels as a metadata field instead.
    p.user_flip = 0;
    p.use_rawspeed = 1;
    // Without camera multipliers LibRaw falls back to daylight.
    p.raw_processing_options |= LIBRAW_PROCESSING_CAMERAWB_FALLBACK_TO_DAYLIGHT;
    p.max_raw_memory_mb = 4096;
    for (int i = 0; i < 4; ++i)
        p.user_mul[i] = data.color.cam_mul[i];
    p.adjust_maximum_thr = 0.0f;
    if (!development.crop.isEmpty()) {
        p.cropbox[0] = static_cast<unsigned>(development.crop.mins.x());
        p.cropbox[1] = static_cast<unsigned>(development.crop.mins.y());
        p.cropbox[2] = static_cast<unsigned>(development.crop.width());
        p.cropbox[3] = static_cast<unsigned>(development.crop.height());
    }
    p.output_color = development.outputColor;
    p.gamm[0] = development.gamma[0];
    p.gamm[1] = development.gamma[1];
}

} // namespace quillo
