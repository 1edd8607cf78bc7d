/*
 * Finds the catalog file of a library, event or shoe-box folder and reads just enough of it to
 * tell which node the folder holds. The folder checks come in two forms, one reading through a URL
 * lock and one straight from native paths, and both pass through firstLine and summaryInfo. Basic
 * library facts take another path: the whole file is parsed, and one handler gathers root, device
 * and instance tags in file order. Leftover temporaries are removed on a worker, after the write
 * locks have been checked.
 */
#include "librarystorage/storage/CatalogFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "base/storage/VFS.h"
#include "base/url/URLEncoding.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "core/text/Utf8.h"
#include "filesystem/io/FsLockStream.h"
#include "librarybase/serialize/sdlang/SDLangParser.h"
#include "librarybase/serialize/sdlang/SDLangReader.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

// Serves both as the size of one read and as the longest line accepted.
constexpr std::size_t maxSummaryLine = 16'384;

// The first non-empty line of at most 16,384 bytes within the first four blocks.
template <class Stream>
std::string firstLine(Stream& stream)
{
    // Keeps all bytes read so far, because a line may run across blocks; start marks where the
    // current line begins.
    std::string buffer;
    std::array<std::byte, maxSummaryLine> block;
    std::size_t start = 0;
    // Bounds the search to 4 * 16,384 = 65,536 bytes, however many blank lines the file begins
    // with.
    for (int blocks = 0; blocks < 4; ++blocks) {
        const std::size_t n = stream.read(block);
        buffer.append(reinterpret_cast<const char*>(block.data()), n);
        for (;;) {
            const auto end = buffer.find('\n', start);
            if (end == std::string::npos)
                break;
            // Passes over empty lines, also those holding a lone carriage return. For
            // "\r\n\nabc\n" start moves from 0 to 2 to 3, and "abc" is returned. A carriage return
            // at the end of a non-empty line stays in the result.
            if (end > start && !(end == start + 1 && buffer[start] == '\r')) {
                if (end - start > maxSummaryLine)
                    throw std::runtime_error("The first line is too long.");
                return buffer.substr(start, end - start);
            }
            start = end + 1;
        }
        // Catches a line that is already too long although its end has not been read yet.
        if (buffer.size() - start > maxSummaryLine)
            throw std::runtime_error("The first line is too long.");
        // A block that is not full is taken as the end of the input, so a stream's read may return
        // less than asked only there.
        if (n < block.size())
            break;
    }
    // The last line of a file need not end in a newline.
    if (start < buffer.size())
        return buffer.substr(start);
    throw std::runtime_error("meta:summary not found in the first line.");
}

// Turns a summary line into folder info and throws on whatever does not fit; the callers turn that
// into "no such folder". The type must match exactly, so an event's catalog file under the
// library's file name is refused.
NodeFolderInfo summaryInfo(const std::string& line, std::string_view type, const std::string& filename)
{
    // The repair leaves well-formed text unchanged, so any difference means the line was
    // ill-formed. It is refused here rather than repaired, unlike in readCatalogText.
    if (toValidUtf8(line) != line)
        throw std::runtime_error("The first line is not valid UTF-8.");
    const auto summary = readCatalogSummary(line, filename);
    if (!summary)
        throw std::runtime_error("meta:summary not found in the first line.");
    if (summary->type != type)
        throw std::runtime_error("Unexpected type in summary field.");
    NodeFolderInfo info;
    info.id = summary->id;
    info.libraryID = summary->library;
    // Both IDs are required. The captions and the library URL may be absent and then stay empty.
    if (info.id.empty() || info.libraryID.empty())
        throw std::runtime_error("The summary names no node.");
    info.libraryCaption = summary->libraryCaption;
    if (!summary->libraryURL.empty())
        info.libraryURL = parseURLNode(summary->libraryURL);
    info.caption = summary->caption.value_or("");
    return info;
}

