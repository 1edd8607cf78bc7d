#include "librarystorage/storage/StorageRules.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "base/math/CivilDate.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "library/sidecar/SidecarMetadata.h"
#include "librarystorage/import/ShoeBoxTarget.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.librarystorage");
constexpr std::uint64_t largestSize = std::numeric_limits<std::uint64_t>::max();

std::int64_t secondsOf(const DateTime& time)
{
    return daysFromCivil(time.year, time.month, time.day) * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

// Now in UTC, in seconds from 1 January of year 1.
std::int64_t nowSeconds()
{
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return daysFromCivil(1970, 1, 1) * 86400 + sinceEpoch;
}

std::uint64_t sizeOf(const ContainerSizes* sizes, RuntimeNodeID container)
{
    if (!sizes)
        return largestSize;
    const auto found = sizes->find(container.asInteger());
    return found == sizes->end() ? largestSize : found->second;
}

// `dateOf` gives the container's date; called only by the rules that need it.
template <class DateOf>
bool matchesLimit(Node<InstanceNodeData> instance, const DateOf& dateOf, std::uint64_t cumulativeSize)
{
    // A library without an instance record is held only here.
    if (!instance)
        return true;
    switch (instance.syncLimitMode()) {
    case SyncLimitMode::none:
        return true;
    case SyncLimitMode::manual:
        return false;
    case SyncLimitMode::size:
        return cumulativeSize <= instance.syncSizeLimit();
    case SyncLimitMode::age: {
        const std::int64_t age = nowSeconds() - secondsOf(dateOf());
        const std::uint64_t maxDays = instance.syncMaxDays();
        if (age < 0)
            return true;
        return static_cast<std::uint64_t>(age) / 86400 < maxDays;
    }
    case SyncLimitMode::dateRange: {
        const DateTime date = dateOf();
        return instance.syncMinDate() <= date && date <= instance.syncMaxDate();
    }
    }
    QUILLO_ASSERT(false, "Unknown sync limit mode");
    return false;
}

Metadata metadataOf(BramoLibraryStorageFolder& storage, Node<FileNodeData> file)
{
    return SidecarMetadata(storage.imageCache()).loadMetadataWithSidecar(file);
}

// As matchesStorageRules; a shoe-box folder's date is read into `date` when
// a rule first needs it and taken from there afterwards.
bool matches(Node<EventNodeData> event, BramoLibraryStorageFolder& storage, Node<InstanceNodeData> instance,
             const ContainerSizes* sizes, std::optional<DateTime>&)
{
    return matchesStorageRules(event, storage, instance, sizes);
}

bool matches(Node<ShoeBoxFolderNodeData> folder, BramoLibraryStorageFolder& storage, Node<InstanceNodeData> instance,
             const ContainerSizes* sizes, std::optional<DateTime>& date)
{
    if (instance == storage.library().rootNode().instance() && folder.flags().referenced()) {
        const URLNode url = folder.tryGetURL();
        if (url && !storage.basePath().isAncestorOf(url))
            return true;
    }
    const auto dateOf = [&] {
        if (!date)
            date = determineShoeBoxFolderDate(storage, folder);
        return *date;
    };
    return matchesLimit(instance, dateOf, sizeOf(sizes, folder.runtimeID()));
}

template <class T>
void updateFlags(Node<T> container, BramoLibraryStorageFolder& storage, Node<InstanceNodeData> self,
                 const std::vector<Node<InstanceNodeData>>& remotes, const ContainerSizes* sizes, const char* what,
                 std::string_view name)
{
    std::optional<DateTime> date;
    const bool store = matches(container, storage, self, sizes, date);
    if (store != container.runtimeFlags().storeLocally()) {
        logger.diagnostic("{} '{}' store locally flag changed: {}", what, name, store);
        container.runtimeFlags().storeLocally(store);
    }
    std::vector<Node<InstanceNodeData>> wanted;
    for (const auto remote : remotes)
        if (matches(container, storage, remote, sizes, date))
            wanted.push_back(remote);
    std::vector<Node<InstanceNodeData>> dropped;
    container.remoteInstances().get().forEach([&](Node<InstanceNodeData> instance) {
        if (std::find(wanted.begin(), wanted.end(), instance) == wanted.end())
            dropped.push_back(instance);
    });
    for (const auto instance : dropped)
        container.remoteInstances().remove(instance);
    for (const auto instance : wanted)
        if (!container.remoteInstances().get().contains(instance))
            container.remoteInstances().add(instance);
    container.runtimeFlags().storeRemotely(!wanted.empty());
}

} // namespace

