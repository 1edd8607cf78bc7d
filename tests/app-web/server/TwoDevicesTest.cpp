// Two devices that edit one library and synchronise at once: two test peers
// (quillo-peer with a libraries folder), the owner of a library of photos,
// one event "Trip" holding two of them, and a home server that accepted its
// invitation and keeps every file. After the edits the devices synchronise
// every two seconds until they settle, for at most 30 s: both list the same
// files with the same places, checksums, captions and trash state at the
// same HEAD; no device lists a file twice, without a place, or present where
// its disk does not hold it; the home server holds every file; each photo
// and each sidecar version made lies at a listed place on some device, and
// each keyword added is in a listed sidecar. Then each synchronises once
// more and all of that still holds. A failure prints each device's listing,
// the files on its disk that no listing names, and the ends of the logs.
//
// Fixed cases (TwoDevices.EditsMetInOneSynchronisationSettle), the same
// with the member killed with SIGKILL at a seeded moment after it was
// asked to synchronise (each kill prints where it landed), and seeded
// random edits from a small table on both devices (the seed printed). Runs
// as the CTest tests TwoDevices, TwoDevicesKill and TwoDevicesRandom, in
// mount and network namespaces made for them (QUILLO_TWO_DEVICES_NETNS,
// with QUILLO_PEER_BINARY naming the test peer); elsewhere it is skipped.
// QUILLO_TWO_DEVICES_TRIALS sets the random trials,
// QUILLO_TWO_DEVICES_KILL_TRIALS the kills and
// QUILLO_TWO_DEVICES_KILL_WINDOW_MS the latest kill after the ask
// (QUILLO_KILL_SEED replays a run).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/text/Hex.h"
#include "base/url/URL.h"
#include "core/runtime/Task.h"
#include "filesystem/checksum/Checksum.h"
#include "librarystorage/revisions/HeadFile.h"
#include "librarystorage/sync/PendingMoves.h"
#include "tests/app-web/server/KillablePeers.h"
#include "tests/app-web/server/PhotoFolders.h"
#include "tests/support/KillSeed.h"

namespace quillo::two_devices_test {

using namespace kill_test;

constexpr int photoCount = 3;
// The day of the photos imported on both devices: a year other than the library's.
constexpr std::chrono::year_month_day importDay{std::chrono::year(2025), std::chrono::month(6), std::chrono::day(15)};
constexpr Duration settleLimit = 30s;

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The strong checksum of a file on disk, in hexadecimal; empty when it cannot be read.
std::string checksumOfFile(const fs::path& path)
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
};

// One device as the checks see it.
struct Device {
    std::string name;
    KillablePeer* peer = nullptr;
    std::string instance;
    fs::path library;
    // A home server keeps every file of the library.
    bool holdsEveryFile = false;
};

// What must hold once the devices settled, besides their agreement.
struct Expected {
    // Checksum to what it is: lies at a listed place, present, out of the trash, on some device.
    std::map<std::string, std::string> contents;
    // Each in a listed sidecar, present, out of the trash, on some device.
    std::set<std::string> keywords;
    // Checksum of a photo to the captions it may have.
    std::map<std::string, std::set<std::string>> captions;
    // Event id to the captions it may have.
    std::map<std::string, std::set<std::string>> eventCaptions;
};

Listing listingOf(const Device& device)
{
    Listing listing;
    device.peer->answers("/catalog?instance=" + device.instance, [&](const json& catalog) {
        listing.head = catalog["head"];
        for (const json& file : catalog["files"])
            listing.files.push_back({file["id"], file["container"], file["place"], file["name"], file["path"],
                                     file["checksum"],
                                     file["caption"], file["missing"].get<bool>(), file["inTrash"].get<bool>()});
        listing.events = catalog["events"];
        listing.folders = catalog["folders"];
        listing.answered = true;
        return true;
    });
    return listing;
}

// The regular files below the library, hidden entries left out, as paths below it.
std::vector<std::string> filesOnDisk(const fs::path& library)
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

