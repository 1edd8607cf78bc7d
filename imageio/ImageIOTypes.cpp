/*
 * Gives status codes their log names and lets save settings serve as keys in hashed containers,
 * with equality and hash built over the same five fields.
 */
#include "imageio/ImageIOTypes.h"

#include <boost/container_hash/hash.hpp>

namespace quillo {

std::string_view imageIOStatusName(ImageIOStatus status)
{
    // There is no default case, so compilers can warn about an unhandled enumerator; a value
    // outside the enum reaches "unknown".
    switch (status) {
    case ImageIOStatus::ok:
        return "ok";
    case ImageIOStatus::unsupportedFormat:
        return "unsupportedFormat";
    case ImageIOStatus::formatError:
        return "formatError";
    case ImageIOStatus::ioError:
        return "ioError";
    case ImageIOStatus::error:
        return "error";
    }
    return "unknown";
}

bool ImageSaveSettings::operator==(const ImageSaveSettings& other) const
{
    return quality == other.quality && compressionRate == other.compressionRate && flags == other.flags
           && subSampling == other.subSampling && colorProfile.get() == other.colorProfile.get();
}

// A field added to operator== belongs here too. The profile is hashed by address, so hashes mean
// nothing outside this process.
std::size_t hashValue(const ImageSaveSettings& settings)
{
    std::size_t seed = 0;
    boost::hash_combine(seed, settings.quality);
    boost::hash_combine(seed, settings.compressionRate);
    boost::hash_combine(seed, settings.flags.toBitfield<std::uint32_t>());
    boost::hash_combine(seed, static_cast<std::uint32_t>(settings.subSampling));
    boost::hash_combine(seed, static_cast<const void*>(settings.colorProfile.get()));
    return seed;
}

} // namespace quillo
