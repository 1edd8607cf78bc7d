#pragma once
// Strong checksums (SHA-512/224 of the whole content, 28 bytes) and weak
// checksums (MD5 over the size and up to three 4096-byte samples, 16 bytes).
#include "base/text/Hex.h"
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/storage/FileStream.h"
#include "base/storage/IOPriority.h"
#include "base/url/URL.h"

namespace quillo {

using StrongChecksum = std::array<std::uint8_t, 28>;
using WeakChecksum = std::array<std::uint8_t, 16>;

// The strong checksum of empty content, computed at process start.
const StrongChecksum& emptyStrongChecksum();


// Parses 56 hexadecimal digits of either case. Throws "Checksum string has
// invalid length" and, for a non-hexadecimal character, a conversion error.
StrongChecksum toStrongChecksum(std::string_view text);

// The strong checksum of the file at the URL. Reading and hashing run on
// worker threads while the calling task waits; a failure arrives as a
// std::runtime_error carrying the original message.
StrongChecksum calculateChecksum(const URL& url, IOPriority priority = {});
// The same on the calling task, failures unchanged.
StrongChecksum calculateChecksumNoThread(const URL& url, IOPriority priority = {});

// Throws "Could not find file for weak checksum computation at " + URL or
// "Could not open file for weak checksum computation at " + URL.
WeakChecksum calculateWeakChecksum(const URL& url, IOPriority priority = {});
// Of a random-access stream positioned at its start.
WeakChecksum calculateWeakChecksum(FileStream& stream);

// One file's outcome in a batch: its checksum, or the message the call for
// that file alone would have thrown.
struct WeakChecksumResult {
    std::optional<WeakChecksum> checksum;
    std::string error;

    bool operator==(const WeakChecksumResult&) const = default;
};

// The weak checksums of many files, in the order given. Local files are read
// several at a time, which is much faster than one call per file. Only an
// interruption of the calling task (InterruptedException) ends the batch early.
std::vector<WeakChecksumResult> calculateWeakChecksums(std::span<const URL> urls, IOPriority priority = {});

} // namespace quillo