// What the devices' listings and disks show against the checks; empty when they hold.
class Look {
public:
    Look(const std::vector<Device>& devices, const Expected& expected) : m_devices(devices), m_expected(expected)
    {
        for (const Device& device : devices)
            m_listings.push_back(listingOf(device));
        m_disk.resize(devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i)
            checkDevice(i);
        if (std::all_of(m_listings.begin(), m_listings.end(), [](const Listing& listing) { return listing.answered; }))
            checkAgreement();
        checkExpected();
    }

    const std::vector<std::string>& problems() const { return m_problems; }

    // Each device's listing and the files of its disk that no listing names.
    std::string report() const
    {
        std::string text;
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            const Device& device = m_devices[i];
            const Listing& listing = m_listings[i];
            text += "== " + device.name + " (" + device.library.string() + ")" +
                    (listing.answered ? ", HEAD " + listing.head.substr(0, 16) : ", no answer") + "\n";
            for (const json& folder : listing.folders)
                text += "  shoe-box folder " + folder["folder"].get<std::string>() + " '" +
                        folder["path"].get<std::string>() + "', " + folder["files"].dump() + " files\n";
            for (const json& event : listing.events)
                text += "  event " + event["event"].get<std::string>() + " '" + event["caption"].get<std::string>() +
                        "' at '" + event["path"].get<std::string>() + "', " + event["files"].dump() + " files" +
                        (event["inTrash"].get<bool>() ? ", in the trash" : "") + "\n";
            std::set<std::string> listed;
            for (const ListedFile& file : listing.files) {
                listed.insert(file.place);
                text += "  file " + file.id + " " + (file.missing ? "missing" : "present") + " at '" + file.place +
                        "': " + file.shared() + "\n";
            }
            for (const std::string& path : filesOnDisk(device.library))
                if (!listed.count(path) && fs::path(path).extension() != ".quillonode")
                    text += "  on disk, listed nowhere: " + path + " " +
                            checksumOfFile(device.library / path).substr(0, 12) + "\n";
        }
        return text;
    }

