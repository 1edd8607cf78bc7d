// Readers of the file interface: FileInfo and FileChange records in their
// JSON and RPC (BSON) forms, and the paths a peer asks for. The first byte
// picks the reader, the rest is the input. Whatever is read is written, read
// and written again to the same bytes; an accepted path is a list of plain
// names that survives writing and reading again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "librarybase/peer/PeerValues.h"
#include "librarystorage/files/FilePaths.h"
#include "support/FuzzSupport.h"
#include "support/PeerRoundTrips.h"

namespace {

using namespace quillo;
using fuzz::jsonRoundTrip;
using fuzz::rpcRoundTrip;

void requestedPath(std::string_view text)
{
    files::FilePath path;
    try {
        path = files::parseFilePath(InternetPath{std::string(text)});
    } catch (const std::runtime_error&) {
        return;
    }
    for (const std::string& segment : path.segments) {
        if (segment.empty() || segment == "." || segment == ".." || segment.find('/') != std::string::npos
            || segment.find('\0') != std::string::npos)
            std::abort();
    }
    if (files::parseFilePath(InternetPath{files::internetPathOf(path.native())}).segments != path.segments)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quietLogs();
    if (size == 0)
        return 0;
    const std::string_view rest = fuzz::asText(data + 1, size - 1);
    switch (data[0] % 6) {
    case 0:
        jsonRoundTrip<FileInfo>(rest);
        break;
    case 1:
        jsonRoundTrip<FileChange>(rest);
        break;
    case 2:
        rpcRoundTrip<FileInfo>(rest);
        break;
    case 3:
        rpcRoundTrip<FileChange>(rest);
        break;
    case 4:
        rpcRoundTrip<std::vector<FileInfo>>(rest);
        break;
    case 5:
        requestedPath(rest);
        break;
    }
    return 0;
}
