#pragma once
// The I/O callbacks through which FreeImage reads, writes, seeks and asks
// the position of our streams; the handle is the ImageInputStream or
// ImageOutputStream itself. They never let an exception out: a failed read
// answers the whole items actually read, a failed write 0, a failed or
// refused seek -1, a failed tell -1.
#include "imageio/ImageStreams.h"

namespace quillo::freeimage_io {

unsigned fiRead(void* buffer, unsigned size, unsigned count, void* inputStream) noexcept;
int fiSeekInput(void* inputStream, long offset, int origin) noexcept;
long fiTellInput(void* inputStream) noexcept;

unsigned fiWrite(void* buffer, unsigned size, unsigned count, void* outputStream) noexcept;
int fiSeekOutput(void* outputStream, long offset, int origin) noexcept;
long fiTellOutput(void* outputStream) noexcept;

} // namespace quillo::freeimage_io
