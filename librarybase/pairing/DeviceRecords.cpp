/*
 * Converts device types and features between enum values, member names and bit masks. The names
 * come from the Boost.Describe descriptions of the enums, so renaming a member changes the text
 * that is written and accepted.
 */
#include "librarybase/pairing/DeviceRecords.h"

#include <stdexcept>

#include <boost/describe/enum_from_string.hpp>
#include <boost/describe/enum_to_string.hpp>

namespace quillo {

// "pc" is the result for a value that matches no described member.
std::string_view deviceTypeName(DeviceType type) { return boost::describe::enum_to_string(type, "pc"); }

DeviceType deviceTypeFromName(std::string_view name)
{
    DeviceType type{};
    // The std::string supplies the terminating zero that a string_view need not have.
    if (!boost::describe::enum_from_string(std::string(name).c_str(), type))
        throw std::runtime_error("Unknown device type: " + std::string(name));
    return type;
}

std::string_view deviceFeatureName(DeviceFeature feature) { return boost::describe::enum_to_string(feature, "sync"); }

DeviceFeature deviceFeatureFromName(std::string_view name)
{
    DeviceFeature feature{};
    if (!boost::describe::enum_from_string(std::string(name).c_str(), feature))
        throw std::runtime_error("Unknown device feature: " + std::string(name));
    return feature;
}

std::vector<std::string> deviceFeatureNames(DeviceFeatures features)
{
    std::vector<std::string> names;
    for (DeviceFeature feature : features.toArray())
        names.emplace_back(deviceFeatureName(feature));
    return names;
}

std::uint64_t deviceFeatureBits(DeviceFeatures features)
{
    std::uint64_t bits = 0;
    for (DeviceFeature feature : features.toArray())
        bits |= std::uint64_t(1) << static_cast<unsigned>(feature);
    return bits;
}

DeviceFeatures deviceFeaturesFromBits(std::uint64_t bits)
{
    DeviceFeatures features;
    // A new feature must be added to this list, or its bit is lost on reading. Bits 6 (binary 110)
    // give browse alone, as no feature listed has value 2.
    for (DeviceFeature feature : {DeviceFeature::sync, DeviceFeature::browse})
        if (bits & (std::uint64_t(1) << static_cast<unsigned>(feature)))
            features.insert(feature);
    return features;
}

} // namespace quillo
