#pragma once
// Cached metadata and thumbnails of files that belong to no library, under
// a cache id per file URL. The ids survive restarts through "idmap.json",
// saved 5 s after the last change and at most 60 s after the first, least
// recently used first and trimmed to the newest 50,000 files. Sidecars of
// these files are only looked up, never written. Runs on the event-loop
// thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>

#include "cache/imagecache/ImageCache.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

class DelayedAction;

class GlobalCache {
public:
    static constexpr std::size_t defaultMaxItemCount = 50'000;
    static constexpr const char* mapFileName = "idmap.json";

    // An empty path keeps everything in memory. The map is read on first use.
    explicit GlobalCache(std::filesystem::path directory, unsigned loadWorkers = 0);
    ~GlobalCache();
    GlobalCache(const GlobalCache&) = delete;
    GlobalCache& operator=(const GlobalCache&) = delete;

    ImageCache& imageCache();

    // The file's cache id; with `create` a new one for an existing regular
    // file (else "File not found: <url>"), without it the empty id.
    ULID getNode(URLNode url, bool create);
    Metadata loadMetadata(URLNode url);
    ExtendedMetadataFields loadExtendedMetadata(URLNode url);
    // The known sidecar of a file; `lookAgain` checks the disk for one named
    // like the file with ".xmp". No sidecar is ever made here.
    URLNode getXMPSidecar(URLNode url, bool lookAgain);
    // The file's metadata with its known sidecar's laid over it.
    Metadata loadMetadataWithSidecar(URLNode url);
    // Reloads what is cached when the file changed (or with `force`); drops
    // the entry of a file that is gone. Never throws.
    void checkForModifications(URLNode url, bool force);
    void dropNode(URLNode url);

    // Writes the map now (normally the debounced save does).
    void save();
    void dispose();

    std::size_t itemCount();
    void setMaxItemCount(std::size_t count) { m_maxItemCount = count; }

    // ".xmp" in place of the extension; a name that starts with its only
    // dot keeps it ("IMG_1.JPG" -> "IMG_1.xmp", ".notes" -> ".notes.xmp").
    static std::filesystem::path sidecarPathOf(const std::filesystem::path& file);

private:
    struct FileEntry {
        ULID id;
        std::string caption;
        std::uint64_t lastAccess = 0;
        URLNode sidecar;
    };

    void ctx();
    FileEntry* stamp(URLNode url);
    ULID createEntry(URLNode url, const ULID& id, std::string caption, bool isNew);
    void precache(URLNode url, const ULID& id);

    std::filesystem::path m_path;
    unsigned m_loadWorkers;
    std::unique_ptr<ImageCache> m_cache;
    std::unordered_map<URLNode, FileEntry> m_entries;
    std::unordered_map<ULID, URLNode> m_urlsById;
    std::shared_ptr<DelayedAction> m_saveAction;
    std::uint64_t m_accessCounter = 0;
    std::size_t m_maxItemCount = defaultMaxItemCount;
    bool m_disposed = false;
};

} // namespace quillo
