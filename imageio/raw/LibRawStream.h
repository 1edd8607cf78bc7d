#pragma once
// The operations of the stream bridge over one of our streams: LibRaw reads
// the file through them while it opens, unpacks and develops it. None lets a
// failure reach LibRaw; each answers LibRaw's failure value instead.
#include "imageio/raw/LibRawDataStream.h"
#include "imageio/ImageStreams.h"

namespace quillo {

class LibRawStream {
public:
    // Fills "record" with the operations over "source", which must outlive
    // every use of the LibRaw handle opened with it.
    static void create(ImageInputStream& source, libraw_abstract_datastream_t& record);

    static int valid(void* up);
    static int read(void* dst, size_t len, size_t cnt, void* up);
    static int seek(std::int64_t off, int whence, void* up);
    static std::int64_t tell(void* up);
    static std::int64_t size(void* up);
    static int get_char(void* up);
    // Reads one line of at most sz - 1 bytes; the text always ends with a NUL.
    static char* gets(char* s, int sz, void* up);
    static int scanf_one(const char* fmt, void* val, void* up);
    static int eof(void* up);
};

} // namespace quillo
