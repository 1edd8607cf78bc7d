/*
 * Translates between RPC packets and their bytes: one kind byte followed by exactly one BSON
 * document. Parsing checks the kind, then the document as a whole, then gathers the known fields
 * in one pass, and only after that checks what the kind requires; a breach throws
 * RpcProtocolError. Encoding writes the document straight into the message behind a reserved first
 * byte. rpcAnswerId() stands apart: it reads the id from the first bytes of an answer without
 * parsing the rest, and so relies on "id" being the first field, as the encoders here write it.
 */
#include "base/net/RpcPacket.h"

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "base/bson/BsonStructure.h"
#include "core/text/Utf8.h"

namespace quillo {

namespace {

bool isKind(std::uint8_t byte)
{
    return byte == std::uint8_t(RpcKind::call) || byte == std::uint8_t(RpcKind::result) ||
           byte == std::uint8_t(RpcKind::error);
}

// The packet's document, checked whole before any field is read.
RpcDocument documentOf(const std::shared_ptr<const std::string>& message)
{
    // The caller has made sure that the message is not empty, so skipping the kind byte and
    // subtracting 1 cannot go wrong.
    const auto* data = reinterpret_cast<const std::uint8_t*>(message->data()) + 1;
    const std::size_t length = message->size() - 1;
    // The smallest BSON document has 5 bytes: a length of 4 and the closing zero.
    if (length < 5)
        throw RpcProtocolError("The RPC packet holds no BSON document");
    std::uint32_t declared = 0;
    // Copied because the length sits at an odd offset in the message, where a direct 32-bit read
    // may be misaligned. For a message of 18 bytes it must say 17; trailing bytes are refused as
    // well as missing ones.
    std::memcpy(&declared, data, 4);
    declared = BSON_UINT32_FROM_LE(declared);
    if (declared != length)
        throw RpcProtocolError("The RPC packet is not exactly one BSON document");
    bson_t document;
    if (!bson_init_static(&document, data, length))
        throw RpcProtocolError("The RPC packet is not a valid BSON document");
    if (auto fault = bsonStructureFault(data, length))
        throw RpcProtocolError("The RPC packet is not a valid BSON document: " + *fault);
    return RpcDocument(message, 1, length);
}

// A field found in the packet, or not. An optional of bson_iter_t would
// lose the alignment that libbson declares on the typedef.
struct Field {
    bson_iter_t iterator{};
    bool present = false;

    explicit operator bool() const { return present; }
    const bson_iter_t& operator*() const { return iterator; }
    Field& operator=(const bson_iter_t& found)
    {
        iterator = found;
        present = true;
        return *this;
    }
};

// The fields a packet may have, each found at most once.
struct Fields {
    Field id, method, args, result, status, message;

