/*
 * Serves random-access reads by handing them, at a position shared between copies, to a cached
 * file that fetches what it lacks. The position cell also marks the stream as open: without one,
 * seek and read throw. Calls that would change the file throw whatever the state.
 */
#include "filesystem/remote/CachedFileStream.h"

#include <stdexcept>

namespace quillo {
namespace {

[[noreturn]] void throwReadOnly() { throw std::runtime_error("Attempt to write to quillo-sync:// URL"); }

[[noreturn]] void throwClosed() { throw std::runtime_error("Attempt to seek closed cached file stream"); }

} // namespace

CachedFileStream::CachedFileStream(CountedRef<CachedFile> file)
    : m_file(std::move(file)), m_offset(std::make_shared<std::atomic<std::uint64_t>>(0))
{
}

void CachedFileStream::seek(std::uint64_t position)
{
    if (!m_offset)
        throwClosed();
    m_offset->store(position);
}

void CachedFileStream::read(std::span<std::byte> buffer)
{
    if (!m_offset || !m_file)
        throwClosed();
    if (buffer.empty())
        return;
    // The position moves only once the whole buffer is filled, so a read that throws leaves it
    // where it was.
    m_file->read(m_offset->load(), buffer);
    m_offset->fetch_add(buffer.size());
}

std::size_t CachedFileStream::read(std::span<std::byte> buffer, IOMode mode)
{
    if (!m_offset || !m_file)
        throwClosed();
    // The cached file can make the caller wait, so the immediate mode reads nothing; both other
    // modes fill the whole buffer.
    if (buffer.empty() || mode == IOMode::immediate)
        return 0;
    read(buffer);
    return buffer.size();
}

std::uint64_t CachedFileStream::leastSize() const
{
    std::uint64_t position = tell();
    std::uint64_t end = size();
    // At position 120 of 100 bytes the subtraction would wrap to a huge number; the test gives 0.
    return m_offset && position < end ? end - position : 0;
}

void CachedFileStream::write(std::span<const std::byte>) { throwReadOnly(); }
std::size_t CachedFileStream::write(std::span<const std::byte>, IOMode) { throwReadOnly(); }
void CachedFileStream::truncate(std::uint64_t) { throwReadOnly(); }
void CachedFileStream::flush() { throwReadOnly(); }
void CachedFileStream::finalize() { throwReadOnly(); }

void CachedFileStream::close()
{
    m_file = nullptr;
    m_offset.reset();
}

} // namespace quillo
