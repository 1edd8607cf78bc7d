/*
 * Tells from a note's signature and the camera make which tag group its directory uses and where
 * in the note that directory starts. The tests form one chain in which the first match returns, so
 * their order is part of the result. A default result, with group unknown, ends the search just as
 * a match does.
 */
#include "base/metadata/MakerNotes.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "base/metadata/FieldDecoding.h"

namespace quillo {
namespace {

using Bytes = std::span<const std::uint8_t>;
using G = MetadataGroup;

bool startsWith(Bytes bytes, std::string_view prefix)
{
    // The size test comes first so that the comparison cannot run past a short note.
    return bytes.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoringCase(Bytes bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return lower(a) == lower(static_cast<char>(b)); });
}

using namespace std::string_view_literals;

} // namespace

MakerNoteDirectory findMakerNoteDirectory(Bytes note, Bytes make, Bytes model, Endian endian)
{
    // The sv suffix keeps the zero bytes inside these literals; a view made from a plain char
    // pointer would stop at the first one.
    if (startsWith(note, "OLYMP\0\1"sv) || startsWith(note, "OLYMP\0\2"sv) || startsWith(note, "EPSON")
        || startsWith(note, "AGFA"))
        return {G::makerNotesOlympusType1, 8};
    if (startsWith(note, "OLYMPUS\0II\3\0"sv))
        return {};
    if (startsWith(note, "Nikon")) {
        // Byte 6 holds the type, so seven bytes are needed. A signed note of another type, or a
        // shorter one, returns here instead of reaching the make test below, which would take it
        // for a directory at offset 0.
        if (note.size() < 7)
            return {};
        if (note[6] == 2)
            return {G::makerNotesNikonType3, 18};
        if (note[6] == 1)
            return {G::makerNotesNikonType1, 8};
        return {};
    }
    if (startsWithIgnoringCase(make, "NIKON"))
        return {G::makerNotesNikonType2, 0};
    if (startsWithIgnoringCase(make, "Canon"))
        return {G::makerNotesCanon, 0};
    if (startsWithIgnoringCase(make, "Casio")) {
        if (startsWith(note, "QVC\0\0\0"sv))
            return {G::makerNotesCasioType2, 6};
        return {G::makerNotesCasioType1, 0};
    }
    if (startsWith(note, "FUJIFILM") || startsWithIgnoringCase(make, "Fujifilm")) {
        // The offset occupies bytes 8 to 11, hence the minimum of 12. Little-endian 0C 00 00 00
        // puts the directory at 12.
        if (note.size() < 12)
            throw std::runtime_error("Invalid read offset");
        return {G::makerNotesFuji, detail::readNumber<std::uint32_t>(note.data() + 8, endian)};
    }
    if (startsWith(note, "KYOCERA            \0\0\0"sv))
        return {G::makerNotesKyocera, 22};
    if (startsWithIgnoringCase(make, "Minolta"))
        return {G::makerNotesMinolta, 0};
    // The directory starts right behind the 12-byte signature. This test precedes the Leica one,
    // so a Leica camera's note with this signature is still read.
    if (startsWith(note, "Panasonic\0\0\0"sv))
        return {G::makerNotesPanasonic, 12};
    if (startsWithIgnoringCase(make, "LEICA"))
        return {};
    if (startsWithIgnoringCase(make, "Pentax") || startsWithIgnoringCase(make, "Asahi")) {
        // The four signature bytes are followed by two that are not examined, which makes the
        // offset 6.
        if (startsWith(note, "AOC\0"sv))
            return {G::makerNotesPentax, 6};
        return {G::makerNotesAsahi, 0};
    }
    if (startsWith(note, "SONY CAM \0\0\0"sv) || startsWith(note, "SONY DSC \0\0\0"sv))
        return {G::makerNotesSony, 12};
    if (startsWith(note, "SIGMA\0\0\0"sv) || startsWith(note, "FOVEON\0\0"sv)) {
        const bool sd1 = model.size() == 9 && startsWith(model, "SIGMA SD1");
        return {sd1 ? G::makerNotesSigmaSD1 : G::makerNotesSigmaFoveon, 10};
    }
    return {};
}

} // namespace quillo
