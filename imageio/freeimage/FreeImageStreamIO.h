#pragma once
// The I/O callbacks through which FreeImage reads, writes, seeks and asks
// the position of a ByteStream (the handle). They never let an exception
// out: a failed read answers the whole items actually read, a failed write
// 0, a failed or refused seek -1, a failed tell -1.
#include <cstdint>

#include "imageio/freeimage/ByteStream.h"

namespace quillo::freeimage_io {

unsigned fiRead(void* buffer, unsigned size, unsigned count, void* handle) noexcept;
unsigned fiWrite(void* buffer, unsigned size, unsigned count, void* handle) noexcept;
// FreeImage 3.18 passes offsets and positions as long (64 bits here).
int fiSeek(void* handle, long offset, int origin) noexcept;
long fiTell(void* handle) noexcept;

} // namespace quillo::freeimage_io