// Reads a native file like a stream.
class NativeReader {
public:
    // A failed open does not throw; callers ask isOpen before the first read.
    explicit NativeReader(const std::filesystem::path& path) : m_file(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    bool isOpen() const { return m_file.get() >= 0; }
    std::size_t read(std::span<std::byte> buffer)
    {
        // One read call may deliver fewer bytes than asked even in the middle of a file. Filling
        // the whole buffer keeps firstLine from taking such a short read for the end.
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::read(m_file.get(), buffer.data() + done, buffer.size() - done);
            // Interrupted by a signal before any data came, so the same read is simply repeated.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throwSystemError("Failed to read catalog file", errno);
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    Descriptor m_file;
};

// Every failure ends as an empty result plus a log line; a folder without such a file gives the
// empty result silently. The type is compared with the summary, while what only appears in the
// messages.
std::optional<NodeFolderInfo> isNodeFolder(URLLock& lock, URLNode folder, std::string_view name,
    std::span<const std::string_view> legacy, std::string_view type, std::string_view what)
{
    try {
        // Only one file is considered: if the current name exists but cannot be read, the legacy
        // names are not tried.
        const URLNode file = existsAnyFile(folder, name, legacy);
        if (!file)
            return std::nullopt;
        FsLockStream stream;
        // An exception here leaves the stream closed, so both ways of failing to open end in the
        // check below.
        try {
            stream = openFileLocked(lock, file, FileMode::read);
        } catch (const std::exception&) {}
        if (!stream.isOpen()) {
            logger.error("Failed to open node file {}", file.toString());
            return std::nullopt;
        }
        try {
            return summaryInfo(firstLine(stream), type, file.toString());
        } catch (const std::exception& error) {
            logger.warn("Failed to determine {} folder status: {}", what, error.what());
        }
    } catch (const std::exception& error) {
        logger.warn("Failed to determine {} folder status: {}", what, error.what());
    }
    return std::nullopt;
}

// Reads the top-level root, device and instance tags of a library file.
class BasicInformationReader final : public SDLangHandler {
public:
    // Remembers where the parser stands. Depth 0 starts a new top-level tag and forgets the state
    // of the last one; depth 1 sets the child. Deeper tags change only the depth, so value can
    // still tell which child they lie under.
    void beginTag(std::string_view nameSpace, std::string_view name, std::size_t depth, std::size_t) override
    {
        m_depth = depth;
        if (depth == 0) {
            // The namespace stays part of the name, so "x:root" is not taken for "root".
            m_top = nameSpace.empty() ? std::string(name) : std::string(nameSpace) + ":" + std::string(name);
            m_firstChild.clear();
            m_topID.reset();
            m_child.clear();
            m_childValues = 0;
            return;
        }
        if (depth == 1) {
            m_child = nameSpace.empty() ? std::string(name) : std::string();
            m_childValues = 0;
            // Only the first child of each name counts within one top-level tag. For a root with
            // two "name" tags the second insert fails, and its value is ignored. Children with a
            // namespace have an empty name here and never count.
            m_countedChild = !m_child.empty() && m_firstChild.insert(m_child).second;
        }
    }
    void value(const SDLangValue& value) override
    {
        // Tags directly below authorizedDevices list device IDs as values, and every value is
        // taken. They are node IDs, turned into host IDs only in take().
        if (m_depth == 2 && m_top == "root" && m_child == "authorizedDevices" && m_countedChild) {
            if (value.kind != SDLangValue::Kind::string)
                throw std::runtime_error("An authorised device is not named by its id");
            m_authorized.push_back(NodeID::fromString(value.text));
            return;
        }
        // Of a counted child only the first value is used; the counter moves only for values that
        // pass the first two tests.
        if (m_depth != 1 || !m_countedChild || m_childValues++ != 0)
            return;
        if (m_top == "root" && m_child == "name") {
            if (value.kind != SDLangValue::Kind::string)
                throw std::runtime_error("The library name is not a text");
            m_info.name = std::string(value.text);
        } else if (m_top == "device" && m_child == "hostID") {
            // Longer values are accepted too, but only their first 32 bytes are kept.
            if (value.kind != SDLangValue::Kind::bytes || value.bytes.size() < 32)
                throw std::runtime_error("A device's host ID is not 32 bytes");
            if (!m_topID)
                throw std::runtime_error("A device has no id");
            std::array<std::uint8_t, 32> bytes{};
            std::copy_n(value.bytes.begin(), 32, bytes.begin());
            m_devices[*m_topID] = bytes;
        }
    }
    void attribute(std::string_view, std::string_view name, const SDLangValue& value) override
    {
        // IDs matter on top-level tags and on their direct children; deeper ones are skipped.
        if (name != "id" || m_depth > 1)
            return;
        if (value.kind != SDLangValue::Kind::string)
            throw std::runtime_error("An id attribute is not a text");
        const NodeID id = NodeID::fromString(value.text);
        if (m_depth == 0) {
            m_topID = id;
            if (m_top == "root")
                m_info.id = id;
            // The entry is opened by the instance's own id attribute, and its device child fills
            // in the device ID later.
            if (m_top == "instance")
                m_instances.push_back({{id, {}}, false});
        } else if (m_top == "instance" && m_child == "device" && m_countedChild && !m_instances.empty()) {
            // Resolved at once, so the device tag must come before the instance in the file.
            // Authorised devices may stand in any order, because they are looked up after parsing.
            const auto device = m_devices.find(id);
            if (device == m_devices.end())
                throw std::runtime_error("An instance names a device not read before it: " + id.toString());
            m_instances.back().instance.deviceID = device->second;
            m_instances.back().hasDevice = true;
        }
    }
    void beginChildren() override {}
    void endTag() override
    {
        // Steps back to the parent's depth. The test keeps the unsigned depth from wrapping below
        // zero at the end of a top-level tag.
        if (m_depth > 0)
            --m_depth;
    }

    // Call once, after the last tag: the collected information is moved out. Authorised IDs for
    // which no host ID was read are left out without an error.
    BasicLibraryInformation take()
    {
        for (auto& entry : m_instances)
            m_info.instances.push_back(entry.instance);
        for (const NodeID& device : m_authorized) {
            if (auto found = m_devices.find(device); found != m_devices.end())
                m_info.authorizedDevices.push_back(found->second);
        }
        return std::move(m_info);
    }

private:
    struct PendingInstance {
        BasicLibraryInformation::Instance instance;
        bool hasDevice = false;
    };
    std::size_t m_depth = 0;
    std::string m_top;
    std::string m_child;
    bool m_countedChild = false;
    std::size_t m_childValues = 0;
    std::set<std::string> m_firstChild;
    std::optional<NodeID> m_topID;
    // Kept across top-level tags, unlike the child state, because later instances and take() look
    // devices up here.
    std::map<NodeID, std::array<std::uint8_t, 32>> m_devices;
    std::vector<PendingInstance> m_instances;
    std::vector<NodeID> m_authorized;
    BasicLibraryInformation m_info;
};

// A writer takes the lowest free number for its temporary, and the first
// one is removed last: no other is left unless the first one is there. So
// a folder is listed only when it holds the first one.
void removeTemporarySiblings(const std::filesystem::path& folder, const std::string& name)
{
    const std::filesystem::path first = folder / temporarySiblingName(name, 0);
    if (!nativeEntryExists(first))
        return;
    std::error_code error;
    // With the error code passed, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string entryName = entry.path().filename().string();
        // The first temporary is left for after the loop. If the cleanup is cut short, it still
        // marks the folder as one to be listed next time.
        if (entry.path() != first && isTemporarySiblingName(entryName, name))
            std::filesystem::remove(entry.path(), error);
    }
    std::filesystem::remove(first, error);
}

} // namespace

