#pragma once
// One encoded thumbnail blob per file for one thumbnail size, addressed by
// the file's cache id.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/columnstore/ColumnStore.h"
#include "cache/store/IdIndex.h"
#include "cache/store/ThumbnailData.h"
#include "filesystem/ULID.h"

namespace quillo {

struct ThumbnailStoreEntry {
    ULID id;
    std::string thumbnail;
};
BOOST_DESCRIBE_STRUCT(ThumbnailStoreEntry, (), (id, thumbnail))

class ThumbnailStore {
public:
    using Less = std::function<bool(const ULID&, const ULID&)>;
    using Progress = std::function<bool(std::uint32_t, std::uint64_t, std::uint64_t)>;

    ThumbnailStore(std::filesystem::path directory, std::uint32_t rowsPerFragment);
    ~ThumbnailStore();
    ThumbnailStore(const ThumbnailStore&) = delete;
    ThumbnailStore& operator=(const ThumbnailStore&) = delete;

    void shutdown();
    // Puts every change made so far on the disk.
    void flush();

    // In id order.
    std::vector<ULID> getAllIDs() const;
    std::uint64_t itemCount() const { return m_itemMap.size(); }
    bool hasThumbnailData(const ULID& id) const { return m_itemMap.contains(id); }

    std::string getRawThumbnailData(const ULID& id);
    // Stores the blob as given; an empty blob removes the entry.
    void setRawThumbnailData(const ULID& id, const std::string& blob);
    ThumbnailData getThumbnailData(const ULID& id);
    void setThumbnailData(const ULID& id, const ThumbnailData& thumbnail);
    void remove(const ULID& id);

    double computeFragmentationScore(const Less& less);
    bool defragment(const Less& less, const Progress& progress = {});

private:
    using Store = ColumnStore<ThumbnailStoreEntry>;

    std::filesystem::path m_path;
    [[maybe_unused]] std::uint32_t m_rowsPerFragment;
    std::unique_ptr<Store> m_store;
    IdIndex m_itemMap;
};

} // namespace quillo