private:
    void problem(std::string text) { m_problems.push_back(std::move(text)); }

    // No file twice, each with a place of its own, those present on the disk.
    void checkDevice(std::size_t index)
    {
        const Device& device = m_devices[index];
        const Listing& listing = m_listings[index];
        if (!listing.answered) {
            problem(device.name + " does not answer");
            return;
        }
        std::map<std::string, std::string> places;
        std::set<std::string> ids;
        for (const ListedFile& file : listing.files) {
            if (!ids.insert(file.id).second)
                problem(device.name + " lists file " + file.id + " twice, once at '" + file.place + "'");
            // A device keeps no place for a file of a folder it does not
            // store, nor for one in another device's trash.
            if (file.place.empty()) {
                if (!file.missing && !file.inTrash)
                    problem(device.name + " lists file " + file.id + " (" + file.path + ") present with no place");
                if (device.holdsEveryFile && !file.inTrash)
                    problem(device.name + " keeps no place for file " + file.id + " (" + file.path + ")");
                continue;
            }
            if (const auto [other, added] = places.emplace(file.place, file.id); !added && other->second != file.id)
                problem(device.name + " lists two files at " + file.place);
            if (device.holdsEveryFile && file.missing && !file.inTrash)
                problem(device.name + " misses " + file.place);
            if (file.missing)
                continue;
            const std::string held = checksumOfFile(device.library / file.place);
            m_disk[index][file.place] = held;
            if (held.empty())
                problem(device.name + " lists " + file.place + " present, and no such file is on its disk");
            else if (held != file.checksum)
                problem(device.name + " lists " + file.place + " present with checksum " + file.checksum.substr(0, 12) +
                        ", its disk holds " + held.substr(0, 12));
        }
    }

    // The same HEAD, files and events on every device.
    void checkAgreement()
    {
        const Listing& first = m_listings.front();
        for (std::size_t i = 1; i < m_listings.size(); ++i) {
            const Listing& other = m_listings[i];
            const std::string pair = m_devices.front().name + " and " + m_devices[i].name;
            if (first.head != other.head)
                problem(pair + " have different HEADs");
            std::map<std::string, std::string> left;
            std::map<std::string, std::string> right;
            std::map<std::string, std::string> places;
            for (const ListedFile& file : first.files) {
                left[file.id] = file.shared();
                places[file.id] = file.place;
            }
            for (const ListedFile& file : other.files) {
                right[file.id] = file.shared();
                if (const auto place = places.find(file.id);
                    place != places.end() && !place->second.empty() && !file.place.empty() && place->second != file.place)
                    problem("file " + file.id + " lies at " + place->second + " on " + m_devices.front().name + ", at " +
                            file.place + " on " + m_devices[i].name);
            }
            for (const auto& [id, record] : left)
                if (const auto found = right.find(id); found == right.end())
                    problem(m_devices.front().name + " alone lists " + id + ": " + record);
                else if (found->second != record)
                    problem("file " + id + " is " + record + " on " + m_devices.front().name + ", " + found->second +
                            " on " + m_devices[i].name);
            for (const auto& [id, record] : right)
                if (!left.count(id))
                    problem(m_devices[i].name + " alone lists " + id + ": " + record);
            // A device keeps no folder for an event it does not store.
            std::map<std::string, json> leftEvents;
            std::map<std::string, json> rightEvents;
            for (const json& event : first.events)
                leftEvents[event["event"]] = event;
            for (const json& event : other.events)
                rightEvents[event["event"]] = event;
            for (auto& [id, event] : leftEvents) {
                json* match = rightEvents.count(id) ? &rightEvents[id] : nullptr;
                if (match && (event["path"] == "" || (*match)["path"] == ""))
                    event["path"] = (*match)["path"] = "";
                if (!match || *match != event)
                    problem("event " + id + " is " + event.dump() + " on " + m_devices.front().name + ", " +
                            (match ? match->dump() : std::string("not listed")) + " on " + m_devices[i].name);
            }
            for (const auto& [id, event] : rightEvents)
                if (!leftEvents.count(id))
                    problem(m_devices[i].name + " alone lists event " + id + ": " + event.dump());
        }
    }

    // Whether some device lists a present file out of the trash whose place on its disk meets the condition.
    bool listedPresent(const std::function<bool(const Device&, const ListedFile&, const std::string& held)>& meets) const
    {
        for (std::size_t i = 0; i < m_devices.size(); ++i)
            for (const ListedFile& file : m_listings[i].files) {
                if (file.missing || file.inTrash || file.place.empty())
                    continue;
                const auto held = m_disk[i].find(file.place);
                if (held != m_disk[i].end() && meets(m_devices[i], file, held->second))
                    return true;
            }
        return false;
    }

    void checkExpected()
    {
        for (const auto& [checksum, what] : m_expected.contents)
            if (!listedPresent([&checksum = checksum](const Device&, const ListedFile&, const std::string& held) { return held == checksum; })) {
                std::string where;
                for (const Device& device : m_devices)
                    for (const std::string& path : filesOnDisk(device.library))
                        if (checksumOfFile(device.library / path) == checksum)
                            where += " " + device.name + ":" + path;
                problem(what + " lies at no listed place; on disk at:" + (where.empty() ? " (nowhere)" : where));
            }
        for (const std::string& keyword : m_expected.keywords)
            if (!listedPresent([&](const Device& device, const ListedFile& file, const std::string&) {
                    return fs::path(file.place).extension() == ".xmp" &&
                           test::readFile(device.library / file.place).find(keyword) != std::string::npos;
                }))
                problem("keyword " + keyword + " is in no listed sidecar");
        for (const auto& [checksum, allowed] : m_expected.captions)
            for (std::size_t i = 0; i < m_devices.size(); ++i)
                for (const ListedFile& file : m_listings[i].files)
                    if (file.checksum == checksum && !allowed.count(file.caption))
                        problem(m_devices[i].name + " gives " + file.place + " the caption '" + file.caption +
                                "', set nowhere");
        for (const auto& [event, allowed] : m_expected.eventCaptions)
            for (std::size_t i = 0; i < m_devices.size(); ++i)
                for (const json& listed : m_listings[i].events)
                    if (listed["event"] == event && !allowed.count(listed["caption"].get<std::string>()))
                        problem(m_devices[i].name + " gives event " + event + " the caption " +
                                listed["caption"].dump() + ", set nowhere");
    }

    const std::vector<Device>& m_devices;
    const Expected& m_expected;
    std::vector<Listing> m_listings;
    std::vector<std::string> m_problems;
    // Per device, the checksum its disk holds at each place listed present.
    std::vector<std::map<std::string, std::string>> m_disk;
};

