#pragma once
// Random-access reading of a file on a paired device through its file
// interface: every read is one readFile request of the read's length at
// the stream's position. Read-only; copies share the position.
#include <cstdint>
#include <memory>
#include <string>

#include "base/storage/FileStream.h"
#include "librarybase/peer/BramoFileAPI.h"

namespace quillo::files {

class FileAPIStream final : public RandomAccessStream {
public:
    FileAPIStream(std::shared_ptr<BramoFileAPI> api, std::string path, std::uint64_t size);

    bool isOpen() const override { return m_api != nullptr; }
    bool readable() const override { return true; }
    bool writable() const override { return false; }
    // Up to the end of the file; each call asks the peer once.
    std::size_t read(std::span<std::byte> buffer) override;
    void seek(std::uint64_t offset) override { m_offset = offset; }
    std::uint64_t tell() const override { return m_offset; }
    std::uint64_t size() const override { return m_size; }
    void close() override { m_api.reset(); }
    // These throw "Attempt to write to quillo-sync:// URL".
    void write(std::span<const std::byte> bytes) override;
    void truncate(std::uint64_t length) override;
    void flush() override;
    void finalize() override;

private:
    std::shared_ptr<BramoFileAPI> m_api;
    std::string m_path;
    std::uint64_t m_size;
    std::uint64_t m_offset = 0;
};

} // namespace quillo::files
