// A photo sent to the trash on one of two devices: two test peers
// (quillo-peer with a libraries folder), the owner of a library of photos,
// one of which has a sidecar naming a keyword, and a home server that
// accepted its invitation and keeps every file. One device trashes a photo
// (the other may edit it meanwhile), then both synchronise, at once or one
// after the other, until they agree. Then both list the photo in the trash
// and the other device lists it missing, its bytes in its
// "remotely-deleted" with a log line naming them; the photo's sidecar stays
// listed and in place on both devices, and a copy of it lies beside the
// set-aside photo; each device's disk holds, outside "remotely-deleted",
// exactly what it lists present, and no entry is present without a place.
// One more round changes nothing. Runs as the CTest test RemoteTrash, in
// mount and network namespaces made for it (QUILLO_REMOTE_TRASH_NETNS, with
// QUILLO_PEER_BINARY naming the test peer); elsewhere it is skipped.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/Task.h"
#include "tests/app-web/server/DeviceListings.h"
#include "tests/app-web/server/KillablePeers.h"
#include "tests/app-web/server/PhotoFolders.h"

namespace quillo::remote_trash_test {

using namespace kill_test;

constexpr int photoCount = 3;
constexpr const char* setAsideFolder = "remotely-deleted";

// What both devices must agree on about a file.
std::string shared(const ListedFile& file)
{
    return file.name + " " + file.checksum.substr(0, 12) + (file.inTrash ? " in the trash" : "") + " caption '"
        + file.caption + "'";
}

// One device as the checks see it.
struct Device {
    std::string name;
    KillablePeer* peer = nullptr;
    std::string instance;
    fs::path library;
};

Listing listingOf(const Device& device) { return kill_test::listingOf(*device.peer, device.instance); }

// The files of the library's disk, catalog files left out: those below
// "remotely-deleted", or all the others.
std::vector<std::string> filesOnDisk(const fs::path& library, bool setAside)
{
    std::vector<std::string> paths;
    for (std::string& path : kill_test::filesOnDisk(library))
        if (fs::path(path).extension() != ".quillonode"
            && path.starts_with(std::string(setAsideFolder) + "/") == setAside)
            paths.push_back(std::move(path));
    return paths;
}

// What one case does and what it must find afterwards.
struct TrashCase {
    const char* name;
    // The device that trashes the photo, and whether the trashed photo is
    // the one with the sidecar.
    bool trashOnOwner;
    bool withSidecar;
    // What the other device does meanwhile; none when nothing.
    std::function<void(const Device& other, const std::string& photo)> edit;
    // A keyword the edit adds, which the listed sidecar must then hold on both devices.
    const char* keyword;
    // Both ask to synchronise at once, or the trashing device first.
    bool atOnce;
};

class RemoteTrash : public PeerKillTest {
protected:
    RemoteTrash() : PeerKillTest("QUILLO_REMOTE_TRASH_NETNS", "RemoteTrash") { peerArguments = {"--diagnostic-log"}; }

    struct Devices : PairedPeers {
        std::string memberInstance;
        // Photo file names to their checksums.
        std::map<std::string, std::string> photos;

        Device ownerView() const { return {"owner", owner.get(), ownerInstance, owner->libraries() / "Holiday"}; }
        Device memberView() const { return {"member", member.get(), memberInstance, member->libraries() / "Holiday"}; }
    };

    // Paired devices; the owner's library of photos, photo-0 with a sidecar
    // naming "kept-kw", cloned to the member, which holds every file.
    void startCloned(Devices& d, const fs::path& base)
    {
        ASSERT_NO_FATAL_FAILURE(startPaired(d, base));
        test::writePhotos(base / "photos", photoCount);
        ASSERT_NO_FATAL_FAILURE(createLibrary(d, base / "photos", photoCount, false));
        d.photos = checksumsByName(*d.owner, d.ownerInstance);
        ASSERT_EQ(d.photos.size(), static_cast<std::size_t>(photoCount));
        d.owner->call("POST", "/keyword",
            {{"instance", d.ownerInstance}, {"checksum", d.photos.at("photo-0.jpg")}, {"keyword", "kept-kw"}});
        ASSERT_NO_FATAL_FAILURE(inviteAndWaitForClone(d, d.memberInstance, [&] {
            const Listing held = listingOf(d.memberView());
            return held.files.size() == static_cast<std::size_t>(photoCount) + 1
                && std::none_of(
                    held.files.begin(), held.files.end(), [](const ListedFile& file) { return file.missing; });
        }));
    }

