#pragma once
// Text written straight into an open file in blocks of 1 MiB, so a large
// catalog never sits whole in memory. In a task, each block is written by a
// task of its own while the writer fills the next one.
#include <exception>
#include <memory>
#include <string_view>

#include "base/storage/FileStream.h"
#include "core/runtime/Task.h"
#include "librarybase/serialize/sdlang/OutputSink.h"

namespace quillo {

class FileStreamOutputSink final : public OutputSink {
public:
    static constexpr std::size_t blockSize = 1 << 20;

    explicit FileStreamOutputSink(FileStream& stream);
    // Waits for a block still being written; its failure is not reported.
    ~FileStreamOutputSink() override;

    // Writes what is buffered and waits until every block is in the file;
    // throws the failure of any block.
    void finish();

protected:
    void deliver(std::string_view bytes) override;

private:
    // Waits for the block under way; throws its failure.
    void waitForBlock();

    FileStream& m_stream;
    std::unique_ptr<char[]> m_block; // the block under way
    Task m_blockWriter;
    std::exception_ptr m_failure;
};

} // namespace quillo
