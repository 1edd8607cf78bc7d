/*
 * Defines plain value structs with their own equality and, for the records read field by field, a
 * compile-time tuple that pairs element names with member pointers. Generic code selects a tuple
 * by overload, passing a typed pointer whose value is not read, and walks the entries in order.
 * Each entry keeps its member's type, so the walking code can choose the treatment of a field at
 * compile time. A member left out of its tuple still counts in equality but stays invisible to
 * such code.
 */
#pragma once
// The records that structured XMP values carry. Each record's fields are
// described once, with their XMP element names, by xmpRecordFields(); the
// parser and the writer both work from that description.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/metadata/XMPTime.h"

namespace quillo {

// A language alternative: entries in document order.
struct XMPAltLang {
    // Both strings are compared byte for byte, so "en-US" and "en-us" are different languages
    // here.
    struct Entry {
        std::string lang;
        std::string value;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // Order counts in equality, and nothing in this type prevents two entries with the same
    // language.
    std::vector<Entry> entries;

    // Holds no entry at all, so it differs from XMPAltLang(std::string()), which holds one entry
    // with an empty value.
    XMPAltLang() = default;
    // The single entry {"x-default", text}.
    explicit XMPAltLang(std::string text) { entries.push_back({"x-default", std::move(text)}); }
    // Takes the entries as they are: no "x-default" is added or moved to the front, and duplicates
    // stay.
    explicit XMPAltLang(std::vector<Entry> e) : entries(std::move(e)) {}

    friend bool operator==(const XMPAltLang&, const XMPAltLang&) = default;
};

// One type serves latitude and longitude; the reference tells which of them it is and on which
// side of zero it lies, so the direction needs no signed number.
struct XMPGPSCoord {
    enum class Ref : std::int32_t { north = 0, south = 1, east = 2, west = 3 };
    Ref reference = Ref::north;
    std::int32_t degrees = 0;
    // For example 48 degrees, 30 minutes and 30 seconds is held as degrees 48 and minutes 30 +
    // 30/60 = 30.5.
    double minutes = 0; // seconds folded in

    // "48,30.5N" or "48,30,30N". Throws std::runtime_error or XMPNumberError.
    static XMPGPSCoord fromString(std::string_view text);