void askToSynchronize(const Device& device)
{
    try {
        device.peer->callAside("POST", "/sync", {{"instance", device.instance}});
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception&) {
        // Not answering (killed or starting again), or the synchronisation failed; the next round asks again.
    }
}

// Asks every device to synchronise at the same moment, each on a task of its own.
std::vector<Task> askAtOnce(const std::vector<Device>& devices)
{
    std::vector<Task> asking;
    for (const Device& device : devices)
        asking.push_back(runTask([device] {
            try {
                askToSynchronize(device);
            } catch (const InterruptedException&) {
            }
        }));
    return asking;
}

// The devices synchronise every two seconds until the checks hold or the
// limit passes; then each once more, and the checks must still hold. The
// problems of the last look (none when the devices settled) and its report.
std::pair<std::vector<std::string>, std::string> settle(const std::vector<Device>& devices, const Expected& expected)
{
    bool stop = false;
    std::vector<Task> rounds;
    for (const Device& device : devices)
        rounds.push_back(runTask([device, &stop] {
            try {
                while (!stop) {
                    askToSynchronize(device);
                    for (int i = 0; i < 20 && !stop; ++i)
                        sleep(100ms);
                }
            } catch (const InterruptedException&) {
            }
        }));
    const auto until = std::chrono::steady_clock::now() + settleLimit;
    std::optional<Look> look;
    while (true) {
        look.emplace(devices, expected);
        if (look->problems().empty() || std::chrono::steady_clock::now() > until)
            break;
        sleep(500ms);
    }
    stop = true;
    for (Task& task : rounds)
        task.interrupt();
    for (Task& task : rounds)
        task.joinUninterruptible();
    if (!look->problems().empty())
        return {look->problems(), look->report()};
    // Settled: one more synchronisation of each changes nothing.
    for (const Device& device : devices)
        askToSynchronize(device);
    look.emplace(devices, expected);
    std::vector<std::string> problems;
    for (const std::string& text : look->problems())
        problems.push_back("after one more synchronisation of each: " + text);
    return {problems, look->report()};
}

std::string listed(const std::vector<std::string>& problems)
{
    std::string text;
    for (const std::string& problem : problems)
        text += "  - " + problem + "\n";
    return text;
}

class TwoDevices : public PeerKillTest {
protected:
    TwoDevices() : PeerKillTest("QUILLO_TWO_DEVICES_NETNS", "TwoDevices")
    {
        peerArguments = {"--diagnostic-log"};
    }

    struct Devices : PairedPeers {
        fs::path base;
        std::string memberInstance;
        std::string event;
        // Photo file names to their checksums.
        std::map<std::string, std::string> photos;
        int shades = 10;

        fs::path ownerLibrary() const { return owner->libraries() / "Holiday"; }
        fs::path memberLibrary() const { return member->libraries() / "Holiday"; }
        Device ownerView() const { return {"owner", owner.get(), ownerInstance, ownerLibrary(), false}; }
        Device memberView() const { return {"member", member.get(), memberInstance, memberLibrary(), true}; }
        std::vector<Device> views() const { return {ownerView(), memberView()}; }
        Device view(bool onOwner) const { return onOwner ? ownerView() : memberView(); }
    };

