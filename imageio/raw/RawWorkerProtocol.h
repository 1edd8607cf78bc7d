#pragma once
// The messages between the server and its RAW workers over their sockets.
// Both ends are built together and run on one machine: records travel in
// native byte order, each message as a header and a payload. A worker serves
// one request after another; the memory files of a request travel with it.
// The server treats everything the worker sends as outside data.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "base/image/colour/ColorProfile.h"

namespace quillo::raw_worker {

// The worker's socket; it has no other descriptor besides 0 to 2.
inline constexpr int controlFd = 3;

inline constexpr std::uint32_t requestMagic = 0x51525732; // "QRW2"

enum class MessageType : std::uint32_t {
    field = 1,    // FieldHeader, then the value's bytes
    reserve = 2,  // std::uint64_t: a development's memory estimate; the server answers one byte
    done = 3,     // Done
    failure = 4,  // a message text
    read = 5,     // ReadRequest; the server answers ReadReply and the bytes
    log = 6,      // a log line as written: "[level] [channel] message"
};

struct MessageHeader {
    std::uint32_t type;
    std::uint32_t length; // of the payload
};

// Sent first with each request, so that a worker of another build refuses
// it instead of misreading it. The request's files come with it: the input
// file when inputInMemory, then the memory file for the pixels when pixelMemory.
struct Preamble {
    std::uint32_t magic;
    std::uint32_t requestSize; // sizeof(Request)
};

struct Request {
    std::uint32_t minRepresentation;
    std::uint32_t maxRepresentation;
    std::uint32_t colorFormat;
    std::int32_t sizeTarget[2];
    std::int32_t cropRect[4]; // mins x, y, maxs x, y
    std::uint32_t wantsMetadata;
    // The caller's default profile: a built-in one, or ICC bytes that follow.
    std::uint32_t builtinProfile; // BuiltinProfile
    std::uint32_t iccSize;        // 0: none
    std::uint32_t iccPremultiplied;
    std::uint32_t inputInMemory; // 1: the bytes are in the input file (the file itself or a memory file); 0: read
                                 // through the server
    std::uint32_t pixelMemory;   // 1: a memory file for the pixels comes along
    std::uint32_t logLevel;      // the server's
    // Blocks of the file sent ahead, after the ICC bytes, when the file is
    // read through the server: its first bytes and the directories they
    // point to, so that the decoder's first reads cost no round trip. The
    // size of that part: FileBlocks as encodeFileBlocks writes them.
    std::uint32_t initialSize;
    std::uint64_t inputSize;
    char extension[16]; // NUL-padded
};

struct ReadRequest {
    std::uint64_t offset;
    std::uint32_t length;
    std::uint32_t reserved;
};

struct ReadReply {
    std::uint32_t ok;     // 0: the server's stream failed
    std::uint32_t length; // the bytes that follow; short at the end of the file
};

inline constexpr std::uint32_t maxReadLength = 1u << 20;
inline constexpr std::uint32_t maxInitialSize = 64u << 10;

// A part of the file: a header (offset, length) and the bytes.
struct FileBlock {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

struct FileBlockHeader {
    std::uint64_t offset;
    std::uint32_t length;
    std::uint32_t reserved;
};

std::vector<std::uint8_t> encodeFileBlocks(std::span<const FileBlock> blocks);
// Empty when the bytes are no sequence of blocks inside a file of that size.
std::optional<std::vector<FileBlock>> decodeFileBlocks(std::span<const std::uint8_t> bytes, std::uint64_t fileSize);

struct FieldHeader {
    std::uint64_t field;
    std::uint32_t endian;
    std::uint32_t reserved;
};

struct Done {
    std::uint32_t status;
    std::uint32_t hasImage;
    std::uint32_t pixelFormat;
    std::int32_t size[2];          // of the image; rows packed in the pixel memory
    std::int32_t uncroppedSize[2];
    std::int32_t cropRect[4];
};

inline constexpr std::uint32_t maxFieldValue = 16u << 20;
inline constexpr std::uint32_t maxFailureText = 4096;
inline constexpr std::uint32_t maxLogLine = 16384;
inline constexpr std::uint32_t maxICCSize = 4u << 20;

// The built-in profiles go by number, so that the worker uses the very
// objects the decoder would use in the server.
enum class BuiltinProfile : std::uint32_t {
    none = 0,
    sRGB = 1,
    sRGBPremultiplied = 2,
    razezozRGB = 3,
    razezozRGBPremultiplied = 4,
    adobeRGB = 5,
};

// none for a profile read from ICC data.
BuiltinProfile builtinProfileOf(const ColorProfile& profile);
// Null for none or an unknown number.
ColorProfile createBuiltinProfile(BuiltinProfile profile);

// Writes all bytes; false when the peer is gone. Never raises SIGPIPE.
bool sendAll(int fd, std::span<const std::uint8_t> bytes);

// Writes the parts (at most 8) as one message, the descriptors (at most 4)
// with its first bytes, so that the peer wakes up once for all of it.
bool sendParts(int fd, std::initializer_list<std::span<const std::uint8_t>> parts,
               std::span<const int> descriptors = {});

// Reads exactly that many bytes and the descriptors that come with them
// (close-on-exec), at most "descriptors.size()"; their count, or -1 on end
// of stream, an error or too many descriptors. Unused entries are -1.
int receiveWithDescriptors(int fd, std::span<std::uint8_t> bytes, std::span<int> descriptors);

// Reads exactly that many bytes; false on end of stream or an error.
bool receiveAll(int fd, std::span<std::uint8_t> bytes);

template <class T>
std::span<const std::uint8_t> bytesOf(const T& value)
{
    return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

} // namespace quillo::raw_worker