    explicit Fields(const RpcDocument& document)
    {
        bson_iter_t iterator = document.iter();
        while (bson_iter_next(&iterator)) {
            std::string_view key(bson_iter_key(&iterator), bson_iter_key_len(&iterator));
            Field* field = key == "id"       ? &id
                         : key == "method" ? &method
                         : key == "args"   ? &args
                         : key == "result" ? &result
                         : key == "status" ? &status
                         : key == "message" ? &message
                                            : nullptr;
            // Unknown fields are skipped, so a packet may carry more than this code knows.
            if (!field)
                continue;
            if (*field)
                throw RpcProtocolError(fmt::format("The RPC packet has \"{}\" twice", key));
            *field = iterator;
        }
    }
};

// Takes either integer width, although the encoders here write int64.
std::int64_t idOf(const Field& field)
{
    if (!field)
        throw RpcProtocolError("The RPC packet has no \"id\"");
    if (BSON_ITER_HOLDS_INT64(&*field))
        return bson_iter_int64(&*field);
    if (BSON_ITER_HOLDS_INT32(&*field))
        return bson_iter_int32(&*field);
    throw RpcProtocolError("The RPC packet's \"id\" is not an integer");
}

std::string stringOf(const Field& field, std::string_view name)
{
    if (!field || !BSON_ITER_HOLDS_UTF8(&*field))
        throw RpcProtocolError(fmt::format("The RPC packet has no \"{}\" string", name));
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(&*field, &length);
    // Values may hold NUL characters; the packet's own texts never do.
    if (std::string_view(text, length).find('\0') != std::string_view::npos)
        throw RpcProtocolError(fmt::format("The RPC packet's \"{}\" holds a NUL character", name));
    return std::string(text, length);
}

RpcCall callOf(const RpcDocument& document, const Fields& fields)
{
    RpcCall call;
    call.id = idOf(fields.id);
    // Calls made by RpcConnection count up from 1, so zero and negative ids are refused.
    if (call.id < 1)
        throw RpcProtocolError("The RPC call's \"id\" is not positive");
    call.method = stringOf(fields.method, "method");
    if (call.method.size() > maxRpcMethodLength)
        throw RpcProtocolError("The RPC call's method name is too long");
    // "args" may be missing, which leaves the call's default arguments; when present it must be a
    // document.
    if (fields.args) {
        if (!BSON_ITER_HOLDS_DOCUMENT(&*fields.args))
            throw RpcProtocolError("The RPC call's \"args\" is not a document");
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        bson_iter_document(&*fields.args, &length, &data);
        call.args = document.part(data, length);
    }
    return call;
}

RpcFailure failureOf(const Fields& fields)
{
    RpcFailure failure;
    failure.id = idOf(fields.id);
    if (!fields.status || !BSON_ITER_HOLDS_INT32(&*fields.status))
        throw RpcProtocolError("The RPC error has no \"status\" int32");
    failure.status = bson_iter_int32(&*fields.status);
    if (failure.status < 100 || failure.status > 599)
        throw RpcProtocolError("The RPC error's \"status\" is not an HTTP status");
    failure.message = stringOf(fields.message, "message");
    return failure;
}

// Builds the document straight behind the kind byte, in the message.
void* growString(void* memory, std::size_t size, void* context)
{
    auto* text = static_cast<std::string*>(context);
    (void)memory;
    // Growing the string keeps the bytes written so far but may move them, so the new address is
    // returned to the writer.
    text->resize(size);
    return text->data();
}

template <class Fill>
std::string encodePacket(RpcKind kind, const Fill& fill)
{
    std::string message;
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    // The offset of 1 keeps the first byte free for the kind.
    bson_writer_t* writer = bson_writer_new(&buffer, &capacity, 1, growString, &message);
    bson_t* document = nullptr;
    bson_writer_begin(writer, &document);
    try {
        fill(document);
    } catch (...) {
        bson_writer_end(writer);
        bson_writer_destroy(writer);
        throw;
    }
    bson_writer_end(writer);
    // The length includes the reserved byte, and the resize cuts off what the writer grew beyond
    // it. An answer with just an id has a document of 4 + 1 + 3 + 8 + 1 = 17 bytes, so the message
    // has 18.
    std::size_t length = bson_writer_get_length(writer);
    bson_writer_destroy(writer);
    message.resize(length);
    message[0] = static_cast<char>(kind);
    return message;
}

void appendString(bson_t* document, const char* key, std::string_view text)
{
    bson_append_utf8(document, key, -1, text.data(), static_cast<int>(text.size()));
}

} // namespace

RpcPacket parseRpcPacket(std::string message)
{
    if (message.empty())
        throw RpcProtocolError("Empty RPC message");
    const auto kind = static_cast<std::uint8_t>(message[0]);
    if (!isKind(kind))
        throw RpcProtocolError(fmt::format("Unknown RPC packet kind {}", kind));
    // The text moves into shared ownership before anything points into it, since the document and
    // its fields refer to these bytes and do not get a copy here.
    auto bytes = std::make_shared<const std::string>(std::move(message));
    RpcDocument document = documentOf(bytes);
    Fields fields(document);
    switch (RpcKind(kind)) {
    case RpcKind::call:
        return callOf(document, fields);
    case RpcKind::result: {
        RpcReturn answer;
        answer.id = idOf(fields.id);
        // Without "result" the optional stays empty, which is how an operation without a result is
        // told from one that returned a value.
        if (fields.result)
            answer.result = RpcValue::inDocument(document);
        return answer;
    }
    case RpcKind::error:
        break;
    }
    return failureOf(fields);
}

std::optional<std::int64_t> rpcAnswerId(std::string_view head)
{
    // kind byte, document length, element type, "id\0", the value
    constexpr std::size_t typeAt = 5;
    constexpr std::size_t valueAt = typeAt + 4;
    // The size check comes first, so head[0] and the substr below stay in range. The explicit
    // length of 3 makes the comparison include the NUL that ends the key, so a longer name such as
    // "idx" does not match.
    if (head.size() <= valueAt || (head[0] != char(RpcKind::result) && head[0] != char(RpcKind::error)) ||
        head.substr(typeAt + 1, 3) != std::string_view("id\0", 3))
        return std::nullopt;
    std::size_t size = 0;
    // In BSON 0x12 marks an int64 and 0x10 an int32. The value starts at byte 9, so the head must
    // hold at least 17 or 13 bytes.
    if (head[typeAt] == 0x12)
        size = 8;
    else if (head[typeAt] == 0x10)
        size = 4;
    if (size == 0 || head.size() < valueAt + size)
        return std::nullopt;
    std::uint64_t value = 0;
    // BSON stores the low byte first, so the loop runs from the last byte down: 2C 01 00 00 gives
    // 0x12C, which is 300.
    for (std::size_t i = size; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(head[valueAt + i]);
    // Going through int32 keeps the sign: FF FF FF FF becomes -1 and not 4294967295.
    if (size == 4)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
}

std::string encodeRpcCall(std::int64_t id, std::string_view method, std::span<const std::uint8_t> args)
{
    // A view of the caller's bytes, which need to live only until the packet is built, because
    // appending copies them.
    bson_t argsDocument;
    if (!bson_init_static(&argsDocument, args.data(), args.size()))
        throw std::invalid_argument("The RPC call's arguments are not a BSON document");
    return encodePacket(RpcKind::call, [&](bson_t* document) {
        bson_append_int64(document, "id", -1, id);
        appendString(document, "method", method);
        bson_append_document(document, "args", -1, &argsDocument);
    });
}

std::string encodeRpcReturn(std::int64_t id, const std::optional<RpcValue>& result)
{
    return encodePacket(RpcKind::result, [&](bson_t* document) {
        bson_append_int64(document, "id", -1, id);
        if (result)
            result->appendTo(document, "result");
    });
}

std::string encodeRpcFailure(std::int64_t id, int status, std::string_view message)
{
    // parseRpcPacket() refuses a status outside 100 to 599, so a value such as 700 is sent as 500.
    if (status < 100 || status > 599)
        status = 500;
    // The message may come from any exception. NUL characters are removed because stringOf()
    // refuses them, and the receiver would then end the whole connection over one failed call.
    std::string text = toValidUtf8(message);
    std::erase(text, '\0');
    return encodePacket(RpcKind::error, [&](bson_t* document) {
        bson_append_int64(document, "id", -1, id);
        bson_append_int32(document, "status", -1, status);
        appendString(document, "message", text);
    });
}

} // namespace quillo
