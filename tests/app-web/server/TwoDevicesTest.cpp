// Two devices that edit one library and synchronise at once: two test peers
// (quillo-peer with a libraries folder), the owner of a library of photos
// (a desktop with the storage limit a new library has), one event "Trip"
// holding two of them, and a home server that accepted its invitation and
// keeps every file. After the edits the devices synchronise every two
// seconds until they settle, for at most 30 s: all list the same files with
// the same places, checksums, captions and trash state at the same HEAD; no
// device lists a file twice, the same bytes as two files, a file without a
// place unless missing, or present where its disk does not hold it; every
// file of a disk (but catalog files and hidden and "remotely-deleted" ones)
// is listed present at its place; the home server holds every file; each
// photo and each sidecar version made lies at a listed place on some
// device, each keyword added is in a listed sidecar and named by every
// device's keyword tree and its photo's keywords (but where the photo's
// sidecar changed on two devices at once), and no refresh of keywords is
// left pending. Then two rounds of each synchronising in turn, after which
// all of that still holds and no device's listing changed. A failure prints
// each device's listing, the files on its disk that no listing names, and
// the ends of the logs.
//
// Fixed cases (TwoDevices.EditsMetInOneSynchronisationSettle), the same
// with the member killed with SIGKILL at a seeded moment after it was
// asked to synchronise (each kill prints where it landed), and seeded
// random edits from a small table, the devices then synchronising at once
// or in turn: on both devices, and on three, where a third device (a
// laptop keeping every file) joins by invitation after the owner gave
// photos keywords, and the three settle before the edits. Each trial prints
// its seed. Besides, a sidecar changed on both devices that the owner takes
// in by a fast-forward (run with the fixed cases). Runs as the CTest tests
// TwoDevices, TwoDevicesKill, TwoDevicesRandom and TwoDevicesRandomThree,
// in mount and network namespaces made for them (QUILLO_TWO_DEVICES_NETNS,
// with QUILLO_PEER_BINARY naming the test peer); elsewhere it is skipped.
// QUILLO_TWO_DEVICES_TRIALS sets the random trials on two devices,
// QUILLO_TWO_DEVICES_THREE_TRIALS those on three,
// QUILLO_TWO_DEVICES_KILL_TRIALS the kills and
// QUILLO_TWO_DEVICES_KILL_WINDOW_MS the latest kill after the ask
// (QUILLO_KILL_SEED replays a run; a trial's seed with one trial replays it).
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
#include "librarybase/schema/SchemaEnums.h"
#include "librarystorage/revisions/HeadFile.h"
#include "librarystorage/sync/PendingMoves.h"
#include "tests/app-web/server/DeviceListings.h"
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
    // Keyword to the checksum of its photo: each device's keyword tree
    // names it, and the photo has it where it is listed out of the trash.
    std::map<std::string, std::string> listedKeywords;
    // Checksum of a photo to the captions it may have.
    std::map<std::string, std::set<std::string>> captions;
    // Event id to the captions it may have.
    std::map<std::string, std::set<std::string>> eventCaptions;
};

Listing listingOf(const Device& device) { return kill_test::listingOf(*device.peer, device.instance); }

// Whether a catalog must list the file at that path below the library (one
// that filesOnDisk gives): not a catalog file, nor a copy set aside in
// "remotely-deleted".
bool listedByCatalog(const std::string& path)
{
    return fs::path(path).extension() != ".quillonode" && path.rfind("remotely-deleted/", 0) != 0;
}

bool unknownChecksum(const std::string& checksum)
{
    return checksum.find_first_not_of('0') == std::string::npos;
}