    // Paired devices, the owner's library of photos with the event "Trip"
    // holding photo-0 and photo-1, cloned to the member, which holds every photo.
    void startCloned(Devices& d, const fs::path& base)
    {
        d.base = base;
        ASSERT_NO_FATAL_FAILURE(startPaired(d, base));
        test::writePhotos(base / "photos", photoCount);
        ASSERT_NO_FATAL_FAILURE(createLibrary(d, base / "photos", photoCount, false));
        const json catalog = d.owner->call("GET", "/catalog?instance=" + d.ownerInstance);
        for (const json& file : catalog["files"])
            d.photos[fs::path(file["path"].get<std::string>()).filename().string()] = file["checksum"];
        ASSERT_EQ(d.photos.size(), static_cast<std::size_t>(photoCount)) << catalog.dump();
        const json event =
            d.owner->call("POST", "/event",
                          {{"instance", d.ownerInstance},
                           {"name", "Trip"},
                           {"checksums", {d.photos.at("photo-0.jpg"), d.photos.at("photo-1.jpg")}}});
        d.event = event["event"];
        ASSERT_NO_FATAL_FAILURE(inviteAndWaitForClone(d, d.memberInstance, [&] {
            const Listing held = listingOf(d.memberView());
            return held.files.size() == static_cast<std::size_t>(photoCount)
                && std::none_of(
                       held.files.begin(), held.files.end(), [](const ListedFile& file) { return file.missing; });
        }));
    }

    static Expected photosOf(const Devices& d)
    {
        Expected expected;
        for (const auto& [name, checksum] : d.photos)
            expected.contents[checksum] = "the photo " + name;
        return expected;
    }

    // A photo of a shade of its own, named `name`, dated the import day,
    // imported on the device; what must then be found.
    static void importPhoto(Devices& d, bool onOwner, const std::string& name, Expected& expected)
    {
        const fs::path folder = d.base / ("import-" + std::to_string(d.shades));
        fs::create_directories(folder);
        test::writePhoto(folder / name, d.shades++);
        test::datePhoto(folder / name, importDay);
        const Device device = d.view(onOwner);
        const json imported = device.peer->call("POST", "/import", {{"instance", device.instance}, {"photos", folder.string()}});
        ASSERT_EQ(imported["files"], 1) << imported.dump();
        expected.contents[checksumOfFile(folder / name)] = "the " + device.name + "'s import of " + name;
    }

    // Adds the keyword to the photo on the device, which then must be in a
    // listed sidecar; the checksum of the sidecar that names it on the device.
    static std::string addKeyword(Devices& d, bool onOwner, const std::string& photo, const std::string& keyword,
                                  Expected& expected)
    {
        const Device device = d.view(onOwner);
        device.peer->call("POST", "/keyword", {{"instance", device.instance}, {"checksum", photo}, {"keyword", keyword}});
        expected.keywords.insert(keyword);
        for (const std::string& path : filesOnDisk(device.library))
            if (fs::path(path).extension() == ".xmp" &&
                test::readFile(device.library / path).find(keyword) != std::string::npos)
                return checksumOfFile(device.library / path);
        ADD_FAILURE() << "no sidecar on the " << device.name << "'s disk names " << keyword;
        return {};
    }

    // The same, and that sidecar's bytes must then lie at a listed place.
    static void addKeywordKept(Devices& d, bool onOwner, const std::string& photo, const std::string& keyword,
                               Expected& expected)
    {
        const std::string sidecar = addKeyword(d, onOwner, photo, keyword, expected);
        expected.contents[sidecar] = std::string("the ") + (onOwner ? "owner" : "member") + "'s sidecar naming " + keyword;
    }

    static void renameEvent(Devices& d, bool onOwner, const std::string& name, Expected& expected)
    {
        const Device device = d.view(onOwner);
        device.peer->call("POST", "/rename-event", {{"instance", device.instance}, {"event", d.event}, {"name", name}});
        expected.eventCaptions[d.event].insert(name);
    }

    // The HEAD the member's revision folder names; empty when none can be read.
    static std::string memberHead(const Devices& d)
    {
        try {
            return lowerCase(readHeadText(d.memberLibrary() / ".revs").value_or(std::string()));
        } catch (const std::exception&) {
            return {};
        }
    }

