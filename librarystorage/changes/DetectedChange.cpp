/*
 * Answers two questions about a detected change whatever its kind: which place it concerns, and
 * how to name it in a log.
 */
#include "librarystorage/changes/DetectedChange.h"

#include <fmt/format.h>

namespace quillo {

// A default-constructed owner holds a null event node, so it counts as not set.
bool isSet(const FolderOwner& owner)
{
    return std::visit([](const auto& node) { return static_cast<bool>(node); }, owner);
}

URLNode locationOf(const DetectedChange& change)
{
    return std::visit(
        [](const auto& entry) -> URLNode {
            using T = std::decay_t<decltype(entry)>;
            // The entries are the derived kinds, such as MoveFile, so the tests go by base class.
            // Any entry with a `folder` member takes the third branch, and the last one assumes a
            // `shoeBox` member: a new kind that fits no branch does not compile.
            if constexpr (std::is_base_of_v<CopyMoveFileAction, T> || std::is_base_of_v<AddFileAction, T>)
                return entry.file;
            else if constexpr (std::is_base_of_v<FileNodeAction, T>)
                return entry.fileNode.tryGetURL();
            else if constexpr (requires { entry.folder; })
                return entry.folder;
            else if constexpr (std::is_base_of_v<EventNodeAction, T>)
                return entry.event.tryGetURL();
            else
                return entry.shoeBox.tryGetURL();
        },
        change);
}

namespace {

// Indexed by the variant's index, so the order must follow the alternatives of DetectedChange:
// index 2 is AddFile and gives "addFile". The compiler does not check this, so a kind added to the
// variant needs its name at the same position here.
constexpr const char* kindNames[] = {"moveFile",    "copyFile",     "addFile",       "changeFile",
                                     "removeFile",  "recoverFile",  "removeEvent",   "recoverEvent",
                                     "removeShoeBox", "recoverShoeBox", "copyEvent",     "moveEvent",
                                     "addForeignEvent", "returnEvent", "copyShoeBox", "moveShoeBox",
                                     "addForeignShoeBox", "returnShoeBox", "addMediaFolder"};

} // namespace

std::string describe(const DetectedChange& change)
{
    return fmt::format("{} {}", kindNames[change.index()], locationOf(change).toString());
}

} // namespace quillo
