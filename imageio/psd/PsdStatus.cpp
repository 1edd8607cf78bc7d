/*
 * Maps each reader status to a text equal to its enumerator's name. The views refer to string
 * literals, so they stay valid for the whole run and nobody has to free them.
 */
#include "imageio/psd/PsdStatus.h"

namespace quillo {

std::string_view psdStatusName(PsdStatus status)
{
    // Without a default label, compilers that check switches over enums can warn when a new status
    // has no case here.
    switch (status) {
    case PsdStatus::done: return "done";
    case PsdStatus::fread_error: return "fread_error";
    case PsdStatus::blend_empty_rect: return "blend_empty_rect";
    case PsdStatus::file_signature_error: return "file_signature_error";
    case PsdStatus::file_version_error: return "file_version_error";
    case PsdStatus::file_header_error: return "file_header_error";
    case PsdStatus::unsupported_color_mode: return "unsupported_color_mode";
    case PsdStatus::unsupported_depth: return "unsupported_depth";
    case PsdStatus::channel_count_error: return "channel_count_error";
    case PsdStatus::resource_error: return "resource_error";
    case PsdStatus::layer_error: return "layer_error";
    case PsdStatus::unsupported_compression: return "unsupported_compression";
    case PsdStatus::rle_decode_error: return "rle_decode_error";
    case PsdStatus::zip_decode_error: return "zip_decode_error";
    case PsdStatus::invalid_image_dimension: return "invalid_image_dimension";
    case PsdStatus::image_too_large: return "image_too_large";
    }
    // Reached by a value that matches no enumerator, such as -1 cast to PsdStatus.
    return "unknown_error";
}

} // namespace quillo