    // Where a kill of the member landed, read from the log it wrote after
    // `logFrom` bytes (the moment of the ask) and from its disk.
    static std::string killLanding(Devices& d, const std::string& headBefore, std::size_t logFrom)
    {
        const std::string log = d.member->log();
        const std::string since = log.size() > logFrom ? log.substr(logFrom) : std::string();
        // The phase of the latest line the log holds; a synchronisation running before the ask may show too.
        static const std::pair<const char*, const char*> phases[] = {
            {"Synchronizing library in", "in a synchronisation, before its merge"},
            {"Merging source", "inside a merge"},
            {"Fast-forward merging", "inside a merge"},
            {"Update last sync revisions", "after a merge, in its moves and fetches"},
            {"Synchronization finished.", "after a synchronisation"},
        };
        std::string landing = "before its synchronisation began";
        std::size_t latest = 0;
        for (const auto& [line, phase] : phases)
            if (const std::size_t at = since.rfind(line); at != std::string::npos && at >= latest) {
                latest = at;
                landing = phase;
            }
        if (fs::exists(d.memberLibrary() / std::string(sync::pendingMovesName)))
            landing += ", moves owed on its disk";
        if (memberHead(d) != headBefore)
            landing += ", a new HEAD stored";
        return landing;
    }

    // Settles the devices and checks them; on a failure prints what they show.
    void expectSettled(const Devices& d, const Expected& expected)
    {
        const auto [problems, report] = settle(d.views(), expected);
        EXPECT_TRUE(problems.empty()) << "the devices do not settle within " << settleLimit.count() / 1'000'000'000
                                      << " s:\n"
                                      << listed(problems) << report << d.owner->logTail(150)
                                      << d.member->logTail(150);
    }

    // Edits made on the devices before they synchronise, what must hold
    // then, and whether both are asked to synchronise at once or the member alone.
    struct EditCase {
        const char* name;
        std::function<void(Devices&, Expected&)> edit;
        bool bothAsk;
    };

    static std::vector<EditCase> editCases()
    {
        return {
            {"photos of one name and day imported on both devices",
             [](Devices& d, Expected& expected) {
                 importPhoto(d, true, "N1.jpg", expected);
                 importPhoto(d, false, "N1.jpg", expected);
             },
             true},
            // The member's shoe-box folder is the older twin, the one both devices keep.
            {"photos of one name and day imported on both devices, the member's first",
             [](Devices& d, Expected& expected) {
                 importPhoto(d, false, "N1.jpg", expected);
                 importPhoto(d, true, "N1.jpg", expected);
             },
             true},
            {"one photo's sidecar made on both devices",
             [](Devices& d, Expected& expected) {
                 addKeywordKept(d, true, d.photos.at("photo-0.jpg"), "owner-kw", expected);
                 addKeywordKept(d, false, d.photos.at("photo-0.jpg"), "member-kw", expected);
             },
             false},
            {"one photo's sidecar made on both devices, its event renamed on the owner",
             [](Devices& d, Expected& expected) {
                 addKeywordKept(d, true, d.photos.at("photo-0.jpg"), "owner-kw", expected);
                 renameEvent(d, true, "Trip renamed", expected);
                 addKeywordKept(d, false, d.photos.at("photo-0.jpg"), "member-kw", expected);
             },
             false},
            {"photos renamed inside their event on the owner",
             [](Devices& d, Expected&) {
                 for (const char* photo : {"photo-0", "photo-1"})
                     d.owner->call("POST", "/rename-file",
                                   {{"instance", d.ownerInstance},
                                    {"checksum", d.photos.at(std::string(photo) + ".jpg")},
                                    {"name", std::string(photo) + " renamed.jpg"}});
             },
             false},
        };
    }

    // Runs the case on devices of its own below `base`. With a delay the
    // member is killed that many milliseconds after the ask and started
    // again; where the kill landed is returned.
    std::string runCase(const EditCase& editCase, const fs::path& base, std::optional<int> killAfterMs)
    {
        Devices d;
        startCloned(d, base);
        if (HasFatalFailure())
            return {};
        Expected expected = photosOf(d);
        editCase.edit(d, expected);
        if (HasFatalFailure())
            return {};
        const std::string headBefore = memberHead(d);
        const std::size_t logFrom = d.member->log().size();
        std::vector<Task> asking =
            askAtOnce(editCase.bothAsk ? d.views() : std::vector<Device>{d.memberView()});
        std::string landing;
        if (killAfterMs) {
            sleep(std::chrono::milliseconds(*killAfterMs));
            d.member->kill();
            landing = killLanding(d, headBefore, logFrom);
            std::cout << "[two devices] " << editCase.name << ": member killed " << *killAfterMs
                      << " ms after the ask, " << landing << std::endl;
            EXPECT_TRUE(d.member->startAndWait()) << d.member->logTail(100);
        }
        for (Task& task : asking)
            task.join();
        expectSettled(d, expected);
        return landing;
    }
    // Random edits on both devices; the run's state.
    struct RandomRun {
        Devices& d;
        Expected& expected;
        std::mt19937_64& random;
        std::vector<std::string> photos;
        // The photos each device sent to the trash (owner, member).
        std::set<std::string> trashed[2];
        // Keyword to the photo it was added to.
        std::map<std::string, std::string> keywordPhotos;
        int edits = 0;