bool matchesStorageRules(Node<EventNodeData> event, BramoLibraryStorageFolder& storage, Node<InstanceNodeData> instance,
                         const ContainerSizes* sizes)
{
    if (instance == storage.library().rootNode().instance()
        && (event.localFlags().keepLocally() || event.localFlags().referenced()))
        return true;
    return matchesLimit(instance, [&] { return event.keyTime(); }, sizeOf(sizes, event.runtimeID()));
}

bool matchesStorageRules(Node<ShoeBoxFolderNodeData> folder, BramoLibraryStorageFolder& storage,
                         Node<InstanceNodeData> instance, const ContainerSizes* sizes)
{
    std::optional<DateTime> date;
    return matches(folder, storage, instance, sizes, date);
}

DateTime determineShoeBoxFolderDate(BramoLibraryStorageFolder& storage, Node<ShoeBoxFolderNodeData> folder)
{
    std::optional<ZonedTime> earliest;
    for (const auto file : filesOf(folder)) {
        ZonedTime capture;
        try {
            capture = metadataOf(storage, file).captureTime;
        } catch (const std::exception&) {
            continue;
        }
        if (capture.stdTime() == 0)
            continue;
        if (!earliest || capture.stdTime() < earliest->stdTime())
            earliest = capture;
    }
    return earliest ? civilCaptureTime(*earliest) : DateTime{};
}

ContainerSizes computeCummulativeContainerSizes(BramoLibraryStorageFolder& storage)
{
    struct Item {
        RuntimeNodeID id;
        DateTime date;
        std::uint64_t size = 0;
    };
    auto sizeOfFiles = [&](auto container) {
        std::uint64_t total = 0;
        for (const auto file : filesOf(container)) {
            try {
                total += metadataOf(storage, file).fileSize;
            } catch (const std::exception&) {
            }
        }
        return total;
    };
    std::vector<Item> items;
    const auto root = storage.library().rootNode();
    root.events().get().forEach(
        [&](Node<EventNodeData> event) { items.push_back({event.runtimeID(), event.keyTime(), sizeOfFiles(event)}); });
    if (const auto box = root.shoeBox()) {
        box.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
            items.push_back({folder.runtimeID(), determineShoeBoxFolderDate(storage, folder), sizeOfFiles(folder)});
        });
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.date > b.date; });
    ContainerSizes sizes;
    std::uint64_t running = 0;
    for (const Item& item : items) {
        running = item.size > largestSize - running ? largestSize : running + item.size;
        sizes[item.id.asInteger()] = running;
    }
    return sizes;
}

void updateLocalStorageFlags(BramoLibraryStorageFolder& storage)
{
    const auto root = storage.library().rootNode();
    const auto self = root.instance();
    std::vector<Node<InstanceNodeData>> remotes;
    root.instances().get().forEach([&](Node<InstanceNodeData> instance) {
        if (instance != self)
            remotes.push_back(instance);
    });
    std::optional<ContainerSizes> sizes;
    if (self && self.syncLimitMode() == SyncLimitMode::size)
        sizes = computeCummulativeContainerSizes(storage);
    const ContainerSizes* map = sizes ? &*sizes : nullptr;
    for (const auto event : members<EventNodeData>(root.events()))
        updateFlags(event, storage, self, remotes, map, "Event", event.caption().view());
    if (const auto box = root.shoeBox()) {
        for (const auto folder : members<ShoeBoxFolderNodeData>(box.folders()))
            updateFlags(folder, storage, self, remotes, map, "Shoe box folder", folder.path().view());
    }
}

} // namespace quillo
