#pragma once
// Shared pieces of the fuzz harnesses.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillo::fuzz {

// Turns logging off (parsers log what they reject); call once per input.
void quietLogs();

inline std::string_view asText(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// Processor time of the calling thread, in seconds: for harnesses that hold
// an input against its linear twin.
double processorSeconds();

// Caps the address space the process may take beyond what it holds now
// (once; later calls change nothing), and makes an allocation past the cap
// abort as a finding rather than fail quietly. Sanitizer builds keep their
// own allocator: run those harnesses with libFuzzer's -malloc_limit_mb.
void limitMemory(std::uint64_t bytes);

// Runs `body` as a task of a fresh event loop; a failure it throws comes back.
void runInLoop(const std::function<void()>& body);

// A folder of this process below the system's temporary folder, made once.
const std::filesystem::path& scratchFolder();

// Replaces the file with the bytes.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

} // namespace quillo::fuzz
