#pragma once
// Where the reader takes a document's bytes from. Implementations never
// throw: a failed read delivers fewer bytes, a refused seek answers false.
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillo {

class PsdSource {
public:
    virtual ~PsdSource() = default;
    // Up to buffer.size() bytes from the position; the count delivered.
    virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
    virtual bool seek(std::uint64_t position) = 0;
    virtual std::uint64_t size() = 0;
};

// A source over bytes the caller keeps alive.
class PsdMemorySource final : public PsdSource {
public:
    explicit PsdMemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::size_t read(std::span<std::uint8_t> buffer) override;
    bool seek(std::uint64_t position) override;
    std::uint64_t size() override { return m_bytes.size(); }

private:
    std::span<const std::uint8_t> m_bytes;
    std::uint64_t m_position = 0;
};

} // namespace quillo
