#pragma once
// An output stream that computes the strong checksum of what is written to
// it. Every chunk is hashed on the worker pool while the writer waits; the
// writer's buffer is hashed in place, never copied. Copies share the digest.
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "filesystem/checksum/Checksum.h"

namespace quillo {

class StrongChecksumStream {
public:
    StrongChecksumStream() = default;

    // Starts a digest. createStrongChecksumStream does this.
    void initialize();

    // Returns after the bytes are hashed. An empty view does nothing.
    std::size_t write(std::span<const std::byte> bytes);
    std::size_t write(std::string_view bytes) { return write(std::as_bytes(std::span(bytes.data(), bytes.size()))); }
    void flush() {}
    // Finishes the digest; a second call is an internal error.
    void finalize();
    // All zero until finalize.
    const StrongChecksum& checksum() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

StrongChecksumStream createStrongChecksumStream();

} // namespace quillo
