/*
 * Makes the paths in one list of files distinct by numbering a path that an earlier file has
 * taken, as in a%20(1).jpg. deduplicateFilenames goes through the list in order with one
 * TakenPaths, so the first file to claim a path keeps it. The flag on a node records that its path
 * carries such a number, which lets a later run take the old number off before it chooses a new
 * one.
 */
#include "librarystorage/sync/SanitizeFilenames.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/log/Log.h"
#include "librarystorage/sync/SanitizeNodes.h"

namespace quillo::sync {

namespace {

constexpr LogChannel dedupLog("bramo.library.sync");
constexpr std::string_view deduplicatedFlag = "deduplicatedFilename";

std::string numberedDedupPath(std::string_view stem, std::uint64_t counter, std::string_view extension)
{
    return fmt::format("{}%20({}){}", stem, counter, extension);
}

} // namespace

std::string TakenPaths::firstFreeNumbered(std::string_view stem, std::string_view extension)
{
    // Length first, so that no two (stem, extension) pairs share a key.
    std::string key = fmt::format("{}:{}{}", stem.size(), stem, extension);
    // The counter outlives the call, so the next file with this stem and extension goes on from
    // the last number instead of probing from 1 again. It is not moved past the number returned;
    // the caller has to insert that path for the next call to skip it.
    auto [entry, added] = m_counters.try_emplace(std::move(key), 1);
    std::uint64_t& counter = entry->second;
    std::string candidate = numberedDedupPath(stem, counter, extension);
    while (contains(candidate))
        candidate = numberedDedupPath(stem, ++counter, extension);
    return candidate;
}

// Splits 2020/a.b.jpg into 2020/a.b and .jpg. A dot in a folder name or at the start of the last
// segment begins no extension, so v1.2/img and v1.2/.hidden are all stem. Both parts are views
// into the argument, which must outlive them.
PathStem splitPathStem(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t segmentStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot <= segmentStart)
        return {path, {}};
    return {path.substr(0, dot), path.substr(dot)};
}

std::string getPlainFilename(std::string_view fullName)
{
    const auto [stem, extension] = splitPathStem(fullName);
    const std::size_t slash = stem.rfind('/');
    const std::size_t segmentStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t blank = stem.rfind("%20");
    // The blank has to lie in the last segment, so a folder such as my%20(2) is not cut. For
    // b/a%20(2).jpg the tail is (2) and the result b/a.jpg.
    if (blank != std::string_view::npos && blank >= segmentStart) {
        const std::string_view tail = stem.substr(blank + 3);
        if (tail.size() >= 2 && tail.front() == '(' && tail.back() == ')')
            return std::string(stem.substr(0, blank)) + std::string(extension);
    }
    dedupLog.diagnostic("Filename is marked as deduplicated but doesn't contain incremented number: {}", fullName);
    return std::string(fullName);
}

std::string deduplicateFilename(TakenPaths& takenPaths, SerializedNode& n)
{
    if (n.type != "file")
        throw std::runtime_error("Node " + n.id.toString() + " listed as a file is of type " + n.type.str() + ".");
    const Text& current = n.getField<Text>("path");
    // A free path is kept as it stands, number and flag included, even if the plain name is free
    // too.
    if (!takenPaths.contains(current.view()))
        return current.str();
    const bool flagged = hasFlag(n, deduplicatedFlag);
    const std::string plain = flagged ? getPlainFilename(current.view()) : current.str();
    // If a flagged a%20(1).jpg is taken, a.jpg is tried first: when free, the file takes it and
    // loses the flag; when taken, the file gets the next free number and stays flagged.
    const bool plainTaken = takenPaths.contains(plain);
    std::string path = plain;
    if (plainTaken) {
        const auto [stem, extension] = splitPathStem(plain);
        path = takenPaths.firstFreeNumbered(stem, extension);
    }
    dedupLog.info("DEDUP {}", path);
    n.setField("path", SerializedValue(path));
    // Equal here means flagged and numbered again. Neither cannot occur, as an unflagged file's
    // plain path is the current one, already found taken.
    if (flagged == plainTaken)
        return path;
    const auto flags = n.getField<SerializedValue::StringList>("flags", {});
    if (flagged) {
        std::vector<Text> kept;
        for (const Text& flag : flags)
            if (flag != deduplicatedFlag)
                kept.push_back(flag);
        n.setField("flags", SerializedValue(kept));
    } else {
        std::vector<Text> added = flags.toVector();
        added.emplace_back(deduplicatedFlag);
        n.setField("flags", SerializedValue(added));
    }
    return path;
}

void deduplicateFilenames(NodeIDMap<SerializedNode>& nodes, std::span<const NodeID> files)
{
    TakenPaths taken;
    for (const NodeID& id : files)
        taken.insert(deduplicateFilename(taken, listedNode(nodes, id)));
}

} // namespace quillo::sync
