/*
 * Tests build the fixture, add missing files to its event, give some of them a source through
 * serve, then call collect and look at what arrived in the event's folder. The handler's source
 * map links the two halves: serve fills it under a file's URL, and the fetcher reaches the library
 * through the shared payload. Sources lie beside the library folder, so listings of the event's
 * folder don't show them.
 */
#pragma once
// A fetcher over one library in a temporary folder: an event "Trip" (not on
// disk, stored here) holding files that are missing here, each servable by
// the "quillo-file" handler, and another instance that may be online.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/storage/Storage.h"
#include "core/activity/Activity.h"
#include "core/runtime/Task.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarystorage/registry/FileFetcher.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/TempDir.h"

namespace quillo::registry::fakes {

// Fills every byte with one value, so equal arguments give equal checksums: a test can compare
// with checksumOf(7) for a file added with 7.
inline StrongChecksum checksumOf(std::uint8_t fill)
{
    StrongChecksum checksum{};
    checksum.fill(fill);
    return checksum;
}

struct FetchFixture {
    // The event's folder is not created here, only its node, so the folder helpers below must cope
    // with its absence.
    FetchFixture()
    {
        payload = std::make_shared<FakePayload>(temp.path() / "lib", journal, NodeID::generate());
        Library& library = payload->library();
        library.rootNode().loadURL(urlNode(temp.path() / "lib"));
        library.rootNode().shoeBox(library.create(ShoeBoxNodeData{}));
        EventNodeData eventData;
        eventData.localPath = NodePath(Text("Trip"));
        event = library.create(std::move(eventData));
        event.localFlags().missing(true);
        event.runtimeFlags().storeLocally(true);
        library.rootNode().events().add(event);
        remote = payload->instance(payload->addInstance(host(9)));
        remote.runtimeFlags().online(true);
    }

    Node<FileNodeData> addMissingFile(const std::string& name, std::uint8_t checksum)
    {
        FileNodeData data;
        data.path = NodePath(Text(name));
        data.checksum = checksumOf(checksum);
        auto file = payload->library().create(std::move(data));
        file.localFlags().missing(true);
        file.localFlags().notDownloaded(true);
        event.files().add(file);
        return file;
    }

    // Gives the file's quillo-file URL a source with this content.
    void serve(Node<FileNodeData> file, const std::string& content)
    {
        // The counter gives each source its own name, source-0, then source-1, so serving a second
        // file never overwrites the first one's bytes.
        std::string name = "source-" + std::to_string(served++);
        handler.sources[getQuilloFileURL(file).toString()] = urlNode(temp.write(name, content)).url();
        // Set after the write, which would otherwise leave the current time on the source.
        std::filesystem::last_write_time(temp.path() / name, sourceTime);
    }

    // A missing file with a source.
    Node<FileNodeData> addServedFile(const std::string& name, std::uint8_t checksum)
    {
        auto file = addMissingFile(name, checksum);
        serve(file, "bytes");
        return file;
    }

    std::filesystem::path folder() const { return temp.path() / "lib" / "Trip"; }
    std::filesystem::path target(const std::string& name) const { return folder() / name; }

    // An absent folder and an empty one both give an empty list. The order is unspecified, so sort
    // before comparing several names.
    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        if (std::filesystem::exists(folder())) {
            for (const auto& entry : std::filesystem::directory_iterator(folder()))
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Only the last extension counts: "a.jpg.tmp" is found, while a file named just ".tmp" has no
    // extension and is not.
    std::vector<std::filesystem::path> leftovers() const
    {
        std::vector<std::filesystem::path> found;
        if (!std::filesystem::exists(folder()))
            return found;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            if (entry.path().extension() == ".tmp")
                found.push_back(entry.path());
        }
        return found;
    }

    // Joins the activity, so the update has ended when this returns.
    void collect()
    {
        runActivity([this](Activity::Context& context) { fetcher.updateMissingFiles(context); })->joinUninterruptible();
    }

    // Declared first and so destroyed last, after the payload and fetcher that work inside it.
    test::TempDir temp;
    FakeQuilloFileHandler& handler = FakeQuilloFileHandler::fresh();
    std::vector<std::string> journal;
    std::shared_ptr<FakePayload> payload;
    Node<EventNodeData> event;
    Node<InstanceNodeData> remote;
    // The lambda holds this fixture's address and reads payload at each call, so a copied
    // fixture's fetcher would still point to the original.
    FileFetcher fetcher{[this] { return std::vector<PayloadRef>{payload}; }};
    int served = 0;
    std::filesystem::file_time_type sourceTime =
        std::filesystem::file_time_type(std::chrono::hours(24 * 365 * 30));
};

// Waits until the condition holds, for at most half a minute.
inline void waitUntil(const std::function<bool()>& condition)
{
    // Running out of tries is silent, so the caller must check the condition again afterwards.
    for (int i = 0; i < 600 && !condition(); ++i)
        sleep(std::chrono::milliseconds(50));
}

} // namespace quillo::registry::fakes
