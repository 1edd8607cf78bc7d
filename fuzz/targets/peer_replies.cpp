// Readers of peer API replies and arguments. The first byte picks the
// reader, the rest is the reply body (JSON text, a BSON body, a BSON
// document of RPC values, or a query value). Whatever is read is written,
// read and written again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bson/BsonDocument.h"
#include "base/bson/BsonReader.h"
#include "librarybase/peer/PeerBodies.h"
#include "librarybase/peer/PeerValues.h"
#include "support/FuzzSupport.h"
#include "support/PeerRoundTrips.h"

namespace {

using namespace quillo;
using fuzz::jsonRoundTrip;
using fuzz::rpcRoundTrip;

template <class T>
void body(std::string_view bytes)
{
    std::string first;
    try {
        bsonSerialize(first, bsonDeserialize<T>(bytes));
    } catch (const std::runtime_error&) {
        return;
    }
    std::string second;
    bsonSerialize(second, bsonDeserialize<T>(first));
    if (second != first)
        std::abort();
    // JSON has no form for every value BSON holds (a NaN in the metadata
    // becomes null, which the metadata reader refuses).
    std::string text;
    jsonSerialize(text, bsonDeserialize<T>(first));
    try {
        jsonDeserialize<T>(text);
    } catch (const std::runtime_error&) {
        return;
    }
    std::string again;
    jsonSerialize(again, jsonDeserialize<T>(text));
    if (again != text)
        std::abort();
}

template <class T>
void jsonBody(std::string_view text)
{
    std::string first;
    try {
        jsonSerialize(first, jsonDeserialize<T>(text));
    } catch (const std::runtime_error&) {
        return;
    }
    std::string second;
    jsonSerialize(second, jsonDeserialize<T>(first));
    if (second != first)
        std::abort();
}

template <class T>
void query(std::string_view text)
{
    std::string first;
    try {
        first = PeerValue<T>::toQuery(PeerValue<T>::fromQuery(text));
    } catch (const std::runtime_error&) {
        return;
    }
    if (PeerValue<T>::toQuery(PeerValue<T>::fromQuery(first)) != first)
        std::abort();
}

void readOnce(std::uint8_t pick, std::string_view rest)
{
    switch (pick % 20) {
    case 0:
        jsonRoundTrip<BramoAPIInformation>(rest);
        break;
    case 1:
        jsonRoundTrip<std::vector<InstanceStatus>>(rest);
        break;
    case 2:
        jsonRoundTrip<LibraryInformation>(rest);
        break;
    case 3:
        jsonRoundTrip<LibraryCloneInformation>(rest);
        break;
    case 4:
        jsonRoundTrip<FileInformation>(rest);
        break;
    case 5:
        body<FileInformation>(rest);
        break;
    case 6:
        jsonRoundTrip<std::vector<FileChange>>(rest);
        break;
    case 7:
        jsonRoundTrip<std::vector<FileInfo>>(rest);
        break;
    case 8:
        jsonRoundTrip<std::vector<RevisionID>>(rest);
        break;
    case 9:
        jsonRoundTrip<FileStorageState>(rest);
        break;
    case 10:
        body<LibraryRevision>(rest);
        break;
    case 11:
        body<RevisionDiff>(rest);
        break;
    case 12:
        jsonBody<LibraryRevision>(rest);
        break;
    case 13:
        jsonRoundTrip<RevisionInfo>(rest);
        break;
    case 14:
        query<std::vector<ByteString>>(rest);
        break;
    case 15:
        query<RevisionID>(rest);
        break;
    case 16:
        rpcRoundTrip<InstanceStatus>(rest);
        break;
    case 17:
        rpcRoundTrip<FileInformation>(rest);
        break;
    case 18:
        rpcRoundTrip<std::vector<FileChange>>(rest);
        break;
    case 19:
        rpcRoundTrip<LibraryInformation>(rest);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quietLogs();
    if (size == 0)
        return 0;
    const std::string_view rest = fuzz::asText(data + 1, size - 1);
    // On a task's stack (512 KiB), as the client reads replies.
    fuzz::runInLoop([&] { readOnce(data[0], rest); });
    return 0;
}
