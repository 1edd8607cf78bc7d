#pragma once
// Copies files that only other instances of a library hold into their place
// in the library folder, one at a time, through their "quillo-file" URLs.
// A queue of checksums fills from single requests and from scans of the
// loaded libraries; a debounced action works through it in an activity.
// Event-loop thread only; no operation throws.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>
#include "core/activity/Activity.h"
#include "core/runtime/DelayedAction.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/schema/NodeData.h"
#include "librarystorage/registry/LibraryPayload.h"

namespace quillo::registry {

class FileFetcher {
public:
    // The libraries loaded now, loads in progress left out.
    using LoadedLibraries = std::function<std::vector<PayloadRef>()>;

    static constexpr std::size_t initialCapacity = 4096;

    explicit FileFetcher(LoadedLibraries libraries);
    ~FileFetcher();
    FileFetcher(const FileFetcher&) = delete;
    FileFetcher& operator=(const FileFetcher&) = delete;

    // Stops for good: cancels and awaits a running download.
    void shutdown();
    void suspend();
    void resume();
    // Queues one file ahead of all others.
    void requestFile(Node<FileNodeData> file);
    // Appends every missing file of the loaded libraries that can be fetched now.
    void updateMissingFiles(Activity::Context& context);

    const std::deque<StrongChecksum>& queue() const { return m_missingFiles; }
    std::size_t capacity() const { return m_capacity; }

    static bool needsDownload(Node<FileNodeData> file);
    // Whether another instance of the library is online now.
    static bool isAnySourceAvailable(Library& library);
    // True when a source was found and a transfer attempted. Where no device
    // offers the bytes, a version set aside here with the file's checksum is
    // the source (copied back; the set-aside stays).
    static bool downloadFile(Node<FileNodeData> file);

private:
    void processQueue();
    void runQueue(Activity::Context& context);
    // The file's bytes lie in place now: the cache's record of them is
    // brought up to date, and the library's keywords are refreshed once the
    // batch ends.
    void notePlaced(const PayloadRef& payload, Node<FileNodeData> file, bool awaitedNewContent);
    void refreshKeywordsOfPlaced();
    void pushFront(const StrongChecksum& checksum);
    void pushBack(const StrongChecksum& checksum);
    void makeRoom();

    LoadedLibraries m_libraries;
    std::deque<StrongChecksum> m_missingFiles;
    std::size_t m_capacity = initialCapacity;
    std::shared_ptr<Activity> m_activity;
    std::shared_ptr<DelayedAction> m_action;
    // The libraries that received files in the running batch.
    std::vector<PayloadRef> m_placedInto;
    bool m_shutdown = false;
};

} // namespace quillo::registry
