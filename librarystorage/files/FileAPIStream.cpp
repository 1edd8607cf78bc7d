/*
 * Turns each read into one ranged request to the peer, starting at the stream's own position and
 * cut to the size given at construction, so that no request reaches past that size. Reads at the
 * end answer 0 without asking the peer.
 */
#include "librarystorage/files/FileAPIStream.h"

#include <algorithm>
#include <stdexcept>

#include "librarybase/peer/PeerValues.h"

namespace quillo::files {

namespace {
[[noreturn]] void refuseWriting() { throw std::runtime_error("Attempt to write to quillo-sync:// URL"); }
} // namespace

FileAPIStream::FileAPIStream(std::shared_ptr<BramoFileAPI> api, std::string path, std::uint64_t size)
    : m_api(std::move(api)), m_path(std::move(path)), m_size(size)
{
}

std::size_t FileAPIStream::read(std::span<std::byte> buffer)
{
    if (m_offset >= m_size || buffer.empty())
        return 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_size - m_offset));
    PeerInputStream piece = m_api->readFile(InternetPath{m_path}, m_offset, wanted);
    std::size_t count = 0;
    // The piece may arrive in smaller parts than asked for. Zero means that it ended early; the
    // position then moves only by what came, so the next read resumes there.
    while (count < wanted) {
        const std::size_t got = piece(reinterpret_cast<char*>(buffer.data()) + count, wanted - count);
        if (got == 0)
            break;
        count += got;
    }
    m_offset += count;
    return count;
}

void FileAPIStream::write(std::span<const std::byte>) { refuseWriting(); }
void FileAPIStream::truncate(std::uint64_t) { refuseWriting(); }
void FileAPIStream::flush() { refuseWriting(); }
void FileAPIStream::finalize() { refuseWriting(); }

} // namespace quillo::files
