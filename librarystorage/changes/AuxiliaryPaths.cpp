/*
 * Judges a URL by its name first and then by its place. AuxiliaryPlaces builds the bookkeeping
 * folder URLs once in its constructor, while isAuxiliary builds a temporary object for a single
 * question, so code that asks often should keep an AuxiliaryPlaces. Names are compared in their
 * percent-encoded form, which is why the tables hold %20 and %0D instead of the characters
 * themselves.
 */
#include "librarystorage/changes/AuxiliaryPaths.h"

#include <algorithm>
#include <array>

#include "core/text/AsciiCase.h"
#include "librarybase/store/Library.h"

namespace quillo {
namespace {

constexpr std::array<std::string_view, 20> exactNames = {
    ".lock",
    "Icon%0D",
    "event.sdl",
    "library.sdl",
    "shoebox.sdl",
    "event.sdl.old",
    "event.sdl.tmp",
    "library.sdl.old",
    "library.sdl.tmp",
    "shoebox.sdl.old",
    "shoebox.sdl.tmp",
    "Quillo%20Event%20File.quillonode",
    "Quillo%20Library%20File.quillonode",
    "Quillo%20Event%20File.quillonode.old",
    "Quillo%20Event%20File.quillonode.tmp",
    "Quillo%20Library%20File.quillonode.old",
    "Quillo%20Library%20File.quillonode.tmp",
    "Quillo%20Individual%20Photos%20File.quillonode",
    "Quillo%20Individual%20Photos%20File.quillonode.old",
    "Quillo%20Individual%20Photos%20File.quillonode.tmp",
};

constexpr std::array<std::string_view, 6> catalogNames = {
    "Quillo%20Library%20File.quillonode",
    "library.sdl",
    "Quillo%20Event%20File.quillonode",
    "event.sdl",
    "Quillo%20Individual%20Photos%20File.quillonode",
    "shoebox.sdl",
};

constexpr std::array<std::string_view, 4> bookkeepingFolders = {"lost-and-found", "remotely-deleted", ".cache",
                                                                ".revs"};

bool endsWithTmpAnyCase(std::string_view name)
{
    return name.size() >= 4 && equalsIgnoringCase(name.substr(name.size() - 4), ".tmp");
}

} // namespace

bool isAuxiliaryName(std::string_view name)
{
    if (std::find(exactNames.begin(), exactNames.end(), name) != exactNames.end())
        return true;
    for (std::string_view catalog : catalogNames) {
        if (name == catalog)
            return true;
        // The ending is looser for .tmp than for .old: "library.sdl.X1.TMP" matches by its last
        // four characters, while ".old" must follow the catalog name directly.
        if (name.starts_with(catalog) && (endsWithTmpAnyCase(name) || name.substr(catalog.size()) == ".old"))
            return true;
    }
    return false;
}

bool isAuxiliary(const Library& library, URLNode basePath, URLNode url)
{
    return AuxiliaryPlaces(library, basePath).contains(url);
}

AuxiliaryPlaces::AuxiliaryPlaces(const Library& library, URLNode basePath) : m_library(library), m_basePath(basePath)
{
    for (std::size_t i = 0; i < bookkeepingFolders.size(); ++i)
        m_folders[i] = basePath / bookkeepingFolders[i];
}

bool AuxiliaryPlaces::contains(URLNode url) const
{
    if (!url)
        return false;
    if (isAuxiliaryName(url.encodedName()))
        return true;
    for (URLNode place : m_folders)
        if (place == url || place.isAncestorOf(url))
            return true;
    // Climbs from the URL itself towards the library folder. The first place with a catalog node
    // ends the climb with false, so a dot-named folder the catalog knows is not auxiliary, nor are
    // plainly named entries below it.
    for (URLNode d = url; d && d != m_basePath;) {
        if (m_library.getNodeByURL(d))
            return false;
        if (d.encodedName().starts_with("."))
            return true;
        URLNode parent = d.parent();
        if (!parent || !parent.isURL())
            return false;
        d = parent;
    }
    return false;
}

} // namespace quillo
