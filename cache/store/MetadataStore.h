#pragma once
// One persistent row of cached metadata per file: the fixed record and the
// 24 extended fields, addressed by the file's cache id.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <vector>

#include "base/columnstore/ColumnStore.h"
#include "cache/store/IdIndex.h"
#include "cache/store/MetadataEntry.h"
#include "filesystem/metadata/ExtendedMetadataField.h"

namespace quillo {

class MetadataStore {
public:
    using Less = std::function<bool(const ULID&, const ULID&)>;
    // (stage 0 rows / 1 compaction, done, total) -> false stops.
    using Progress = std::function<bool(std::uint32_t, std::uint64_t, std::uint64_t)>;

    static constexpr std::uint32_t rowsPerFragment = 1'000'000;

    explicit MetadataStore(std::filesystem::path directory);
    ~MetadataStore();
    MetadataStore(const MetadataStore&) = delete;
    MetadataStore& operator=(const MetadataStore&) = delete;

    void shutdown();
    // Puts every change made so far on the disk.
    void flush();

    std::uint64_t itemCount() const { return m_idMap.size(); }
    // In id order.
    std::vector<ULID> getAllIDs() const;
    bool contains(const ULID& id) const { return m_idMap.contains(id); }

    Metadata get(const ULID& id);
    ExtendedMetadataFields getExtendedFields(const ULID& id);
    std::optional<ExtendedMetadataField> getExtendedField(const ULID& id, ExtendedMetadataField::Kind kind);

    // Stores the whole entry; the seven text fields are made valid UTF-8.
    void set(const ULID& id, const Metadata& metadata, const ExtendedMetadataFields& extended);
    // Writes one extended field as given; false when the id has no row.
    bool update(const ULID& id, const ExtendedMetadataField& field);
    void remove(const ULID& id);

    // Every used row in row order, in batches of preloadBatchRows, giving
    // other tasks a turn between batches. Stops when the store is shut down
    // meanwhile.
    static constexpr std::uint32_t preloadBatchRows = 2048;
    void preload(const std::function<void(const ULID&, const Metadata&)>& callback);

    double computeFragmentationScore(const Less& less);
    bool defragment(const Less& less, const Progress& progress = {});

    const std::filesystem::path& path() const { return m_path; }

private:
    using Store = ColumnStore<MetadataEntry>;

    std::optional<std::uint64_t> rowOf(const ULID& id) const;

    std::filesystem::path m_path;
    std::unique_ptr<Store> m_store;
    IdIndex m_idMap;
};

} // namespace quillo
