/*
 * Bridges LibRaw's C++ stream class and a C record of function pointers, in both directions.
 * libraw_open_datastream wraps a record in a stream object, whose virtual calls then go to the
 * record's functions with its userptr. libraw_wrap_ifp_stream fills a record with functions that
 * call a LibRaw stream and turn its exceptions into failure values.
 */
#include "imageio/raw/LibRawDataStream.h"

#include <new>

#include <libraw/libraw.h>

namespace {

// LibRaw's stream class over a record of operations. No operation throws:
// the record's operations already turn every failure into a result.
class CWrapperDataStream final : public LibRaw_abstract_datastream {
public:
    // Copies the record, so the caller's may go away after opening; whatever userptr points to
    // must outlive this object.
    explicit CWrapperDataStream(const libraw_abstract_datastream_t& record) : m_record(record) {}

    // Here and below, an operation left null in the record answers as an invalid, empty stream
    // would instead of calling through a null pointer.
    int valid() override { return m_record.valid ? m_record.valid(m_record.userptr) : 0; }
    int read(void* dst, size_t len, size_t cnt) override
    {
        return m_record.read ? m_record.read(dst, len, cnt, m_record.userptr) : -1;
    }
    int seek(INT64 off, int whence) override { return m_record.seek ? m_record.seek(off, whence, m_record.userptr) : -1; }
    INT64 tell() override { return m_record.tell ? m_record.tell(m_record.userptr) : 0; }
    INT64 size() override { return m_record.size ? m_record.size(m_record.userptr) : 0; }
    int get_char() override { return m_record.get_char ? m_record.get_char(m_record.userptr) : -1; }
    char* gets(char* s, int sz) override
    {
        if (m_record.gets)
            return m_record.gets(s, sz, m_record.userptr);
        if (sz > 0)
            s[0] = '\0';
        return s;
    }
    int scanf_one(const char* fmt, void* val) override
    {
        return m_record.scanf_one ? m_record.scanf_one(fmt, val, m_record.userptr) : -1;
    }
    int eof() override { return m_record.eof ? m_record.eof(m_record.userptr) : 1; }
    void* make_jas_stream() override { return nullptr; }

private:
    libraw_abstract_datastream_t m_record;
};

// The cast from void* adjusts no address, so userptr must have been made from a
// LibRaw_abstract_datastream pointer, not from one to a derived class.
LibRaw_abstract_datastream& ifpOf(void* userptr) { return *static_cast<LibRaw_abstract_datastream*>(userptr); }

// LibRaw's streams may throw LibRaw's own error codes; none may pass into
// our readers, which run inside LibRaw's callback.
int ifpValid(void* up)
{
    try {
        return ifpOf(up).valid();
    } catch (...) {
        return 0;
    }
}
int ifpRead(void* dst, size_t len, size_t cnt, void* up)
{
    try {
        return ifpOf(up).read(dst, len, cnt);
    } catch (...) {
        return -1;
    }
}
int ifpSeek(std::int64_t off, int whence, void* up)
{
    try {
        return ifpOf(up).seek(off, whence);
    } catch (...) {
        return -1;
    }
}
std::int64_t ifpTell(void* up)
{
    try {
        return ifpOf(up).tell();
    } catch (...) {
        return -1;
    }
}
std::int64_t ifpSize(void* up)
{
    try {
        return ifpOf(up).size();
    } catch (...) {
        return 0;
    }
}
int ifpGetChar(void* up)
{
    try {
        return ifpOf(up).get_char();
    } catch (...) {
        return -1;
    }
}
char* ifpGets(char* s, int sz, void* up)
{
    try {
        return ifpOf(up).gets(s, sz);
    } catch (...) {
        // Drops a partly read line so that the caller gets a terminated string. With sz 0 there is
        // no room even for the terminator.
        if (sz > 0)
            s[0] = '\0';
        return s;
    }
}
int ifpScanfOne(const char* fmt, void* val, void* up)
{
    try {
        return ifpOf(up).scanf_one(fmt, val);
    } catch (...) {
        return -1;
    }
}
int ifpEof(void* up)
{
    try {
        return ifpOf(up).eof();
    } catch (...) {
        // A throwing stream counts as ended, so a loop that reads until eof stops.
        return 1;
    }
}

} // namespace

extern "C" int libraw_open_datastream(libraw_data_t* data, libraw_abstract_datastream_t* record)
{
    if (!data || !record || !data->parent_class)
        return LIBRAW_INPUT_CLOSED;
    // With nothrow, a failed allocation becomes a null and then an error code, rather than an
    // exception leaving a C entry point.
    auto* stream = new (std::nothrow) CWrapperDataStream(*record);
    if (!stream)
        return LIBRAW_UNSUFFICIENT_MEMORY;
    auto* raw = static_cast<LibRaw*>(data->parent_class);
    const int result = raw->open_datastream(stream);
    auto& internal = raw->get_internal_data_pointer()->internal_data;
    if (result == LIBRAW_SUCCESS) {
        // Recycling deletes a stream marked as the handle's own.
        internal.input = stream;
        internal.input_internal = 1;
    } else {
        // The handle may still point at the stream after a failed open. Both the pointer and the
        // ownership mark are cleared before the delete, or a later recycle could delete the stream
        // a second time.
        if (internal.input == stream)
            internal.input = nullptr;
        internal.input_internal = 0;
        delete stream;
    }
    return result;
}

extern "C" void libraw_wrap_ifp_stream(void* ifp, libraw_abstract_datastream_t* record)
{
    record->valid = ifpValid;
    record->read = ifpRead;
    record->seek = ifpSeek;
    record->tell = ifpTell;
    record->size = ifpSize;
    record->get_char = ifpGetChar;
    record->gets = ifpGets;
    record->scanf_one = ifpScanfOne;
    record->eof = ifpEof;
    // Only the pointer is stored: the record does not own the stream, and its calls move that
    // stream's own position.
    record->userptr = ifp;
}
