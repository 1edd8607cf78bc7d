#pragma once
// One block of memory (pixels, or a file's bytes) whose usable bytes start on
// a 64-byte boundary. Large blocks are recycled (BlockRecycler).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/handles/CountedRef.h"

namespace quillo {

class ByteArray {
public:
    // Image buffers on several threads may view one array: atomic counts.
    using RefCountPolicy = ExternalSharedRefCounter;

    static constexpr std::size_t alignment = 64;

    // Uninitialised bytes. Throws when the memory cannot be obtained.
    explicit ByteArray(std::uint64_t byteCount);
    // The first "byteCount" bytes of the file as a private mapping, which
    // writes do not reach; unmapped when the array goes. The file must not
    // shrink meanwhile. Throws when it cannot be mapped.
    struct MapFile {};
    ByteArray(MapFile, int fd, std::uint64_t byteCount);
    ByteArray(const ByteArray&) = delete;
    ByteArray& operator=(const ByteArray&) = delete;

    std::span<std::uint8_t> data() const { return m_data; }
    // The whole allocation, the usable bytes plus up to 64 bytes before them.
    std::span<std::uint8_t> dataFrame() const { return m_dataFrame; }

private:
    struct Free {
        std::size_t capacity;
        bool mapped;
        void operator()(std::uint8_t* p) const noexcept;
    };
    std::unique_ptr<std::uint8_t, Free> m_allocation;
    std::span<std::uint8_t> m_dataFrame;
    std::span<std::uint8_t> m_data;
};

} // namespace quillo
