#pragma once
// What a test peer's catalog lists and what its disk holds, for the tests
// that check devices against each other and against their disks.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/text/Hex.h"
#include "base/url/URL.h"
#include "core/runtime/Task.h"
#include "filesystem/checksum/Checksum.h"
#include "tests/app-web/server/KillablePeers.h"

namespace quillo::kill_test {

// The strong checksum of a file on disk, in hexadecimal; empty when it cannot be read.
inline std::string checksumOfFile(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return {};
    try {
        return toHex(calculateChecksumNoThread(URL::fromNativePath(path)));
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception&) {
        return {};
    }
}

// One file as a device's catalog lists it.
struct ListedFile {
    std::string id;
    std::string container;
    std::string place;
    std::string name;
    std::string path;
    std::string checksum;
    std::string caption;
    bool missing = false;
    bool inTrash = false;
    std::vector<std::string> keywords;

    // What both devices must agree on, besides the place where both keep one.
    std::string shared() const
    {
        return name + " " + checksum.substr(0, 12) + (inTrash ? " in the trash" : "") + " in " + container +
               " caption '" + caption + "'";
    }
};

struct Listing {
    bool answered = false;
    std::string head;
    std::vector<ListedFile> files;
    json events = json::array();
    json folders = json::array();
    // The names of its keyword tree.
    std::set<std::string> keywords;
    std::int64_t refreshesPending = 0;
    // The whole answer, one line a record, but what changes with no edit:
    // the thumbnails made and the refreshes pending.
    std::set<std::string> records;
};

// The catalog of the peer's instance; not answered when the peer does not answer.
inline Listing listingOf(KillablePeer& peer, const std::string& instance)
{
    Listing listing;
    peer.answers("/catalog?instance=" + instance, [&](const json& catalog) {
        listing.head = catalog["head"];
        for (const json& file : catalog["files"]) {
            listing.files.push_back({file["id"], file["container"], file["place"], file["name"], file["path"],
                                     file["checksum"], file["caption"], file["missing"].get<bool>(),
                                     file["inTrash"].get<bool>(), file["keywords"].get<std::vector<std::string>>()});
            json record = file;
            record.erase("thumbnail");
            listing.records.insert("file " + record.dump());
        }
        listing.events = catalog["events"];
        listing.folders = catalog["folders"];
        listing.keywords = catalog["keywords"].get<std::set<std::string>>();
        listing.refreshesPending = catalog["refreshesPending"];
        listing.records.insert("head " + listing.head);
        listing.records.insert("keywords " + catalog["keywords"].dump());
        for (const json& event : listing.events)
            listing.records.insert("event " + event.dump());
        for (const json& folder : listing.folders)
            listing.records.insert("shoe-box folder " + folder.dump());
        listing.answered = true;
        return true;
    });
    return listing;
}

// The file names of the catalog of the peer's instance to their checksums.
inline std::map<std::string, std::string> checksumsByName(KillablePeer& peer, const std::string& instance)
{
    std::map<std::string, std::string> checksums;
    const json catalog = peer.call("GET", "/catalog?instance=" + instance);
    for (const json& file : catalog["files"])
        checksums[fs::path(file["path"].get<std::string>()).filename().string()] = file["checksum"];
    return checksums;
}

// The regular files below the library, hidden entries left out, as paths below it.
inline std::vector<std::string> filesOnDisk(const fs::path& library)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (fs::recursive_directory_iterator it(library, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->path().filename().string().front() == '.') {
            if (it->is_directory(ignored))
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ignored))
            paths.push_back(it->path().lexically_relative(library).generic_string());
    }
    return paths;
}

} // namespace quillo::kill_test
