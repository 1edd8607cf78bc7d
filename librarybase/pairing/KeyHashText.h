#pragma once
// Text forms of 32-byte host ids and key hashes.
#include <string>
#include <string_view>

#include "base/net/Http.h"
#include "base/net/KeyHash.h"

namespace quillo {

// 64 upper-case hexadecimal digits in eight groups of eight joined by ".".
std::string keyHashToString(const KeyHash& hash);

// Reads a 71-character text as dotted hexadecimal, any other text as base64
// with "-" and "." as the last two symbols and without "=" (a leading "X" is
// skipped when the text is longer than 43 characters and does not end in
// "="). Throws "Hash length mismatch" when the result is not 32 bytes, and
// "Invalid key hash text" on a malformed text.
KeyHash keyHashFromString(std::string_view text);

// The key hash of a connection's certificate; all zero without one.
KeyHash getKeyHash(const ConnectionInfo& connection);

} // namespace quillo
