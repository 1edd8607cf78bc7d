#pragma once
// An open file that keeps the caller's URL lock alive while it lives, so a
// task may hand the stream on and drop its own lock handle.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/handles/CountedRef.h"
#include "base/storage/FileMode.h"
#include "base/storage/FileStream.h"
#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

class FsLockStream {
public:
    struct Context {
        URLLock lock;
        URLNode url;
        FileStream file; // released first, then the lock
    };

    FsLockStream() = default;
    explicit FsLockStream(CountedRef<Context> context) : m_ctx(std::move(context)) {}

    std::uint64_t size() const { return m_ctx->file.size(); }
    bool writable() const { return m_ctx && m_ctx->file.writable(); }
    bool isOpen() const { return m_ctx && m_ctx->file.isOpen(); }
    std::size_t read(std::span<std::byte> buffer) { return m_ctx->file.read(buffer); }
    void write(std::span<const std::byte> bytes) { m_ctx->file.write(bytes); }
    void write(std::string_view bytes) { m_ctx->file.write(bytes); }
    void flush() { m_ctx->file.flush(); }
    void seek(std::uint64_t offset) { m_ctx->file.seek(offset); }

    URLNode url() const { return m_ctx ? m_ctx->url : URLNode(); }
    FileStream& file() { return m_ctx->file; }

private:
    CountedRef<Context> m_ctx;
};

// Reading needs the node read-locked, every other mode write-locked
// (internal errors otherwise). Throws "Could not open URL based file".
FsLockStream openFileLocked(URLLock& lock, URLNode node, FileMode mode);

} // namespace quillo