    // The origin equals itself whatever the reference; otherwise reference
    // and degrees match and neither minutes value exceeds the other.
    friend bool operator==(const XMPGPSCoord& a, const XMPGPSCoord& b)
    {
        if (a.degrees == 0 && a.minutes == 0.0 && b.degrees == 0 && b.minutes == 0.0)
            return true;
        // There is no tolerance: 30.5 and 30.5001 differ. The two negated comparisons also hold
        // when a value is NaN, so a coordinate with NaN minutes still equals itself, which == on
        // the doubles would not give.
        return a.reference == b.reference && a.degrees == b.degrees && !(a.minutes > b.minutes)
            && !(b.minutes > a.minutes);
    }
};

// Has neither a record name nor a field tuple below, so code driven by xmpRecordFields() cannot
// process it and it needs handling of its own. The order of the tokens counts in equality.
struct XMPAgentName {
    std::string organization;
    std::string softwareName;
    std::vector<std::string> tokens;
    friend bool operator==(const XMPAgentName&, const XMPAgentName&) = default;
};

// return is a C++ keyword, hence the underscore in return_. The two numbers are stored without any
// range check.
struct XMPFlash {
    bool fired = false;
    bool function_ = false;
    std::int64_t mode = 0;
    bool redEyeMode = false;
    std::int64_t return_ = 0;
    friend bool operator==(const XMPFlash&, const XMPFlash&) = default;
};

// A plain string has no state for "absent", so a missing field and an empty one look the same in
// this record and in the other string records below.
struct XMPCreatorContactInfo {
    std::string address, city, country, email, phone, postalCode, region, urlWork;
    friend bool operator==(const XMPCreatorContactInfo&, const XMPCreatorContactInfo&) = default;
};

// The member when stays text and is not parsed into a date, so two spellings of the same moment
// compare as different events.
struct XMPResourceEvent {
    std::string action, text, instanceID, parameters, softwareAgent, when;
    friend bool operator==(const XMPResourceEvent&, const XMPResourceEvent&) = default;
};

struct XMPResourceRef {
    std::string documentID, filePath, instanceID, renditionClass;
    friend bool operator==(const XMPResourceRef&, const XMPResourceRef&) = default;
};

struct XMPRegistryEntry {
    std::string assetIdentifier, registryIdentifier, role;
    friend bool operator==(const XMPRegistryEntry&, const XMPRegistryEntry&) = default;
};

// This record and the next two have the same shape but must stay separate types: the overload of
// xmpRecordFields() is chosen by type, and each one has its own element names.
struct XMPCopyrightOwner {
    std::string identifier, name_;
    friend bool operator==(const XMPCopyrightOwner&, const XMPCopyrightOwner&) = default;
};

struct XMPImageCreator {
    std::string identifier, name_;
    friend bool operator==(const XMPImageCreator&, const XMPImageCreator&) = default;
};

struct XMPImageSupplier {
    std::string identifier, name_;
    friend bool operator==(const XMPImageSupplier&, const XMPImageSupplier&) = default;
};

// The telephone members form two flat pairs: telephoneType1 describes telephone1, and
// telephoneType2 describes telephone2. Nothing here ties the halves together, so one can be set
// without the other.
struct XMPLicensor {
    std::string identifier, name_, address, addressDetail, city, region, postalCode, country, telephoneType1,
        telephone1, telephoneType2, telephone2, email, url;
    friend bool operator==(const XMPLicensor&, const XMPLicensor&) = default;
};

// The three numbers start at 0, so a location without GPS fields cannot be told from one at
// latitude 0, longitude 0 and altitude 0. Equality uses == on the doubles, so unlike XMPGPSCoord a
// record holding NaN is not equal to itself.
struct XMPLocation {
    std::string city, countryCode, countryName;
    double gpsAltitude = 0, gpsLatitude = 0, gpsLongitude = 0;
    std::vector<std::string> identifiers;
    XMPAltLang name_;
    std::string provinceState, sublocation, worldRegion;
    friend bool operator==(const XMPLocation&, const XMPLocation&) = default;
};

struct XMPArtworkOrObject {
    std::string circaDateCreated;
    XMPAltLang contentDescription, contributionDescription;
    std::string copyrightNotice;
    // Two independent lists; nothing here keeps them at the same length or pairs a name with an
    // identifier.
    std::vector<std::string> creatorNames, creatorIdentifiers;
    std::string currentCopyrightOwnerIdentifier, currentCopyrightOwnerName, currentLicensorIdentifier,
        currentLicensorName;
    XMPTime dateCreated;
    XMPAltLang physicalDescription;
    std::string source, sourceInventoryNr, sourceInventoryUrl;
    std::vector<std::string> stylePeriod;
    XMPAltLang title;
    friend bool operator==(const XMPArtworkOrObject&, const XMPArtworkOrObject&) = default;
};

// One field of a record: its XMP element name and member.
template <class R, class T>
struct XMPRecordField {
    // Only a view, so the text must outlive the tuple; the string literals used below do.
    std::string_view name;
    // Applied as record.*member, to read or to assign the field of a given record.
    T R::*member;
};
// Deduces R and T from the member pointer, so the tuples below can be written without template
// arguments.
template <class R, class T>
XMPRecordField(std::string_view, T R::*) -> XMPRecordField<R, T>;

namespace detail {
// All fields share the one R, so an entry that names a member of another record fails to compile.
// The member types may differ from field to field.
template <class R, class... T>
constexpr auto recordFields(XMPRecordField<R, T>... fields)
{
    return std::tuple<XMPRecordField<R, T>...>(fields...);
}
} // namespace detail

// Records whose list items wrap their fields in an rdf:Description.
template <class R>
inline constexpr bool xmpNestedDescription = false;
// A new record gets false from the primary template without any message, so one whose items are
// wrapped needs its own specialisation beside these two.
template <>
inline constexpr bool xmpNestedDescription<XMPLocation> = true;
template <>
inline constexpr bool xmpNestedDescription<XMPArtworkOrObject> = true;

// Declared without a body, so asking for the name of a type that has no specialisation fails to
// build instead of giving an empty name.
template <class R>
constexpr std::string_view xmpRecordName();

// The name is the macro argument turned into text: XMPFlash gives "XMPFlash". Renaming a struct
// therefore changes the returned string as well.
#define QUILLO_XMP_RECORD_NAME(R)                                                                                       \
    template <>                                                                                                        \
    constexpr std::string_view xmpRecordName<R>()                                                                      \
    {                                                                                                                  \
        return #R;                                                                                                     \
    }
QUILLO_XMP_RECORD_NAME(XMPFlash)
QUILLO_XMP_RECORD_NAME(XMPCreatorContactInfo)
QUILLO_XMP_RECORD_NAME(XMPResourceEvent)
QUILLO_XMP_RECORD_NAME(XMPResourceRef)
QUILLO_XMP_RECORD_NAME(XMPRegistryEntry)
QUILLO_XMP_RECORD_NAME(XMPCopyrightOwner)
QUILLO_XMP_RECORD_NAME(XMPImageCreator)
QUILLO_XMP_RECORD_NAME(XMPImageSupplier)
QUILLO_XMP_RECORD_NAME(XMPLicensor)
QUILLO_XMP_RECORD_NAME(XMPLocation)
QUILLO_XMP_RECORD_NAME(XMPArtworkOrObject)
#undef QUILLO_XMP_RECORD_NAME
template <>
constexpr std::string_view xmpRecordName<XMPAltLang::Entry>()
{
    // Written by hand because the macro would give the qualified spelling "XMPAltLang::Entry".
    return "Entry";
}

// The parameter is unnamed and serves only to pick the overload, so a null pointer of the right
// type will do. The same holds for all the overloads below.
inline constexpr auto xmpRecordFields(const XMPAltLang::Entry*)
{
    using R = XMPAltLang::Entry;
    // These two names carry no prefix, unlike those of the other records. In XMP the language is
    // the xml:lang attribute of a list item and the value is the item's text, so neither is a
    // property element.
    return detail::recordFields(XMPRecordField{"lang", &R::lang}, XMPRecordField{"value", &R::value});
}

// The order of the arguments is the order of the tuple: std::get<0> is exif:Fired and std::get<4>
// is exif:Return. Reordering them changes the sequence in which walking code meets the fields.
inline constexpr auto xmpRecordFields(const XMPFlash*)
{
    using R = XMPFlash;
    return detail::recordFields(XMPRecordField{"exif:Fired", &R::fired}, XMPRecordField{"exif:Function", &R::function_},
                                XMPRecordField{"exif:Mode", &R::mode}, XMPRecordField{"exif:RedEyeMode", &R::redEyeMode},
                                XMPRecordField{"exif:Return", &R::return_});
}

inline constexpr auto xmpRecordFields(const XMPCreatorContactInfo*)
{
    using R = XMPCreatorContactInfo;
    // Several element names say little about their member, such as CiAdrExtadr for address, so
    // this pairing is the place to look them up.
    return detail::recordFields(
        XMPRecordField{"Iptc4xmpCore:CiAdrExtadr", &R::address}, XMPRecordField{"Iptc4xmpCore:CiAdrCity", &R::city},
        XMPRecordField{"Iptc4xmpCore:CiAdrCtry", &R::country}, XMPRecordField{"Iptc4xmpCore:CiEmailWork", &R::email},
        XMPRecordField{"Iptc4xmpCore:CiTelWork", &R::phone}, XMPRecordField{"Iptc4xmpCore:CiAdrPcode", &R::postalCode},
        XMPRecordField{"Iptc4xmpCore:CiAdrRegion", &R::region}, XMPRecordField{"Iptc4xmpCore:CiUrlWork", &R::urlWork});
}

inline constexpr auto xmpRecordFields(const XMPResourceEvent*)
{
    using R = XMPResourceEvent;
    // The member text belongs to the element stEvt:changed; the other members are named like their
    // elements.
    return detail::recordFields(XMPRecordField{"stEvt:action", &R::action}, XMPRecordField{"stEvt:changed", &R::text},
                                XMPRecordField{"stEvt:instanceID", &R::instanceID},
                                XMPRecordField{"stEvt:parameters", &R::parameters},
                                XMPRecordField{"stEvt:softwareAgent", &R::softwareAgent},
                                XMPRecordField{"stEvt:when", &R::when});
}

inline constexpr auto xmpRecordFields(const XMPResourceRef*)
{
    using R = XMPResourceRef;
    return detail::recordFields(
        XMPRecordField{"stRef:documentID", &R::documentID}, XMPRecordField{"stRef:filePath", &R::filePath},
        XMPRecordField{"stRef:instanceID", &R::instanceID}, XMPRecordField{"stRef:renditionClass", &R::renditionClass});
}

// All three members are strings, so exchanging two member pointers would still compile and would
// swap the item's identifier with the registry's unnoticed.
inline constexpr auto xmpRecordFields(const XMPRegistryEntry*)
{
    using R = XMPRegistryEntry;
    return detail::recordFields(XMPRecordField{"Iptc4xmpExt:RegItemId", &R::assetIdentifier},
                                XMPRecordField{"Iptc4xmpExt:RegOrgId", &R::registryIdentifier},
                                XMPRecordField{"Iptc4xmpExt:RegEntryRole", &R::role});
}

inline constexpr auto xmpRecordFields(const XMPCopyrightOwner*)
{
    using R = XMPCopyrightOwner;
    return detail::recordFields(XMPRecordField{"plus:CopyrightOwnerID", &R::identifier},
                                XMPRecordField{"plus:CopyrightOwnerName", &R::name_});
}

inline constexpr auto xmpRecordFields(const XMPImageCreator*)
{
    using R = XMPImageCreator;
    return detail::recordFields(XMPRecordField{"plus:ImageCreatorID", &R::identifier},
                                XMPRecordField{"plus:ImageCreatorName", &R::name_});
}

inline constexpr auto xmpRecordFields(const XMPImageSupplier*)
{
    using R = XMPImageSupplier;
    return detail::recordFields(XMPRecordField{"plus:ImageSupplierID", &R::identifier},
                                XMPRecordField{"plus:ImageSupplierName", &R::name_});
}

inline constexpr auto xmpRecordFields(const XMPLicensor*)
{
    using R = XMPLicensor;
    // The numbered telephone entries need the same care: all fourteen members are strings, and the
    // compiler cannot notice a 1 paired with a 2.
    return detail::recordFields(
        XMPRecordField{"plus:LicensorID", &R::identifier}, XMPRecordField{"plus:LicensorName", &R::name_},
        XMPRecordField{"plus:LicensorStreetAddress", &R::address},
        XMPRecordField{"plus:LicensorAddressDetail", &R::addressDetail}, XMPRecordField{"plus:LicensorCity", &R::city},
        XMPRecordField{"plus:LicensorRegion", &R::region}, XMPRecordField{"plus:LicensorPostalCode", &R::postalCode},
        XMPRecordField{"plus:LicensorCountry", &R::country},
        XMPRecordField{"plus:LicensorTelephoneType1", &R::telephoneType1},
        XMPRecordField{"plus:LicensorTelephone1", &R::telephone1},
        XMPRecordField{"plus:LicensorTelephoneType2", &R::telephoneType2},
        XMPRecordField{"plus:LicensorTelephone2", &R::telephone2}, XMPRecordField{"plus:LicensorEmail", &R::email},
        XMPRecordField{"plus:LicensorURL", &R::url});
}

inline constexpr auto xmpRecordFields(const XMPLocation*)
{
    using R = XMPLocation;
    // The prefix is not uniform within the record: the three GPS fields use exif, the rest
    // Iptc4xmpExt. Walking code must compare the full qualified name and cope with strings,
    // doubles, a list of strings and a language alternative.
    return detail::recordFields(
        XMPRecordField{"Iptc4xmpExt:City", &R::city}, XMPRecordField{"Iptc4xmpExt:CountryCode", &R::countryCode},
        XMPRecordField{"Iptc4xmpExt:CountryName", &R::countryName}, XMPRecordField{"exif:GPSAltitude", &R::gpsAltitude},
        XMPRecordField{"exif:GPSLatitude", &R::gpsLatitude}, XMPRecordField{"exif:GPSLongitude", &R::gpsLongitude},
        XMPRecordField{"Iptc4xmpExt:LocationId", &R::identifiers}, XMPRecordField{"Iptc4xmpExt:LocationName", &R::name_},
        XMPRecordField{"Iptc4xmpExt:ProvinceState", &R::provinceState},
        XMPRecordField{"Iptc4xmpExt:Sublocation", &R::sublocation},
        XMPRecordField{"Iptc4xmpExt:WorldRegion", &R::worldRegion});
}

inline constexpr auto xmpRecordFields(const XMPArtworkOrObject*)
{
    using R = XMPArtworkOrObject;
    // Four member types occur here: strings, language alternatives, lists of strings and one
    // XMPTime. A walker that lacks a case for one of them cannot handle this record.
    return detail::recordFields(
        XMPRecordField{"Iptc4xmpExt:AOCircaDateCreated", &R::circaDateCreated},
        XMPRecordField{"Iptc4xmpExt:AOContentDescription", &R::contentDescription},
        XMPRecordField{"Iptc4xmpExt:AOContributionDescription", &R::contributionDescription},
        XMPRecordField{"Iptc4xmpExt:AOCopyrightNotice", &R::copyrightNotice},
        XMPRecordField{"Iptc4xmpExt:AOCreator", &R::creatorNames},
        XMPRecordField{"Iptc4xmpExt:AOCreatorId", &R::creatorIdentifiers},
        XMPRecordField{"Iptc4xmpExt:AOCurrentCopyrightOwnerId", &R::currentCopyrightOwnerIdentifier},
        XMPRecordField{"Iptc4xmpExt:AOCurrentCopyrightOwnerName", &R::currentCopyrightOwnerName},
        XMPRecordField{"Iptc4xmpExt:AOCurrentLicensorId", &R::currentLicensorIdentifier},
        XMPRecordField{"Iptc4xmpExt:AOCurrentLicensorName", &R::currentLicensorName},
        XMPRecordField{"Iptc4xmpExt:AODateCreated", &R::dateCreated},
        XMPRecordField{"Iptc4xmpExt:AOPhysicalDescription", &R::physicalDescription},
        XMPRecordField{"Iptc4xmpExt:AOSource", &R::source}, XMPRecordField{"Iptc4xmpExt:AOSourceInvNo", &R::sourceInventoryNr},
        XMPRecordField{"Iptc4xmpExt:AOSourceInvURL", &R::sourceInventoryUrl},
        XMPRecordField{"Iptc4xmpExt:AOStylePeriod", &R::stylePeriod}, XMPRecordField{"Iptc4xmpExt:AOTitle", &R::title});
}

} // namespace quillo
