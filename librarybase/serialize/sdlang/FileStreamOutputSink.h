#pragma once
// Text written straight into an open file in blocks of 1 MiB, so a large
// catalog never sits whole in memory and is not copied while it grows.
#include <string_view>

#include "base/storage/FileStream.h"
#include "librarybase/serialize/sdlang/OutputSink.h"

namespace quillo {

class FileStreamOutputSink final : public OutputSink {
public:
    static constexpr std::size_t blockSize = 1 << 20;

    explicit FileStreamOutputSink(FileStream& stream) : OutputSink(blockSize), m_stream(stream) {}

protected:
    void deliver(std::string_view bytes) override { m_stream.write(bytes); }

private:
    FileStream& m_stream;
};

} // namespace quillo
