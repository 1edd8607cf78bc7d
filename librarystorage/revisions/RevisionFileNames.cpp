/*
 * Turns revision ids into paths inside a folder and file names back into ids; a name of the wrong
 * length or with a wrong digit gives nullopt or false instead of an error.
 */
#include "librarystorage/revisions/RevisionFileNames.h"

#include <exception>

namespace quillo {

std::filesystem::path revisionFilePath(const std::filesystem::path& folder, const RevisionID& id)
{
    return folder / id.toHexString();
}

std::filesystem::path revisionTemporaryPath(const std::filesystem::path& folder, const RevisionID& id)
{
    return folder / (id.toHexString() + ".tmp");
}

std::optional<RevisionID> revisionIDOfName(std::string_view name)
{
    if (name.size() != RevisionID::textLength)
        return std::nullopt;
    try {
        return RevisionID::fromHexString(name);
    } catch (const std::exception&) {
        // A wrong digit makes fromHexString throw, which here means no more than that the name is
        // not a revision's.
        return std::nullopt;
    }
}

bool isUpperCaseRevisionName(std::string_view name)
{
    if (name.size() != RevisionID::textLength)
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

} // namespace quillo