    // Asks each device to synchronise: at once, or one after the other.
    static void synchronise(const std::vector<Device>& devices, bool atOnce)
    {
        std::vector<Task> asking;
        for (const Device& device : devices) {
            const auto ask = [device] {
                try {
                    device.peer->callAside("POST", "/sync", {{"instance", device.instance}});
                } catch (const InterruptedException&) {
                    throw;
                } catch (const std::exception&) {
                    // The next round asks again.
                }
            };
            if (atOnce)
                asking.push_back(runTask(ask));
            else
                ask();
        }
        for (Task& task : asking)
            task.join();
    }
};

// What the devices show against the checks; empty when they hold.
class Look {
public:
    Look(const std::vector<Device>& devices, const TrashCase& trashCase, const std::string& photo)
        : m_devices(devices), m_case(trashCase), m_photo(photo)
    {
        for (const Device& device : devices)
            m_listings.push_back(listingOf(device));
        for (std::size_t i = 0; i < devices.size(); ++i)
            checkDisk(i);
        checkAgreement();
        checkTrashedPhoto();
        checkSidecar();
    }

    const std::vector<std::string>& problems() const { return m_problems; }
    const std::vector<Listing>& listings() const { return m_listings; }

    std::string report() const
    {
        std::string text;
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            text += "== " + m_devices[i].name + ", HEAD " + m_listings[i].head.substr(0, 16) + "\n";
            for (const ListedFile& file : m_listings[i].files)
                text += "  file " + file.id + " " + (file.missing ? "missing" : "present") + " at '" + file.place
                    + "': " + shared(file) + "\n";
            for (const std::string& path : filesOnDisk(m_devices[i].library, false))
                text += "  on disk: " + path + " " + checksumOfFile(m_devices[i].library / path).substr(0, 12) + "\n";
            for (const std::string& path : filesOnDisk(m_devices[i].library, true))
                text += "  set aside: " + path + " " + checksumOfFile(m_devices[i].library / path).substr(0, 12) + "\n";
        }
        return text;
    }

private:
    void problem(std::string text) { m_problems.push_back(std::move(text)); }

    bool trashedHere(std::size_t index) const { return (m_devices[index].name == "owner") == m_case.trashOnOwner; }

    // Every file on the disk outside "remotely-deleted" listed present where
    // it lies, no entry present without a place, none present where its bytes are not.
    void checkDisk(std::size_t index)
    {
        const Device& device = m_devices[index];
        const Listing& listing = m_listings[index];
        if (!listing.answered) {
            problem(device.name + " does not answer");
            return;
        }
        std::set<std::string> listedPlaces;
        for (const ListedFile& file : listing.files) {
            if (!file.place.empty())
                listedPlaces.insert(file.place);
            if (file.missing)
                continue;
            if (file.place.empty()) {
                problem(device.name + " lists " + file.path + " present with no place");
                continue;
            }
            const std::string held = checksumOfFile(device.library / file.place);
            if (held != file.checksum)
                problem(device.name + " lists " + file.place + " present, and its disk holds "
                    + (held.empty() ? std::string("nothing") : held.substr(0, 12)) + " there");
        }
        for (const std::string& path : filesOnDisk(device.library, false))
            if (!listedPlaces.contains(path))
                problem(device.name + " lists nothing at " + path + ", which lies on its disk");
    }

    void checkAgreement()
    {
        if (!m_listings[0].answered || !m_listings[1].answered)
            return;
        if (m_listings[0].head != m_listings[1].head)
            problem("the devices have different HEADs");
        std::map<std::string, std::string> records[2];
        for (std::size_t i = 0; i < 2; ++i)
            for (const ListedFile& file : m_listings[i].files)
                records[i][file.id] = shared(file);
        if (records[0] != records[1])
            problem("the devices list different files");
    }