        // A photo this device did not send to the trash; empty when none is left.
        std::string pickPhoto(bool onOwner)
        {
            std::vector<std::string> left;
            for (const std::string& photo : photos)
                if (!trashed[onOwner ? 0 : 1].count(photo))
                    left.push_back(photo);
            if (left.empty())
                return {};
            return left[std::uniform_int_distribution<std::size_t>(0, left.size() - 1)(random)];
        }
        std::string label(bool onOwner)
        {
            return std::string(onOwner ? "owner" : "member") + "-" + std::to_string(++edits);
        }
        void keyword(bool onOwner, const std::string& photo, const std::string& keyword)
        {
            addKeyword(d, onOwner, photo, keyword, expected);
            keywordPhotos[keyword] = photo;
        }
    };

    // One kind of random edit: made on the device (the owner when onOwner),
    // it tells what it did.
    struct RandomEdit {
        const char* name;
        std::function<std::string(RandomRun&, bool onOwner)> make;
    };

    static std::vector<RandomEdit> randomEdits()
    {
        return {
            {"import of a shared name",
             [](RandomRun& run, bool onOwner) {
                 const std::string name =
                     "S" + std::to_string(std::uniform_int_distribution<int>(1, 2)(run.random)) + ".jpg";
                 importPhoto(run.d, onOwner, name, run.expected);
                 // Half the time the other device imports a photo of that name and day too.
                 if (std::bernoulli_distribution(0.5)(run.random)) {
                     importPhoto(run.d, !onOwner, name, run.expected);
                     return "imports " + name + " on both devices";
                 }
                 return "imports " + name;
             }},
            {"keyword",
             [](RandomRun& run, bool onOwner) {
                 const std::string photo = run.pickPhoto(onOwner);
                 if (photo.empty())
                     return std::string("finds no photo for a keyword");
                 const std::string keyword = "kw-" + run.label(onOwner);
                 run.keyword(onOwner, photo, keyword);
                 return "adds " + keyword + " to " + photo.substr(0, 12);
             }},
            {"caption",
             [](RandomRun& run, bool onOwner) {
                 const std::string photo = run.pickPhoto(onOwner);
                 if (photo.empty())
                     return std::string("finds no photo for a caption");
                 const std::string caption = "caption " + run.label(onOwner);
                 const Device device = run.d.view(onOwner);
                 device.peer->call("POST", "/caption",
                                   {{"instance", device.instance}, {"checksum", photo}, {"caption", caption}});
                 run.expected.captions[photo].insert(caption);
                 return "captions " + photo.substr(0, 12) + " '" + caption + "'";
             }},
            {"event rename",
             [](RandomRun& run, bool onOwner) {
                 const std::string name = "Trip " + run.label(onOwner);
                 renameEvent(run.d, onOwner, name, run.expected);
                 return "renames the event '" + name + "'";
             }},
            {"trash",
             [](RandomRun& run, bool onOwner) {
                 const std::string photo = run.pickPhoto(onOwner);
                 if (photo.empty())
                     return std::string("finds no photo to trash");
                 const Device device = run.d.view(onOwner);
                 device.peer->call("POST", "/delete", {{"instance", device.instance}, {"checksum", photo}});
                 run.trashed[onOwner ? 0 : 1].insert(photo);
                 return "trashes " + photo.substr(0, 12);
             }},
            {"sidecar on both",
             [](RandomRun& run, bool onOwner) {
                 const std::string photo = run.pickPhoto(onOwner);
                 if (photo.empty() || run.trashed[onOwner ? 1 : 0].count(photo))
                     return std::string("finds no photo for keywords on both");
                 const std::string first = "kw-" + run.label(onOwner);
                 const std::string second = "kw-" + run.label(!onOwner);
                 run.keyword(onOwner, photo, first);
                 run.keyword(!onOwner, photo, second);
                 return "adds " + first + " and, on the other device, " + second + " to " + photo.substr(0, 12);
             }},
        };
    }
};

