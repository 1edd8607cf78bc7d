#include "librarybase/serialize/sdlang/FileStreamOutputSink.h"

#include <cstring>
#include <utility>

namespace quillo {

FileStreamOutputSink::FileStreamOutputSink(FileStream& stream)
    : OutputSink(blockSize), m_stream(stream), m_block(std::make_unique_for_overwrite<char[]>(blockSize))
{
}

FileStreamOutputSink::~FileStreamOutputSink()
{
    // The block task uses the stream and the block: neither may go first.
    if (m_blockWriter)
        m_blockWriter.joinUninterruptible();
}

void FileStreamOutputSink::finish()
{
    flush();
    waitForBlock();
}

void FileStreamOutputSink::waitForBlock()
{
    // Never interrupted: the caller may close the stream as soon as this returns.
    if (m_blockWriter) {
        m_blockWriter.joinUninterruptible();
        m_blockWriter = Task();
    }
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void FileStreamOutputSink::deliver(std::string_view bytes)
{
    waitForBlock();
    if (!inTask()) {
        m_stream.write(bytes);
        return;
    }
    // The sink's buffer is filled again at once: the task writes a copy.
    std::memcpy(m_block.get(), bytes.data(), bytes.size());
    const std::string_view block(m_block.get(), bytes.size());
    m_blockWriter = runTask([this, block] {
        try {
            m_stream.write(block);
        } catch (...) {
            m_failure = std::current_exception();
        }
    });
}

} // namespace quillo
