#pragma once
#include <cstdint>

namespace quillo {

enum class FileMode : std::uint32_t {
    read = 0,        // existing file, read only
    readWrite = 1,   // existing file, read and write
    create = 2,      // created when missing, content kept, read and write
    createTrunc = 3, // created when missing, truncated otherwise, read and write
    append = 4,      // created when missing, writes go to the end
};

} // namespace quillo