    // In the trash on both, missing on the other device, whose
    // "remotely-deleted" holds it and whose log names it.
    void checkTrashedPhoto()
    {
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            const Device& device = m_devices[i];
            for (const ListedFile& file : m_listings[i].files) {
                if (file.checksum != m_photo)
                    continue;
                if (!file.inTrash)
                    problem(device.name + " lists the trashed photo out of the trash");
                if (!trashedHere(i) && !file.missing)
                    problem(device.name + " lists the photo trashed on the other device present");
            }
            if (trashedHere(i))
                continue;
            if (!setAsidePlace(i, m_photo))
                problem(device.name + "'s " + setAsideFolder + " does not hold the trashed photo");
            if (device.peer->log().find("was put into the trash on another device; it was set aside as")
                == std::string::npos)
                problem(device.name + "'s log does not tell that the photo was set aside");
        }
    }

    // The sidecar listed out of the trash and present on both, at one place,
    // holding the keyword added meanwhile, and a copy beside the photo set aside.
    void checkSidecar()
    {
        if (!m_case.withSidecar)
            return;
        std::optional<std::string> place;
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            const Device& device = m_devices[i];
            const ListedFile* sidecar = nullptr;
            for (const ListedFile& file : m_listings[i].files)
                if (fs::path(file.path).extension() == ".xmp")
                    sidecar = &file;
            if (!sidecar || sidecar->inTrash || sidecar->missing) {
                problem(device.name + " does not list the sidecar present out of the trash");
                continue;
            }
            if (place && *place != sidecar->place)
                problem("the sidecar lies at " + *place + " on one device, at " + sidecar->place + " on the other");
            place = sidecar->place;
            if (m_case.keyword
                && test::readFile(device.library / sidecar->place).find(m_case.keyword) == std::string::npos)
                problem(device.name + "'s sidecar does not hold " + m_case.keyword);
            if (trashedHere(i))
                continue;
            const std::optional<fs::path> photo = setAsidePlace(i, m_photo);
            if (photo && !fs::exists(device.library / photo->parent_path() / (photo->stem().string() + ".xmp")))
                problem(device.name + " set the photo aside without a copy of its sidecar");
        }
    }

    // Where the device's "remotely-deleted" holds these bytes.
    std::optional<fs::path> setAsidePlace(std::size_t index, const std::string& checksum) const
    {
        const fs::path& library = m_devices[index].library;
        for (const std::string& path : filesOnDisk(library, true))
            if (checksumOfFile(library / path) == checksum)
                return fs::path(path);
        return std::nullopt;
    }

    const std::vector<Device>& m_devices;
    const TrashCase& m_case;
    const std::string m_photo;
    std::vector<Listing> m_listings;
    std::vector<std::string> m_problems;
};

std::string listed(const std::vector<std::string>& problems)
{
    std::string text;
    for (const std::string& problem : problems)
        text += "  - " + problem + "\n";
    return text;
}

TEST_F(RemoteTrash, APhotoTrashedOnOneDeviceIsSetAsideOnTheOtherWithItsSidecar)
{
    const auto addKeyword = [](const Device& other, const std::string& photo) {
        other.peer->call(
            "POST", "/keyword", {{"instance", other.instance}, {"checksum", photo}, {"keyword", "late-kw"}});
    };
    const auto caption = [](const Device& other, const std::string& photo) {
        other.peer->call(
            "POST", "/caption", {{"instance", other.instance}, {"checksum", photo}, {"caption", "late caption"}});
    };
    const std::vector<TrashCase> cases = {
        {"trashed on the member, with a sidecar", false, true, {}, nullptr, true},
        {"trashed on the owner, with a sidecar, the owner first", true, true, {}, nullptr, false},
        {"trashed on the member while the owner adds a keyword", false, true, addKeyword, "late-kw", true},
        {"trashed on the member while the owner captions it, without a sidecar", false, false, caption, nullptr, false},
    };
    test::runInLoop([&] {
        int index = 0;
        for (const TrashCase& trashCase : cases) {
            SCOPED_TRACE(trashCase.name);
            Devices d;
            startCloned(d, temp.path() / ("case-" + std::to_string(index++)));
            if (HasFatalFailure())
                return;
            const Device trashing = trashCase.trashOnOwner ? d.ownerView() : d.memberView();
            const Device other = trashCase.trashOnOwner ? d.memberView() : d.ownerView();
            const std::string photo = d.photos.at(trashCase.withSidecar ? "photo-0.jpg" : "photo-1.jpg");
            if (trashCase.edit)
                trashCase.edit(other, photo);
            trashing.peer->call("POST", "/delete", {{"instance", trashing.instance}, {"checksum", photo}});

            const std::vector<Device> devices = {trashing, other};
            std::optional<Look> look;
            const bool settled = waitUntil(
                [&] {
                    synchronise(devices, trashCase.atOnce);
                    look.emplace(devices, trashCase, photo);
                    return look->problems().empty();
                },
                60s);
            ASSERT_TRUE(look);
            EXPECT_TRUE(settled) << listed(look->problems()) << look->report() << d.owner->logTail(80)
                                 << d.member->logTail(80);
            if (!settled)
                continue;
            // One more round changes nothing.
            const std::vector<Listing> before = look->listings();
            synchronise(devices, trashCase.atOnce);
            look.emplace(devices, trashCase, photo);
            EXPECT_TRUE(look->problems().empty()) << listed(look->problems()) << look->report();
            for (std::size_t i = 0; i < devices.size(); ++i) {
                EXPECT_EQ(look->listings()[i].head, before[i].head) << devices[i].name;
                EXPECT_EQ(look->listings()[i].files.size(), before[i].files.size()) << devices[i].name;
            }
        }
    });
}

} // namespace quillo::remote_trash_test