TEST_F(TwoDevices, RandomEditsOnBothDevicesSettle)
{
    const int trials = environmentNumber("QUILLO_TWO_DEVICES_TRIALS", 3);
    std::mt19937_64 random(test::killTestSeed());
    const std::vector<RandomEdit> edits = randomEdits();
    test::runInLoop([&] {
        for (int trial = 0; trial < trials; ++trial) {
            Devices d;
            startCloned(d, temp.path() / ("random-" + std::to_string(trial)));
            if (HasFatalFailure())
                return;
            Expected expected = photosOf(d);
            RandomRun run{d, expected, random, {}, {}, {}, 0};
            for (const auto& [name, checksum] : d.photos)
                run.photos.push_back(checksum);
            std::string script;
            const int count = std::uniform_int_distribution<int>(2, 6)(random);
            for (int i = 0; i < count && !HasFatalFailure(); ++i) {
                const bool onOwner = std::uniform_int_distribution<int>(0, 1)(random) == 0;
                const RandomEdit& edit = edits[std::uniform_int_distribution<std::size_t>(0, edits.size() - 1)(random)];
                script += std::string(onOwner ? "owner" : "member") + " " + edit.make(run, onOwner) + "; ";
            }
            SCOPED_TRACE("trial " + std::to_string(trial) + ": " + script);
            std::cout << "[two devices] trial " << trial << ": " << script << std::endl;
            if (HasFatalFailure())
                return;
            // A photo sent to the trash on either device may leave the library, with its keywords and captions.
            for (const std::set<std::string>& gone : run.trashed)
                for (const std::string& photo : gone) {
                    expected.contents.erase(photo);
                    expected.captions.erase(photo);
                    for (const auto& [keyword, of] : run.keywordPhotos)
                        if (of == photo)
                            expected.keywords.erase(keyword);
                }
            for (Task& task : askAtOnce(d.views()))
                task.join();
            expectSettled(d, expected);
        }
    });
}

TEST_F(TwoDevices, EditsMetInOneSynchronisationSettle)
{
    test::runInLoop([&] {
        int index = 0;
        for (const EditCase& editCase : editCases()) {
            SCOPED_TRACE(editCase.name);
            runCase(editCase, temp.path() / ("case-" + std::to_string(index++)), std::nullopt);
        }
    });
}

TEST_F(TwoDevices, AMemberKilledInItsSynchronisationSettles)
{
    const std::vector<EditCase> cases = editCases();
    const int trials = environmentNumber("QUILLO_TWO_DEVICES_KILL_TRIALS", static_cast<int>(cases.size()));
    // Most kills land inside the synchronisation: its merge and its moves take a few tens of milliseconds.
    const int window = environmentNumber("QUILLO_TWO_DEVICES_KILL_WINDOW_MS", 60);
    std::mt19937_64 random(test::killTestSeed());
    std::map<std::string, int> landed;
    test::runInLoop([&] {
        for (int trial = 0; trial < trials; ++trial) {
            const EditCase& editCase = cases[static_cast<std::size_t>(trial) % cases.size()];
            const int delay = std::uniform_int_distribution<int>(0, window)(random);
            SCOPED_TRACE("kill " + std::to_string(trial) + ", " + editCase.name + ", " + std::to_string(delay) +
                         " ms after the ask");
            ++landed[runCase(editCase, temp.path() / ("kill-" + std::to_string(trial)), delay)];
        }
    });
    std::cout << "[two devices] " << trials << " kills:";
    for (const auto& [where, count] : landed)
        std::cout << " " << count << " " << where << ";";
    std::cout << std::endl;
}

} // namespace quillo::two_devices_test
