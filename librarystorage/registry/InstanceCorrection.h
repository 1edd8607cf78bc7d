#pragma once
// Decides whether a freshly loaded library folder is this device's known
// instance, the known instance at a new place, or a library another device
// made, and gives it an instance of its own when the user wants that.
#include <filesystem>
#include <optional>
#include "librarybase/schema/DeviceIdentity.h"
#include "librarystorage/registry/LocalLibraryUI.h"

namespace quillo {
class Library;
}

namespace quillo::registry {

struct KnownInstancePlace {
    bool here = false;                   // the known record is this very folder
    std::filesystem::path folder;        // else the folder the record names
};

// "known" is where a known record holds the library's instance; none when no
// record does. Answers true when the record of the other folder is to be
// dropped: only when that folder no longer holds this library.
bool correctLibraryInstance(Library& library, const std::filesystem::path& folder,
                            const std::optional<KnownInstancePlace>& known, const DeviceIdentity& self,
                            LocalLibraryUI& ui);

// Gives the library a new instance of this device, carrying over the old
// instance's flags, sync markers and sync limits; the old one stays listed.
void duplicateInstance(Library& library, const DeviceIdentity& self);

} // namespace quillo::registry
