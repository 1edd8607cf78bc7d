#pragma once
// The C side of the stream bridge: a record of stream operations through
// which LibRaw reads a stream of ours, and through which our metadata
// readers read LibRaw's own stream. Stock LibRaw has neither entry point.
#include <cstddef>
#include <cstdint>

#include <libraw/libraw_types.h>

extern "C" {

// Every operation receives the record's userptr as its last argument.
struct libraw_abstract_datastream_t {
    int (*valid)(void* userptr);
    // Reads up to cnt elements of len bytes; the number read, or -1.
    int (*read)(void* dst, size_t len, size_t cnt, void* userptr);
    // 0, or -1 when the position cannot be moved.
    int (*seek)(std::int64_t off, int whence, void* userptr);
    std::int64_t (*tell)(void* userptr);
    std::int64_t (*size)(void* userptr);
    // The next byte (0 to 255) or -1.
    int (*get_char)(void* userptr);
    char* (*gets)(char* s, int sz, void* userptr);
    int (*scanf_one)(const char* fmt, void* val, void* userptr);
    int (*eof)(void* userptr);
    // Not used; always null.
    void* (*make_jas_stream)(void* userptr);
    void* userptr;
};

// Opens the handle over a copy of the record. The stream object made for
// it belongs to the handle and goes with libraw_recycle or libraw_close.
// 0 on success, else a LibRaw error code.
int libraw_open_datastream(libraw_data_t* data, libraw_abstract_datastream_t* stream);

// Fills "stream" with operations that forward to LibRaw's own stream
// object (the ifp of the metadata callback). Valid while that object is.
void libraw_wrap_ifp_stream(void* ifp, libraw_abstract_datastream_t* stream);

} // extern "C"
