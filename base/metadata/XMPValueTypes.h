/*
 * Gives each kind of XMP value a 32-bit number, running from 0 without gaps; the writer switches
 * on it to choose the form of a value.
 */
#pragma once
#include <cstdint>

namespace quillo {

// Kinds of XMP values; the numbers are fixed.
enum class XMPValueTypes : std::int32_t {
    unset = 0,
    unknown = 1,
    boolean = 2,
    dateTime = 3,
    dateTimes = 4,
    integer = 5,
    integers = 6,
    real_ = 7,
    text = 8,
    texts = 9,
    agentName = 10,
    guid = 11,
    languageAlternative = 12,
    locale = 13,
    locales = 14,
    mimeType = 15,
    properName = 16,
    properNames = 17,
    renditionClass = 18,
    resourceEvent = 19,
    resourceEvents = 20,
    resourceRef = 21,
    resourceRefs = 22,
    uri = 23,
    url = 24,
    creatorContactInfo = 25,
    rational = 26,
    gpsCoordinate = 27,
    flash = 28,
    time = 29,
    location = 30,
    locations = 31,
    copyrightOwners = 32,
    imageCreators = 33,
    registryEntries = 34,
    imageSuppliers = 35,
    licensors = 36,
    artworksOrObjects = 37,
};

// One more than the highest number, 37, because counting starts at 0; a kind added at the end has
// to raise it.
inline constexpr int xmpValueKindCount = 38;

} // namespace quillo