std::optional<NodeFolderInfo> readFolderSummary(const std::filesystem::path& folder, CatalogKind kind)
{
    // This table and the two below are indexed by the CatalogKind value, so their order must
    // follow the enum. CatalogKind::event is 1 and picks "event", eventFilename and
    // eventLegacyFilenames.
    static constexpr std::string_view types[] = {"root", "event", "shoeBoxFolder"};
    const auto index = static_cast<std::size_t>(kind);
    const std::string_view names[] = {libraryFilename, eventFilename, shoeBoxFolderFilename};
    const std::span<const std::string_view> legacy[]
        = {libraryLegacyFilenames, eventLegacyFilenames, shoeBoxFolderLegacyFilenames};
    try {
        const auto file = existsAnyFile(folder, names[index], legacy[index]);
        if (file.empty())
            return std::nullopt;
        NativeReader reader(file);
        if (!reader.isOpen())
            return std::nullopt;
        return summaryInfo(firstLine(reader), types[index], file.string());
    } catch (const std::exception& error) {
        logger.debug("Failed to read the summary of {}: {}", folder.string(), error.what());
        return std::nullopt;
    }
}

URLNode existsAnyFile(URLNode folder, std::string_view name, std::span<const std::string_view> alternatives)
{
    auto exists = [&](std::string_view candidate) {
        const URLNode child = getChild(folder, candidate);
        return lookupStorageNode(child.url()) ? child : URLNode();
    };
    if (URLNode found = exists(name))
        return found;
    for (std::string_view alternative : alternatives)
        if (URLNode found = exists(alternative))
            return found;
    return {};
}

