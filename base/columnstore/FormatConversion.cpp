// Rewriting a fragment stored with another column layout into the row
// record's layout: columns matched by name and element size are copied,
// every other column gets its default value.
#include <algorithm>
#include <unistd.h>

#include "base/columnstore/Blocking.h"
#include "base/columnstore/ColumnStoreEngine.h"

namespace quillo::columnstore {

// The new fragment is built completely in a temporary file, and the original path is touched only
// by the final rename, so a failed copy leaves the source in place. While this runs,
// m_info.columns must still describe the stored layout and m_layout the wanted one.
void Engine::autoConvertFragment(const std::filesystem::path& fragmentPath)
{
    const auto temporary = m_path / convertFileName;
    const std::uint32_t capacity = m_info.fragmentCapacity;
    std::vector<std::uint32_t> storedSizes;
    for (const auto& column : m_info.columns)
        storedSizes.push_back(column.elementSize);

    auto source = StaticFragment::open(fragmentPath, capacity, storedSizes);
    std::unique_ptr<StaticFragment> target;
    try {
        // Has its own handler because target is still null if this throws, and the later handler
        // dereferences it.
        target = StaticFragment::create(temporary, capacity, elementSizes(), false);
    } catch (...) {
        source->discard();
        throw;
    }
    try {
        constexpr std::uint32_t batch = 4096;
        std::string buffer;
        for (std::size_t j = 0; j < m_layout.size(); ++j) {
            const auto& field = m_layout[j];
            auto stored = std::find_if(m_info.columns.begin(), m_info.columns.end(),
                                       [&](const ColumnInfo& column) { return column.name == field.info.name; });
            // A name match alone is not enough: a column stored with 4-byte elements and now
            // declared with 8 gets defaults. When this is false, from may be one past the last
            // column and must not be used.
            const bool copy = stored != m_info.columns.end() && stored->elementSize == field.info.elementSize;
            const auto from = static_cast<std::size_t>(stored - m_info.columns.begin());
            const std::uint32_t size = field.info.elementSize;
            if (size == 0) {
                if (!copy)
                    continue; // a new fragment's values are empty
                for (std::uint32_t slot = 0; slot < capacity; ++slot) {
                    DynamicEntry entry = source->readEntry(from, slot);
                    if (entry.length == 0)
                        continue;
                    // Checked before the stored length is used to size the buffer and read the
                    // value.
                    source->checkEntry(entry);
                    buffer.resize(entry.length);
                    source->readDynamic(entry, buffer.data());
                    target->writeValue(j, slot, buffer);
                }
                continue;
            }
            // Compares bytes, not values: a floating-point NaN default has non-zero bytes, so such
            // a column is written out in full.
            const bool zeroDefault = std::all_of(field.defaultBytes.begin(), field.defaultBytes.end(), [](char c) { return c == 0; });
            if (!copy && zeroDefault)
                continue; // the new file reads as zeros
            for (std::uint32_t slot = 0; slot < capacity; slot += batch) {
                // The last batch may be short: a capacity of 10000 gives batches of 4096, 4096 and
                // 1808 rows.
                std::uint32_t n = std::min(batch, capacity - slot);
                buffer.resize(std::size_t(n) * size);
                if (copy) {
                    source->readFixed(from, slot, buffer.data(), n);
                } else {
                    for (std::uint32_t i = 0; i < n; ++i)
                        std::copy(field.defaultBytes.begin(), field.defaultBytes.end(), buffer.begin() + std::size_t(i) * size);
                }
                target->writeFixed(j, slot, buffer.data(), n);
            }
        }
        // Must come before the rename, or the fragment's name could refer to data that is not yet
        // on the disk. Closing inside the try lets a failure there clean up too.
        target->sync();
        target->file().close();
    } catch (...) {
        target->discard();
        blocking([&] { ::unlink(temporary.c_str()); });
        source->discard();
        throw;
    }
    source->discard();
    // The converted file replaces the source in one step.
    blocking([&] {
        moveWithRetry(temporary, fragmentPath);
        // The rename itself is sure to survive a power loss only once the folder is synced.
        syncDirectory(fragmentPath.parent_path());
    });
}

} // namespace quillo::columnstore