std::string joined(const auto& texts)
{
    std::string text;
    for (const std::string& item : texts)
        text += (text.empty() ? "" : ", ") + item;
    return text;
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
    const std::vector<Listing>& listings() const { return m_listings; }

    // Each device's listing and the files of its disk that no listing names.
    std::string report() const
    {
        std::string text;
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            const Device& device = m_devices[i];
            const Listing& listing = m_listings[i];
            text += "== " + device.name + " (" + device.library.string() + ")" +
                    (listing.answered ? ", HEAD " + listing.head.substr(0, 16) : ", no answer") + "\n";
            if (!listing.keywords.empty())
                text += "  keywords: " + joined(listing.keywords) + "\n";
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
                        "': " + file.shared() +
                        (file.keywords.empty() ? std::string() : ", keywords " + joined(file.keywords)) + "\n";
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

    // No file twice, nor the same bytes as two files, each with a place of
    // its own, those present on the disk, and every file of the disk listed.
    void checkDevice(std::size_t index)
    {
        const Device& device = m_devices[index];
        const Listing& listing = m_listings[index];
        if (!listing.answered) {
            problem(device.name + " does not answer");
            return;
        }
        if (listing.refreshesPending > 0)
            problem(device.name + " still has " + std::to_string(listing.refreshesPending) +
                    " keyword or file-relation refreshes pending");
        std::map<std::string, std::string> places;
        std::set<std::string> ids;
        // Checksum to the file out of the trash that has it.
        std::map<std::string, std::string> bytes;
        std::set<std::string> missingPlaces;
        for (const ListedFile& file : listing.files) {
            if (!ids.insert(file.id).second)
                problem(device.name + " lists file " + file.id + " twice, once at '" + file.place + "'");
            if (!file.inTrash && !unknownChecksum(file.checksum))
                if (const auto [other, added] = bytes.emplace(file.checksum, file.id);
                    !added && other->second != file.id)
                    problem(device.name + " lists the bytes " + file.checksum.substr(0, 12) + " as two files, " +
                            other->second + " and " + file.id + " (" + file.path + ")");
            // A device keeps no place for a file of a folder it does not
            // store, nor for one in another device's trash: the file is missing here.
            if (file.place.empty()) {
                if (!file.missing)
                    problem(device.name + " lists file " + file.id + " (" + file.path + ")" +
                            (file.inTrash ? " in the trash" : "") + " present with no place");
                if (device.holdsEveryFile && !file.inTrash)
                    problem(device.name + " keeps no place for file " + file.id + " (" + file.path + ")");
                continue;
            }
            if (const auto [other, added] = places.emplace(file.place, file.id); !added && other->second != file.id)
                problem(device.name + " lists two files at " + file.place);
            if (device.holdsEveryFile && file.missing && !file.inTrash)
                problem(device.name + " misses " + file.place);
            if (file.missing) {
                missingPlaces.insert(file.place);
                continue;
            }
            const std::string held = checksumOfFile(device.library / file.place);
            m_disk[index][file.place] = held;
            if (held.empty())
                problem(device.name + " lists " + file.place + " present, and no such file is on its disk");
            else if (held != file.checksum)
                problem(device.name + " lists " + file.place + " present with checksum " + file.checksum.substr(0, 12) +
                        ", its disk holds " + held.substr(0, 12));
        }
        for (const std::string& path : filesOnDisk(device.library))
            if (listedByCatalog(path) && !m_disk[index].count(path))
                problem(device.name + "'s disk holds " + path + " " +
                        checksumOfFile(device.library / path).substr(0, 12) +
                        (missingPlaces.count(path) ? ", which its catalog lists missing"
                                                   : ", which its catalog does not list"));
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
        for (const auto& [keyword, photo] : m_expected.listedKeywords)
            for (std::size_t i = 0; i < m_devices.size(); ++i) {
                const Listing& listing = m_listings[i];
                if (!listing.answered)
                    continue;
                if (!listing.keywords.count(keyword))
                    problem(m_devices[i].name + "'s keyword tree does not name " + keyword);
                for (const ListedFile& file : listing.files)
                    if (file.checksum == photo && !file.inTrash &&
                        std::find(file.keywords.begin(), file.keywords.end(), keyword) == file.keywords.end())
                        problem(m_devices[i].name + " does not give " + file.path + (file.missing ? " (missing)" : "") +
                                " the keyword " + keyword);
            }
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

// What changed in each device's listing from `before` to `after`.
std::vector<std::string> listingChanges(const std::vector<Device>& devices, const std::vector<Listing>& before,
                                        const std::vector<Listing>& after)
{
    std::vector<std::string> changes;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        for (const std::string& record : before[i].records)
            if (!after[i].records.count(record))
                changes.push_back(devices[i].name + " no longer lists " + record);
        for (const std::string& record : after[i].records)
            if (!before[i].records.count(record))
                changes.push_back(devices[i].name + " now lists " + record);
    }
    return changes;
}

// The devices synchronise every two seconds until the checks hold or the
// limit passes; then two rounds of each synchronising in turn, after which
// the checks must still hold and every listing be as it was. The problems of
// the last look (none when the devices settled) and its report.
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
    // Settled: two more rounds of every device synchronising change nothing.
    const std::vector<Listing> settled = look->listings();
    for (int round = 0; round < 2; ++round)
        for (const Device& device : devices)
            askToSynchronize(device);
    look.emplace(devices, expected);
    std::vector<std::string> problems;
    for (const std::string& text : look->problems())
        problems.push_back("after two more rounds of synchronising: " + text);
    for (const std::string& text : listingChanges(devices, settled, look->listings()))
        problems.push_back("after two more rounds of synchronising, " + text);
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
        // A further device that joins by invitation, a laptop that keeps
        // every file; none unless a run starts it.
        std::unique_ptr<KillablePeer> third;
        std::string thirdID;
        std::string thirdInstance;
        std::string event;
        // Photo file names to their checksums.
        std::map<std::string, std::string> photos;
        int shades = 10;

        fs::path ownerLibrary() const { return owner->libraries() / "Holiday"; }
        fs::path memberLibrary() const { return member->libraries() / "Holiday"; }
        Device ownerView() const { return {"owner", owner.get(), ownerInstance, ownerLibrary(), false}; }
        Device memberView() const { return {"member", member.get(), memberInstance, memberLibrary(), true}; }
        Device thirdView() const
        {
            return {"third device", third.get(), thirdInstance, third->libraries() / "Holiday", true};
        }
        // The owner, the member and, once started, the third device.
        std::vector<Device> views() const
        {
            std::vector<Device> all{ownerView(), memberView()};
            if (third)
                all.push_back(thirdView());
            return all;
        }
        Device view(bool onOwner) const { return onOwner ? ownerView() : memberView(); }
    };

    // Paired devices, the owner's library of photos with the event "Trip"
    // holding photo-0 and photo-1, cloned to the member, which holds every
    // photo. The owner keeps the storage limit a new library has on a
    // desktop, the member none (it keeps every file).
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
        EXPECT_EQ(storageLimitOf(*d.owner, d.ownerInstance), static_cast<int>(SyncLimitMode::manual));
        EXPECT_EQ(storageLimitOf(*d.member, d.memberInstance), static_cast<int>(SyncLimitMode::none));
    }

    // The storage limit mode of the device's own instance of the library; -1 when it lists none.
    static int storageLimitOf(KillablePeer& peer, const std::string& instance)
    {
        int mode = -1;
        peer.answers("/libraries", [&](const json& list) {
            for (const json& library : list)
                for (const json& listed : library["instances"])
                    if (listed["id"] == instance && listed["own"].get<bool>())
                        mode = listed["limit"];
            return true;
        });
        return mode;
    }

    // The third device paired with both and invited by the owner, once it
    // holds every file the owner lists.
    void startThird(Devices& d)
    {
        d.third = std::make_unique<KillablePeer>(std::getenv("QUILLO_PEER_BINARY"), d.base / "third", true, "notebook");
        d.third->addArguments(peerArguments);
        d.third->start();
        ASSERT_NO_FATAL_FAILURE(pair(*d.owner, *d.third)) << d.third->log();
        ASSERT_NO_FATAL_FAILURE(pair(*d.member, *d.third)) << d.third->log();
        d.thirdID = d.third->call("GET", "/self")["id"];
        ASSERT_TRUE(waitUntil([&] {
            return connected(*d.owner, d.thirdID) && connected(*d.member, d.thirdID) &&
                   connected(*d.third, d.ownerID) && connected(*d.third, d.memberID);
        }));
        ASSERT_NO_FATAL_FAILURE(
            inviteAndWaitForClone(*d.owner, d.ownerInstance, d.library, *d.third, d.thirdID, d.thirdInstance, [&] {
                const Listing owned = listingOf(d.ownerView());
                const Listing held = listingOf(d.thirdView());
                return held.files.size() == owned.files.size() &&
                       std::none_of(held.files.begin(), held.files.end(),
                                    [](const ListedFile& file) { return file.missing; });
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
    static void importPhoto(Devices& d, const Device& device, const std::string& name, Expected& expected)
    {
        const fs::path folder = d.base / ("import-" + std::to_string(d.shades));
        fs::create_directories(folder);
        test::writePhoto(folder / name, d.shades++);
        test::datePhoto(folder / name, importDay);
        const json imported = device.peer->call("POST", "/import", {{"instance", device.instance}, {"photos", folder.string()}});
        ASSERT_EQ(imported["files"], 1) << imported.dump();
        expected.contents[checksumOfFile(folder / name)] = "the " + device.name + "'s import of " + name;
    }

    // Adds the keyword to the photo on the device, which then must be in a
    // listed sidecar and in every device's keyword tree; the checksum of the
    // sidecar that names it on the device.
    static std::string addKeyword(const Device& device, const std::string& photo, const std::string& keyword,
                                  Expected& expected)
    {
        device.peer->call("POST", "/keyword", {{"instance", device.instance}, {"checksum", photo}, {"keyword", keyword}});
        expected.keywords.insert(keyword);
        expected.listedKeywords[keyword] = photo;
        for (const std::string& path : filesOnDisk(device.library))
            if (fs::path(path).extension() == ".xmp" &&
                test::readFile(device.library / path).find(keyword) != std::string::npos)
                return checksumOfFile(device.library / path);
        ADD_FAILURE() << "no sidecar on the " << device.name << "'s disk names " << keyword;
        return {};
    }

    // The same, and that sidecar's bytes must then lie at a listed place.
    static void addKeywordKept(const Device& device, const std::string& photo, const std::string& keyword,
                               Expected& expected)
    {
        const std::string sidecar = addKeyword(device, photo, keyword, expected);
        expected.contents[sidecar] = "the " + device.name + "'s sidecar naming " + keyword;
    }

    static void renameEvent(const Devices& d, const Device& device, const std::string& name, Expected& expected)
    {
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
                                      << d.member->logTail(150) << (d.third ? d.third->logTail(150) : std::string());
    }

    // Edits made on the devices before they synchronise, what must hold
    // then, and whether both are asked to synchronise at once or the member alone.
    struct EditCase {
        const char* name;
        std::function<void(Devices&, Expected&)> edit;
        bool bothAsk;
    };

    // Keywords given to one photo on two devices at once: the catalogs may
    // name only one device's, the other staying in its sidecar.
    static void madeOnBoth(Expected& expected, const std::vector<std::string>& keywords)
    {
        for (const std::string& keyword : keywords)
            expected.listedKeywords.erase(keyword);
    }

    static std::vector<EditCase> editCases()
    {
        return {
            {"photos of one name and day imported on both devices",
             [](Devices& d, Expected& expected) {
                 importPhoto(d, d.ownerView(), "N1.jpg", expected);
                 importPhoto(d, d.memberView(), "N1.jpg", expected);
             },
             true},
            // The member's shoe-box folder is the older twin, the one both devices keep.
            {"photos of one name and day imported on both devices, the member's first",
             [](Devices& d, Expected& expected) {
                 importPhoto(d, d.memberView(), "N1.jpg", expected);
                 importPhoto(d, d.ownerView(), "N1.jpg", expected);
             },
             true},
            {"one photo's sidecar made on both devices",
             [](Devices& d, Expected& expected) {
                 addKeywordKept(d.ownerView(), d.photos.at("photo-0.jpg"), "owner-kw", expected);
                 addKeywordKept(d.memberView(), d.photos.at("photo-0.jpg"), "member-kw", expected);
                 madeOnBoth(expected, {"owner-kw", "member-kw"});
             },
             false},
            {"one photo's sidecar made on both devices, its event renamed on the owner",
             [](Devices& d, Expected& expected) {
                 addKeywordKept(d.ownerView(), d.photos.at("photo-0.jpg"), "owner-kw", expected);
                 renameEvent(d, d.ownerView(), "Trip renamed", expected);
                 addKeywordKept(d.memberView(), d.photos.at("photo-0.jpg"), "member-kw", expected);
                 madeOnBoth(expected, {"owner-kw", "member-kw"});
             },
             false},
            // The owner holds the photo's shoe-box folder without storing it: its
            // fetcher brings the member's version of the sidecar in place of its own.
            {"a keyword added on the member to a sidecar the owner made",
             [](Devices& d, Expected& expected) {
                 addKeyword(d.ownerView(), d.photos.at("photo-2.jpg"), "owner-kw", expected);
                 const auto [problems, report] = settle(d.views(), expected);
                 ASSERT_TRUE(problems.empty()) << "before the member's edit:\n" << listed(problems) << report;
                 addKeywordKept(d.memberView(), d.photos.at("photo-2.jpg"), "member-kw", expected);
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
    // Random edits on the devices (the owner first, the member, then any
    // third device) before they synchronise; the trial's state.
    struct RandomRun {
        Devices& d;
        Expected& expected;
        std::mt19937_64& random;
        std::vector<Device> devices;
        std::vector<std::string> photos;
        // Per device, the photos it sent to the trash.
        std::vector<std::set<std::string>> trashed;
        // Keyword to the photo it was added to in this round.
        std::map<std::string, std::string> keywordPhotos;
        // Photo to the devices that changed its sidecar in this round.
        std::map<std::string, std::set<std::size_t>> sidecarEditors;
        // The photos whose sidecars all devices held before the round.
        std::set<std::string> agreedSidecars;
        int edits = 0;

        RandomRun(Devices& on, Expected& expect, std::mt19937_64& generator)
            : d(on), expected(expect), random(generator), devices(on.views()), trashed(devices.size())
        {
            for (const auto& [name, checksum] : d.photos)
                photos.push_back(checksum);
        }

        const std::string& name(std::size_t on) const { return devices[on].name; }
        // A device other than `on`.
        std::size_t other(std::size_t on)
        {
            const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, devices.size() - 2)(random);
            return pick < on ? pick : pick + 1;
        }
        // A photo none of these devices sent to the trash; empty when none is left.
        std::string pickPhoto(std::initializer_list<std::size_t> on)
        {
            std::vector<std::string> left;
            for (const std::string& photo : photos)
                if (std::none_of(on.begin(), on.end(),
                                 [&](std::size_t device) { return trashed[device].count(photo) != 0; }))
                    left.push_back(photo);
            if (left.empty())
                return {};
            return left[std::uniform_int_distribution<std::size_t>(0, left.size() - 1)(random)];
        }
        std::string label(std::size_t on)
        {
            return std::string(on == 0 ? "owner" : on == 1 ? "member" : "third") + "-" + std::to_string(++edits);
        }
        std::string keyword(std::size_t on, const std::string& photo)
        {
            const std::string keyword = "kw-" + label(on);
            addKeyword(devices[on], photo, keyword, expected);
            keywordPhotos[keyword] = photo;
            sidecarEditors[photo].insert(on);
            return keyword;
        }
        std::string caption(std::size_t on, const std::string& photo)
        {
            const std::string caption = "caption " + label(on);
            devices[on].peer->call("POST", "/caption",
                                   {{"instance", devices[on].instance}, {"checksum", photo}, {"caption", caption}});
            expected.captions[photo].insert(caption);
            return caption;
        }
        void trash(std::size_t on, const std::string& photo)
        {
            devices[on].peer->call("POST", "/delete", {{"instance", devices[on].instance}, {"checksum", photo}});
            trashed[on].insert(photo);
        }

        // What the round may lose: a photo sent to the trash on any device
        // may leave the library with its keywords and captions; a keyword
        // given to a photo whose sidecar changed on two devices may be named
        // by no catalog, and stay only in a copy set aside where that sidecar
        // was held before.
        void expectAfterRound()
        {
            for (const std::set<std::string>& gone : trashed)
                for (const std::string& photo : gone) {
                    expected.contents.erase(photo);
                    expected.captions.erase(photo);
                    for (auto it = expected.listedKeywords.begin(); it != expected.listedKeywords.end();)
                        if (it->second == photo) {
                            expected.keywords.erase(it->first);
                            it = expected.listedKeywords.erase(it);
                        } else {
                            ++it;
                        }
                }
            for (const auto& [keyword, photo] : keywordPhotos)
                if (sidecarEditors[photo].size() > 1) {
                    expected.listedKeywords.erase(keyword);
                    if (agreedSidecars.count(photo))
                        expected.keywords.erase(keyword);
                }
        }
    };

    // One kind of random edit: made on the device `on` (an index of
    // RandomRun::devices), it tells what was done.
    struct RandomEdit {
        const char* name;
        std::function<std::string(RandomRun&, std::size_t on)> make;
    };

    static std::vector<RandomEdit> randomEdits()
    {
        return {
            {"import of a shared name",
             [](RandomRun& run, std::size_t on) {
                 const std::string name =
                     "S" + std::to_string(std::uniform_int_distribution<int>(1, 2)(run.random)) + ".jpg";
                 importPhoto(run.d, run.devices[on], name, run.expected);
                 // Half the time another device imports a photo of that name and day too.
                 if (std::bernoulli_distribution(0.5)(run.random)) {
                     const std::size_t other = run.other(on);
                     importPhoto(run.d, run.devices[other], name, run.expected);
                     return run.name(on) + " and " + run.name(other) + " import " + name;
                 }
                 return run.name(on) + " imports " + name;
             }},
            {"keyword",
             [](RandomRun& run, std::size_t on) {
                 const std::string photo = run.pickPhoto({on});
                 if (photo.empty())
                     return run.name(on) + " finds no photo for a keyword";
                 const std::string keyword = run.keyword(on, photo);
                 return run.name(on) + " adds " + keyword + " to " + photo.substr(0, 12);
             }},
            {"caption",
             [](RandomRun& run, std::size_t on) {
                 const std::string photo = run.pickPhoto({on});
                 if (photo.empty())
                     return run.name(on) + " finds no photo for a caption";
                 const std::string caption = run.caption(on, photo);
                 return run.name(on) + " captions " + photo.substr(0, 12) + " '" + caption + "'";
             }},
            {"event rename",
             [](RandomRun& run, std::size_t on) {
                 // The event leaves a device that moved all its photos elsewhere.
                 const Listing listing = listingOf(run.devices[on]);
                 if (std::none_of(listing.events.begin(), listing.events.end(),
                                  [&](const json& event) { return event["event"] == run.d.event; }))
                     return run.name(on) + " lists no event to rename";
                 const std::string name = "Trip " + run.label(on);
                 renameEvent(run.d, run.devices[on], name, run.expected);
                 return run.name(on) + " renames the event '" + name + "'";
             }},
            {"trash",
             [](RandomRun& run, std::size_t on) {
                 const std::string photo = run.pickPhoto({on});
                 if (photo.empty())
                     return run.name(on) + " finds no photo to trash";
                 run.trash(on, photo);
                 return run.name(on) + " trashes " + photo.substr(0, 12);
             }},
            {"sidecar on two devices",
             [](RandomRun& run, std::size_t on) {
                 const std::size_t other = run.other(on);
                 const std::string photo = run.pickPhoto({on, other});
                 if (photo.empty())
                     return run.name(on) + " finds no photo for keywords on two devices";
                 const std::string first = run.keyword(on, photo);
                 const std::string second = run.keyword(other, photo);
                 return run.name(on) + " adds " + first + " and " + run.name(other) + " " + second + " to " +
                        photo.substr(0, 12);
             }},
            {"new event",
             [](RandomRun& run, std::size_t on) {
                 const std::string photo = run.pickPhoto({on});
                 if (photo.empty())
                     return run.name(on) + " finds no photo for a new event";
                 const std::string name = "New " + run.label(on);
                 const Device& device = run.devices[on];
                 const json made = device.peer->call(
                     "POST", "/event", {{"instance", device.instance}, {"name", name}, {"checksums", {photo}}});
                 run.expected.eventCaptions[made["event"]].insert(name);
                 return run.name(on) + " moves " + photo.substr(0, 12) + " into a new event '" + name + "'";
             }},
            {"trash on a member while the owner edits",
             [](RandomRun& run, std::size_t on) {
                 const std::size_t member = on == 0 ? run.other(0) : on;
                 const std::string photo = run.pickPhoto({0, member});
                 if (photo.empty())
                     return run.name(member) + " finds no photo to trash while the owner edits it";
                 run.trash(member, photo);
                 const std::string edit = std::bernoulli_distribution(0.5)(run.random)
                                              ? "adds " + run.keyword(0, photo)
                                              : "captions it '" + run.caption(0, photo) + "'";
                 return run.name(member) + " trashes " + photo.substr(0, 12) + ", the owner " + edit;
             }},
        };
    }

    // Random edits on the run's devices, then all are asked to synchronise
    // at once or one after the other, in a random order; what was done.
    static std::string editAndAsk(RandomRun& run)
    {
        const std::vector<RandomEdit> edits = randomEdits();
        std::string script;
        const int count = std::uniform_int_distribution<int>(2, 6)(run.random);
        for (int i = 0; i < count && !HasFatalFailure(); ++i) {
            const std::size_t on = std::uniform_int_distribution<std::size_t>(0, run.devices.size() - 1)(run.random);
            const RandomEdit& edit = edits[std::uniform_int_distribution<std::size_t>(0, edits.size() - 1)(run.random)];
            script += edit.make(run, on) + "; ";
        }
        if (HasFatalFailure())
            return script;
        run.expectAfterRound();
        if (std::bernoulli_distribution(0.5)(run.random)) {
            script += "all synchronise at once";
            std::cout << "[two devices] " << script << std::endl;
            for (Task& task : askAtOnce(run.devices))
                task.join();
            return script;
        }
        std::vector<Device> order = run.devices;
        std::shuffle(order.begin(), order.end(), run.random);
        script += "they synchronise in turn:";
        for (const Device& device : order)
            script += " " + device.name;
        std::cout << "[two devices] " << script << std::endl;
        for (const Device& device : order)
            askToSynchronize(device);
        return script;
    }

    // Runs the trials the variable asks for (`fallback` unless it is set),
    // each on devices of its own below a folder named `folder` and its
    // number, the owner and member cloned, with a generator seeded by the
    // run's seed and its number: a trial replays alone with that seed and
    // one trial. The trial is told what names it in a failure.
    void runTrials(const char* variable, int fallback, const std::string& folder,
                   const std::function<void(Devices&, Expected&, std::mt19937_64&, const std::string& trial)>& trial)
    {
        const int trials = environmentNumber(variable, fallback);
        const std::uint64_t seed = test::killTestSeed();
        test::runInLoop([&] {
            for (int index = 0; index < trials && !HasFatalFailure(); ++index) {
                const std::uint64_t own = seed + static_cast<std::uint64_t>(index);
                const std::string name = "trial " + std::to_string(index) + ", seed " + std::to_string(own);
                std::cout << "[two devices] " << name << std::endl;
                const auto began = std::chrono::steady_clock::now();
                std::mt19937_64 random(own);
                Devices d;
                startCloned(d, temp.path() / (folder + std::to_string(index)));
                if (HasFatalFailure())
                    return;
                Expected expected = photosOf(d);
                trial(d, expected, random, name);
                const auto took = std::chrono::steady_clock::now() - began;
                std::cout << "[two devices] " << name << " took "
                          << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s" << std::endl;
            }
        });
    }
};

TEST_F(TwoDevices, RandomEditsOnBothDevicesSettle)
{
    runTrials("QUILLO_TWO_DEVICES_TRIALS", 3, "random-", [&](Devices& d, Expected& expected, std::mt19937_64& random,
                                                          const std::string& trial) {
        RandomRun run(d, expected, random);
        const std::string script = editAndAsk(run);
        SCOPED_TRACE(trial + ": " + script);
        if (!HasFatalFailure())
            expectSettled(d, expected);
    });
}

// A third device joins the library after the owner gave photos keywords,
// the three settle, then random edits on all three.
TEST_F(TwoDevices, RandomEditsOnThreeDevicesSettle)
{
    runTrials("QUILLO_TWO_DEVICES_THREE_TRIALS", 2, "three-", [&](Devices& d, Expected& expected,
                                                               std::mt19937_64& random, const std::string& trial) {
        std::set<std::string> keyworded;
        std::string joining = "the owner adds";
        const int keywords = std::uniform_int_distribution<int>(1, 2)(random);
        for (int i = 0; i < keywords; ++i) {
            const std::string photo = d.photos.at(
                "photo-" + std::to_string(std::uniform_int_distribution<int>(0, photoCount - 1)(random)) + ".jpg");
            const std::string keyword = "kw-before-" + std::to_string(i);
            addKeyword(d.ownerView(), photo, keyword, expected);
            keyworded.insert(photo);
            joining += (i ? ", " : " ") + keyword + " to " + photo.substr(0, 12);
        }
        joining += ", then the third device joins";
        std::cout << "[two devices] " << joining << std::endl;
        {
            SCOPED_TRACE(trial + ": " + joining);
            ASSERT_NO_FATAL_FAILURE(startThird(d));
            expectSettled(d, expected);
        }
        RandomRun run(d, expected, random);
        run.agreedSidecars = keyworded;
        const std::string script = editAndAsk(run);
        SCOPED_TRACE(trial + ": " + joining + "; " + script);
        if (!HasFatalFailure())
            expectSettled(d, expected);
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

// A sidecar both devices hold changed on both, the member's version made a
// second later: the member's merge keeps its own, and the owner then
// fast-forwards to that merge. The owner sets its version aside with a
// warning, as after a merge made there, and takes the member's; every disk
// holds only what its catalog lists, and both list the member's keywords.
TEST_F(TwoDevices, AVersionAMergeElsewhereReplacedIsSetAsideAtAFastForward)
{
    test::runInLoop([&] {
        Devices d;
        startCloned(d, temp.path() / "fast-forward");
        if (HasFatalFailure())
            return;
        Expected expected = photosOf(d);
        const std::string photo = d.photos.at("photo-0.jpg");
        addKeyword(d.ownerView(), photo, "kw-agreed", expected);
        {
            SCOPED_TRACE("the sidecar made on the owner reaches the member");
            expectSettled(d, expected);
        }
        if (HasFailure())
            return;
        addKeyword(d.ownerView(), photo, "owner-kw", expected);
        sleep(1100ms);
        addKeywordKept(d.memberView(), photo, "member-kw", expected);
        expected.keywords.erase("owner-kw");
        madeOnBoth(expected, {"owner-kw"});
        const std::size_t ownerLogFrom = d.owner->log().size();
        askToSynchronize(d.memberView());
        expectSettled(d, expected);

        const std::string ownerLog = d.owner->log().substr(ownerLogFrom);
        EXPECT_NE(ownerLog.find("Fast-forward merging"), std::string::npos) << d.owner->logTail(150);
        EXPECT_NE(ownerLog.find("changed here and on another device; the version made here was set aside as"),
            std::string::npos)
            << d.owner->logTail(150);
        std::vector<std::string> setAside;
        for (const std::string& path : filesOnDisk(d.ownerLibrary()))
            if (path.rfind("remotely-deleted/", 0) == 0 &&
                test::readFile(d.ownerLibrary() / path).find("owner-kw") != std::string::npos)
                setAside.push_back(path);
        EXPECT_EQ(setAside.size(), 1u) << joined(filesOnDisk(d.ownerLibrary()));

        // The member's version gives the photo its keywords on both, once the owner has refreshed them.
        const auto keywordsOf = [&](const Listing& listing) {
            for (const ListedFile& file : listing.files)
                if (file.checksum == photo)
                    return std::set<std::string>(file.keywords.begin(), file.keywords.end());
            return std::set<std::string>();
        };
        const std::set<std::string> merged{"kw-agreed", "member-kw"};
        // Each device refreshes its keywords from the sidecar it holds in its own time.
        waitUntil(
            [&] {
                for (const Device& device : d.views()) {
                    const Listing listing = listingOf(device);
                    if (keywordsOf(listing) != merged || listing.keywords != merged)
                        return false;
                }
                return true;
            },
            settleLimit);
        const std::vector<Device> views = d.views();
        const Look look(views, expected);
        EXPECT_EQ(look.problems(), std::vector<std::string>()) << look.report();
        for (const Listing& listing : look.listings()) {
            EXPECT_EQ(keywordsOf(listing), merged) << look.report() << d.owner->logTail(200);
            EXPECT_EQ(listing.keywords, merged);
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