std::filesystem::path existsAnyFile(
    const std::filesystem::path& folder, std::string_view name, std::span<const std::string_view> alternatives)
{
    auto exists = [&](std::string_view candidate) {
        // The candidates are URL-encoded, while native paths are not:
        // "Quillo%20Event%20File.quillonode" is looked for as "Quillo Event File.quillonode".
        std::filesystem::path path = folder / decodePercent(candidate);
        return nativeEntryExists(path) ? path : std::filesystem::path();
    };
    if (auto found = exists(name); !found.empty())
        return found;
    for (std::string_view alternative : alternatives)
        if (auto found = exists(alternative); !found.empty())
            return found;
    return {};
}

std::optional<NodeFolderInfo> isLibraryRootFolder(URLLock& lock, URLNode folder)
{
    return isNodeFolder(lock, folder, libraryFilename, libraryLegacyFilenames, "root", "root");
}

std::optional<NodeFolderInfo> isEventFolder(URLLock& lock, URLNode folder)
{
    return isNodeFolder(lock, folder, eventFilename, eventLegacyFilenames, "event", "event");
}

std::optional<NodeFolderInfo> isShoeBoxFolder(URLLock& lock, URLNode folder)
{
    return isNodeFolder(
        lock, folder, shoeBoxFolderFilename, shoeBoxFolderLegacyFilenames, "shoeBoxFolder", "shoeBoxFolder");
}

std::string readCatalogText(const std::filesystem::path& file) { return toUtf8Text(readFileUTF8(file)); }

BasicLibraryInformation readBasicLibraryInformation(URLNode folder)
{
    const URLNode file = getChild(folder, libraryFilename);
    if (!lookupFileNode(file.url()))
        throw std::runtime_error("Found no library file: " + file.toString());
    const std::string text = readFileUTF8(file.url());
    SDLangParser parser(text, file.toString());
    BasicInformationReader reader;
    // One reader takes all top-level tags in turn, which is how an instance can refer to a device
    // from an earlier tag.
    while (parser.parseTopLevelTag(reader)) {}
    return reader.take();
}

void removeCatalogTemporaries(URLLock& lock, URLNode file)
{
    removeCatalogTemporaries(lock, std::span<const URLNode>(&file, 1));
}

void removeCatalogTemporaries(URLLock& lock, std::span<const URLNode> files)
{
    std::vector<std::pair<std::filesystem::path, std::string>> places;
    places.reserve(files.size());
    for (const URLNode& file : files) {
        // All locks are checked before the worker removes anything. The names are decoded here
        // because the worker deals in native paths only.
        lock.ensureWriteLocked(file.parent());
        places.emplace_back(file.parent().toNativePath(), decodePercent(file.encodedName()));
    }
    // Captures places by reference, which relies on runInWorker returning only when the work is
    // done.
    runInWorker([&] {
        for (const auto& [folder, name] : places)
            removeTemporarySiblings(folder, name);
    });
}

} // namespace quillo
