#pragma once
// Outcome of reading a Photoshop document. Every failure of the reader is one
// of these values; names follow the usual "psd_status_" list without its prefix.
#include <cstdint>
#include <string_view>

namespace quillo {

enum class PsdStatus : std::int32_t {
    done = 0,
    fread_error = -5,
    blend_empty_rect = -100,
    file_signature_error = -200,
    file_version_error = -201,
    file_header_error = -202,
    unsupported_color_mode = -203,
    unsupported_depth = -204,
    channel_count_error = -205,
    resource_error = -300,
    layer_error = -400,
    unsupported_compression = -500,
    rle_decode_error = -501,
    zip_decode_error = -502,
    invalid_image_dimension = -532,
    image_too_large = -533,
};

std::string_view psdStatusName(PsdStatus status);

} // namespace quillo
