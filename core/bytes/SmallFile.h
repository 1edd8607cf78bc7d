#pragma once
// Reading a file that must stay small, such as a record another run left.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quillo {

class ReadOnlyFile;

// The file's bytes when it holds at most maxBytes; none when it holds more
// (it is read no further than maxBytes + 1, in steps, so memory follows
// what the file really holds). Throws std::runtime_error when it cannot be read.
std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t maxBytes);
// The same from an open file's position on.
std::optional<std::string> readSmallFile(ReadOnlyFile& in, std::size_t maxBytes);

} // namespace quillo
