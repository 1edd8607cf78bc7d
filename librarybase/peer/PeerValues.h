/*
 * Picks the wire form of a value at compile time from its type. Forms nest: a list calls the form
 * of its items and a record those of its members, down to the scalars defined in PeerValues.cpp.
 * Records get their member list from Boost.Describe and the exceptions to it from
 * PeerRecordTraits, so a new record needs both, declared before its PeerValue is first used. The
 * JSON and BSON record readers are twins that mark the members they met in a bit mask and test it
 * at the end; a change of rule belongs in both.
 */
#pragma once
// The value forms of every argument and result type of the peer API, one
// traits class per type:
//
//   PeerValue<T>::writeJson(JsonWriter&, const T&)      reply bodies, POST body members
//   PeerValue<T>::readJson(JsonPullReader&) -> T         one pass over the reply text
//   PeerValue<T>::toQuery(const T&) -> text              query value before percent-encoding
//   PeerValue<T>::fromQuery(text) -> T                   query value after percent-decoding
//   PeerValue<T>::appendBson(bson_t*, key, const T&)     RPC arguments and results
//   PeerValue<T>::readBson(const bson_iter_t*) -> T
//
// Records are read by one rule: keys in any order, a repeated key's later
// value wins, unknown keys are skipped, optional members may be absent or
// null, and the first required member missing (in declaration order) fails
// with "Missing non-optional field '<member>' of type '<record>' ...".
// A member named with a trailing "_" travels without it ("version").
//
// Byte strings are std::vector<std::uint8_t> (JSON arrays of integers 0..255,
// BSON binary subtype 0); text is std::string. A record member that holds
// byte strings in std::string is named in its record's traits.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <bson/bson.h>
#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include "base/bson/BsonDocument.h"
#include "core/json/JsonPull.h"
#include "filesystem/metadata/MetadataWire.h"
#include "librarybase/node/NodeIDWire.h"
#include "librarybase/peer/PeerRecords.h"
#include "librarybase/revision/LibraryRevision.h"
#include "librarybase/revision/RevisionID.h"

namespace quillo {

// A path of the file interface: percent-encoded segments joined by "/".
struct InternetPath {
    // Not checked when set; the PeerValue readers check it. Being a type of its own, and not a
    // std::string, is what selects those readers.
    std::string text;
    bool operator==(const InternetPath&) const = default;
};

using ByteString = std::vector<std::uint8_t>;

// Throws "Invalid character in internet path.", "Unterminated percent
// encoding sequence in internet path." or "Invalid percent encoding sequence
// in internet path.".
void checkInternetPath(std::string_view path);

namespace wire {
// Enumerations that travel by member name.
template <>
inline constexpr bool enumByName<DeviceType> = true;
template <>
inline constexpr bool enumByName<DriveKind> = true;
template <>
inline constexpr bool enumByName<FileAccessMode> = true;
// FileStorageState has no such line and travels as a number: available is 2. A line added here
// changes the wire form of its enumeration and must come before the first use of that PeerValue.
template <>
inline constexpr bool enumByName<DirectoryChangeType> = true;
} // namespace wire

// What the record reader needs beyond the member list.
template <class T>
struct PeerRecordTraits;

// The lists hold C++ member names, compared before the trailing "_" is dropped. If version_ were
// optional it would have to be listed as "version_", not as "version". An empty list means that no
// member is treated specially, so here every member is required.
template <>
struct PeerRecordTraits<BramoAPIInformation> {
    static constexpr std::string_view name = "BramoAPIInformation";
    static constexpr std::array<std::string_view, 0> optional{};
    static constexpr std::array<std::string_view, 0> byteStrings{};
    static constexpr std::array<std::string_view, 0> paths{};
};

template <>
struct PeerRecordTraits<InstanceStatus> {
    static constexpr std::string_view name = "InstanceStatus";
    // When absent or null these keep their member initializers, so a status without
    // storageDeviceType reads as DriveKind::hardDisk. The members id and available are required.
    static constexpr std::array<std::string_view, 3> optional{"libraryID", "storageDeviceName", "storageDeviceType"};
    static constexpr std::array<std::string_view, 0> byteStrings{};
    static constexpr std::array<std::string_view, 0> paths{};
};

template <>
struct PeerRecordTraits<LibraryInformation> {
    static constexpr std::string_view name = "LibraryInformation";
    static constexpr std::array<std::string_view, 0> optional{};
    static constexpr std::array<std::string_view, 0> byteStrings{};
    static constexpr std::array<std::string_view, 0> paths{};
};

template <>
struct PeerRecordTraits<LibraryCloneInformation> {
    static constexpr std::string_view name = "LibraryCloneInformation";
    static constexpr std::array<std::string_view, 0> optional{};
    static constexpr std::array<std::string_view, 0> byteStrings{};
    static constexpr std::array<std::string_view, 0> paths{};
};

template <>
struct PeerRecordTraits<FileInformation> {
    static constexpr std::string_view name = "FileInformation";
    // A reply without accessible reads as false, the member's initial value. The other members,
    // thumbnails included, must be present, though the list may be empty.
    static constexpr std::array<std::string_view, 3> optional{"accessible", "cachedMetadata", "cachedExtendedMetadata"};
    // Without this entry the thumbnails would be written as JSON and BSON text, which cannot carry
    // arbitrary bytes.
    static constexpr std::array<std::string_view, 1> byteStrings{"thumbnails"};
    static constexpr std::array<std::string_view, 0> paths{};
};

template <>
struct PeerRecordTraits<FileInfo> {
    static constexpr std::string_view name = "FileInfo";
    static constexpr std::array<std::string_view, 0> optional{};
    static constexpr std::array<std::string_view, 0> byteStrings{};
    static constexpr std::array<std::string_view, 0> paths{};
};

template <>
struct PeerRecordTraits<FileChange> {
    static constexpr std::string_view name = "FileChange";
    static constexpr std::array<std::string_view, 0> optional{};
    static constexpr std::array<std::string_view, 0> byteStrings{};
    // The member is a plain std::string, so its type does not bring the path check; this entry
    // makes the record readers run it.
    static constexpr std::array<std::string_view, 1> paths{"path"};
};

// The primary PeerRecordTraits is only declared, so for a type without a specialization the first
// test is false instead of an error. Both halves are needed: the traits for the name and the
// lists, the description for the members.
template <class T>
concept PeerRecord = requires { PeerRecordTraits<T>::name; } && boost::describe::has_describe_members<T>::value;

// Left undefined, so using a type without a form fails to compile.
template <class T>
struct PeerValue;

namespace peer_values {

// Functions such as PeerValue<bool>::fromQuery end in one of these calls without a return
// statement, so the three must throw on every path.
[[noreturn]] void throwMissingMember(std::string_view member, std::string_view record);
[[noreturn]] void throwBsonType(std::string_view expected);
[[noreturn]] void throwQueryValue(std::string_view expected, std::string_view text);
// Reads the whole BSON element of the given type and returns its bytes.
ByteString bsonBinary(const bson_iter_t* element);
// The same bytes in place, valid while the document is.
std::span<const std::uint8_t> bsonBinaryView(const bson_iter_t* element);
std::string bsonText(const bson_iter_t* element);
// Up to N integers 0..255 into bytes (the rest stays 0); more fail.
void readJsonBytes(JsonPullReader& in, std::uint8_t* bytes, std::size_t size, bool exact);
ByteString readJsonByteString(JsonPullReader& in);
// "[1,255]" forms of query values.
std::string bytesToQuery(const std::uint8_t* bytes, std::size_t size);
ByteString byteStringFromQuery(std::string_view text);

// The key a member travels under.
constexpr std::string_view memberKey(std::string_view member)
{
    // The result for "version_" is a view of the first seven characters, with the "_" still behind
    // it in memory; it is not zero-terminated.
    return member.ends_with('_') ? member.substr(0, member.size() - 1) : member;
}

template <std::size_t N>
constexpr bool contains(const std::array<std::string_view, N>& names, std::string_view name)
{
    for (std::string_view item : names)
        if (item == name)
            return true;
    return false;
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

} // namespace peer_values

// ---- scalars (defined in PeerValues.cpp) -----------------------------------

// Values that travel in bodies and RPC messages only.
#define QUILLO_PEER_BODY_VALUE(T)                                                                                      \
    template <>                                                                                                        \
    struct PeerValue<T> {                                                                                              \
        static void writeJson(JsonWriter& out, const T& value);                                                        \
        static T readJson(JsonPullReader& in);                                                                         \
        static void appendBson(bson_t* document, const char* key, const T& value);                                     \
        static T readBson(const bson_iter_t* element);                                                                 \
    };

// Values that also travel as query values.
#define QUILLO_PEER_VALUE(T)                                                                                           \
    template <>                                                                                                        \
    struct PeerValue<T> {                                                                                              \
        static void writeJson(JsonWriter& out, const T& value);                                                        \
        static T readJson(JsonPullReader& in);                                                                         \
        static std::string toQuery(const T& value);                                                                    \
        static T fromQuery(std::string_view text);                                                                     \
        static void appendBson(bson_t* document, const char* key, const T& value);                                     \
        static T readBson(const bson_iter_t* element);                                                                 \
    };

// A type under the BODY macro has no toQuery and fromQuery, so using it as a query value fails to
// compile. ByteString is listed because its BSON form is binary data and not an array of numbers.
QUILLO_PEER_VALUE(bool)
QUILLO_PEER_VALUE(std::int32_t)
QUILLO_PEER_VALUE(std::uint64_t)
QUILLO_PEER_VALUE(std::string)
QUILLO_PEER_VALUE(NodeID)
QUILLO_PEER_VALUE(ByteString)
QUILLO_PEER_VALUE(RevisionID)
QUILLO_PEER_VALUE(InternetPath)
QUILLO_PEER_BODY_VALUE(FileTime)
QUILLO_PEER_BODY_VALUE(std::filesystem::path)
QUILLO_PEER_BODY_VALUE(Metadata)
QUILLO_PEER_BODY_VALUE(ExtendedMetadataFields)
QUILLO_PEER_BODY_VALUE(LibraryRevision)
QUILLO_PEER_BODY_VALUE(RevisionInfo)
QUILLO_PEER_BODY_VALUE(RevisionDiff)

#undef QUILLO_PEER_VALUE
#undef QUILLO_PEER_BODY_VALUE

// ---- fixed-size byte fields: fewer JSON numbers leave zeros -----------------

template <std::size_t N>
struct PeerValue<std::array<std::uint8_t, N>> {
    using T = std::array<std::uint8_t, N>;
    static void writeJson(JsonWriter& out, const T& value) { out.bytes(value.data(), N); }
    static T readJson(JsonPullReader& in)
    {
        // The braces matter: readJsonBytes leaves the tail alone, so with N = 4 the text "[1,2]"
        // gives 1, 2, 0, 0 only because the array starts as zeros.
        T value{};
        peer_values::readJsonBytes(in, value.data(), N, false);
        return value;
    }
    static std::string toQuery(const T& value) { return peer_values::bytesToQuery(value.data(), N); }
    static T fromQuery(std::string_view text)
    {
        const ByteString bytes = peer_values::byteStringFromQuery(text);
        // Query values are not filled up as JSON bodies are: with N = 16, fifteen numbers fail.
        // The test also keeps the copy below inside the array.
        if (bytes.size() != N)
            peer_values::throwQueryValue("a byte string of the fixed size", text);
        T value;
        std::copy(bytes.begin(), bytes.end(), value.begin());
        return value;
    }
    static void appendBson(bson_t* document, const char* key, const T& value)
    {
        wire::checkAppend(bson_append_binary(document, key, -1, BSON_SUBTYPE_BINARY, value.data(), N));
    }
    static T readBson(const bson_iter_t* element)
    {
        const std::span<const std::uint8_t> bytes = peer_values::bsonBinaryView(element);
        // BSON data must have exactly N bytes, shorter data included in the refusal. The view is
        // enough here, since the bytes are copied before the function returns.
        if (bytes.size() != N)
            peer_values::throwBsonType("binary data of the fixed size");
        T value;
        std::copy(bytes.begin(), bytes.end(), value.begin());
        return value;
    }
};

// ---- enumerations: by member name where opted in, else by number ------------

template <class E>
    requires std::is_enum_v<E>
struct PeerValue<E> {
    using Number = std::conditional_t<(sizeof(E) <= 4), std::int32_t, std::uint64_t>;

    // Number is int32 for an enumeration of up to four bytes and uint64 for a larger one. The
    // choice between name and number is made at compile time, so only the branch taken has to
    // compile for E.
    static void writeJson(JsonWriter& out, E value)
    {
        if constexpr (wire::enumByName<E>)
            out.value(wire::enumName(value, wire::Place{recordName(), {}}));
        else
            PeerValue<Number>::writeJson(out, static_cast<Number>(value));
    }
    static E readJson(JsonPullReader& in)
    {
        if constexpr (wire::enumByName<E>)
            return wire::enumFromName<E>(in.readString(), wire::Place{recordName(), {}});
        else
            return checked(PeerValue<Number>::readJson(in));
    }
    static std::string toQuery(E value)
    {
        if constexpr (wire::enumByName<E>)
            return std::string(wire::enumName(value, wire::Place{recordName(), {}}));
        else
            return PeerValue<Number>::toQuery(static_cast<Number>(value));
    }
    static E fromQuery(std::string_view text)
    {
        if constexpr (wire::enumByName<E>)
            return wire::enumFromName<E>(text, wire::Place{recordName(), {}});
        else
            return checked(PeerValue<Number>::fromQuery(text));
    }
    static void appendBson(bson_t* document, const char* key, E value)
    {
        wire::Codec<E>::appendBSON(document, key, value);
    }
    static E readBson(const bson_iter_t* element)
    {
        // The number is read as a Number and not as an E, so that checked can compare it with the
        // declared members before the cast.
        if constexpr (wire::enumByName<E>)
            return wire::Codec<E>::fromBSON(element, wire::Place{recordName(), {}});
        else
            return checked(wire::Codec<Number>::fromBSON(element, wire::Place{recordName(), {}}));
    }

private:
    static constexpr std::string_view recordName() { return "Enumeration"; }

    // A number the type does not declare fails.
    static E checked(Number number)
    {
        // mp_for_each cannot stop early, so known gathers the result over all enumerators. For
        // FileStorageState, 2 is found and 3 is not. The enumeration must be described with
        // BOOST_DESCRIBE_ENUM.
        bool known = false;
        boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>(
            [&](auto member) { known = known || static_cast<Number>(member.value) == number; });
        if (!known)
            throw std::runtime_error("The number is no member of the enumeration.");
        return static_cast<E>(number);
    }
};

// ---- lists ------------------------------------------------------------------

template <class T>
    requires(!std::same_as<T, std::uint8_t>)
struct PeerValue<std::vector<T>> {
    using V = std::vector<T>;
    static void writeJson(JsonWriter& out, const V& value)
    {
        out.beginArray();
        for (const T& item : value)
            PeerValue<T>::writeJson(out, item);
        out.endArray();
    }
    static V readJson(JsonPullReader& in)
    {
        V value;
        in.beginArray();
        while (in.nextElement())
            value.push_back(PeerValue<T>::readJson(in));
        return value;
    }
    // Lists of byte strings: "[[1,2],[3]]".
    static std::string toQuery(const V& value)
    {
        std::string text;
        JsonWriter out(text);
        // The query form is the JSON form of the whole list, so an empty list gives "[]" and not
        // an empty text.
        writeJson(out, value);
        return text;
    }
    static V fromQuery(std::string_view text)
    {
        JsonPullReader in(text);
        return readJson(in);
    }
    static void appendBson(bson_t* document, const char* key, const V& value)
    {
        bson_t array;
        // From here to bson_append_array_end the child writes into the parent's buffer, so nothing
        // may be appended to document in between.
        wire::checkAppend(bson_append_array_begin(document, key, -1, &array));
        BsonArrayKeys keys;
        for (const T& item : value)
            PeerValue<T>::appendBson(&array, keys.next().data(), item);
        // Completes the array in the parent; until then the parent is not a finished document.
        wire::checkAppend(bson_append_array_end(document, &array));
    }
    static V readBson(const bson_iter_t* element)
    {
        V value;
        // The items arrive in document order and are appended as they come; the index passed along
        // is not needed.
        wire::readBSONArray(element, wire::Place{"BSON value", {}},
                            [&](const bson_iter_t* item, std::size_t) { value.push_back(PeerValue<T>::readBson(item)); });
        return value;
    }
};

// ---- records ----------------------------------------------------------------

// Byte strings kept in std::string (FileInformation's thumbnails).
struct PeerStringBytes {
    // A string with the bytes 1 and 255 becomes [1,255]. Written as JSON text it would be invalid,
    // since a byte 255 does not occur in UTF-8.
    static void writeJson(JsonWriter& out, const std::string& value)
    {
        out.bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    }
    static std::string readJson(JsonPullReader& in)
    {
        const ByteString bytes = peer_values::readJsonByteString(in);
        return std::string(bytes.begin(), bytes.end());
    }
    static void appendBson(bson_t* document, const char* key, const std::string& value)
    {
        // The same limit as for ByteString, tested before the cast so that the length is never cut
        // to 32 bits.
        wire::checkAppend(value.size() <= 0x7FFF'0000u
                          && bson_append_binary(document, key, -1, BSON_SUBTYPE_BINARY,
                                                reinterpret_cast<const std::uint8_t*>(value.data()),
                                                static_cast<std::uint32_t>(value.size())));
    }
    static std::string readBson(const bson_iter_t* element)
    {
        const std::span<const std::uint8_t> bytes = peer_values::bsonBinaryView(element);
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

// The list form of the vector template with PeerStringBytes for the items. Empty strings are kept
// as empty entries, because the position in thumbnails is the size index and dropping one would
// shift those behind it.
struct PeerStringBytesList {
    using V = std::vector<std::string>;
    static void writeJson(JsonWriter& out, const V& value)
    {
        out.beginArray();
        for (const std::string& item : value)
            PeerStringBytes::writeJson(out, item);
        out.endArray();
    }
    static V readJson(JsonPullReader& in)
    {
        V value;
        in.beginArray();
        while (in.nextElement())
            value.push_back(PeerStringBytes::readJson(in));
        return value;
    }
    static void appendBson(bson_t* document, const char* key, const V& value)
    {
        bson_t array;
        wire::checkAppend(bson_append_array_begin(document, key, -1, &array));
        BsonArrayKeys keys;
        for (const std::string& item : value)
            PeerStringBytes::appendBson(&array, keys.next().data(), item);
        wire::checkAppend(bson_append_array_end(document, &array));
    }
    static V readBson(const bson_iter_t* element)
    {
        V value;
        wire::readBSONArray(element, wire::Place{"BSON value", {}},
                            [&](const bson_iter_t* item, std::size_t) { value.push_back(PeerStringBytes::readBson(item)); });
        return value;
    }
};

// Reads and writes a record by walking its described members. The readers loop over the incoming
// keys and search the member list for each, which allows any key order; the writers follow the
// order of BOOST_DESCRIBE_STRUCT, so reordering that list changes the bytes sent.
template <PeerRecord T>
struct PeerValue<T> {
    using Traits = PeerRecordTraits<T>;

    static void writeJson(JsonWriter& out, const T& value)
    {
        out.beginObject();
        forEachMember([&](auto member) {
            out.key(peer_values::memberKey(member.name));
            // Optional members are written too, even when they hold their defaults; optional
            // matters only for reading.
            withForm(member, [&](auto form) { form.writeJson(out, value.*member.pointer); });
        });
        out.endObject();
    }

    static T readJson(JsonPullReader& in)
    {
        T value{};
        // Bit i stands for the i-th described member and is set once that member has been read.
        std::uint64_t seen = 0;
        in.beginObject();
        std::string key;
        while (in.nextKey(key)) {
            bool known = false;
            std::size_t index = 0;
            forEachMember([&](auto member) {
                // Counted before the early return, so that a member has the same bit number for
                // every key and in checkRequired.
                const std::size_t bit = index++;
                // The walk cannot be left early; once a member has matched, known turns the rest
                // into no-ops.
                if (known || key != peer_values::memberKey(member.name))
                    return;
                known = true;
                // readNull is tried only for optional members, so a null for a required one goes
                // to its form's reader. A null leaves the member as it was and its bit unset,
                // which checkRequired ignores for optional members.
                if (peer_values::contains(Traits::optional, member.name) && in.readNull())
                    return;
                withForm(member, [&](auto form) { value.*member.pointer = form.readJson(in); });
                checkPath(member, value);
                // The one must have 64 bits: shifting a plain int by 32 or more is undefined.
                seen |= std::uint64_t{1} << bit;
            });
            // The reader still stands before the value of the unknown key and has to pass it
            // before the next key can be read.
            if (!known)
                in.skipValue();
        }
        // Possible only after the last key, since keys come in any order.
        checkRequired(seen);
        return value;
    }

    static void appendBson(bson_t* document, const char* key, const T& value)
    {
        bson_t child;
        wire::checkAppend(bson_append_document_begin(document, key, -1, &child));
        writeBsonFields(&child, value);
        wire::checkAppend(bson_append_document_end(document, &child));
    }

    // Writes the members into an open document.
    static void writeBsonFields(bson_t* document, const T& value)
    {
        forEachMember([&](auto member) {
            // A copy is needed because the view from memberKey may end before a "_", while
            // appendBson expects a zero-terminated key.
            const std::string key(peer_values::memberKey(member.name));
            withForm(member, [&](auto form) { form.appendBson(document, key.c_str(), value.*member.pointer); });
        });
    }

    static T readBson(const bson_iter_t* element)
    {
        if (bson_iter_type(element) != BSON_TYPE_DOCUMENT)
            peer_values::throwBsonType("a document");
        bson_iter_t child;
        // Places child before the first element, as readBsonFields expects, because bson_iter_next
        // moves on before each element is looked at.
        if (!bson_iter_recurse(element, &child))
            peer_values::throwBsonType("a well-formed document");
        return readBsonFields(child);
    }

    // Reads the members from an iterator placed before a document's first element.
    static T readBsonFields(bson_iter_t& iterator)
    {
        T value{};
        std::uint64_t seen = 0;
        while (bson_iter_next(&iterator)) {
            // Points into the document and is valid while the iterator stands on this element.
            const std::string_view key(bson_iter_key(&iterator), bson_iter_key_len(&iterator));
            std::size_t index = 0;
            bool known = false;
            forEachMember([&](auto member) {
                const std::size_t bit = index++;
                if (known || key != peer_values::memberKey(member.name))
                    return;
                known = true;
                // Unlike in JSON, nothing has to be consumed: bson_iter_next passes a null or an
                // unknown element by itself.
                if (peer_values::contains(Traits::optional, member.name) && bson_iter_type(&iterator) == BSON_TYPE_NULL)
                    return;
                withForm(member, [&](auto form) { value.*member.pointer = form.readBson(&iterator); });
                checkPath(member, value);
                seen |= std::uint64_t{1} << bit;
            });
        }
        checkRequired(seen);
        return value;
    }

private:
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    // The mask has one bit per member; a 65th member would shift by 64, which is undefined.
    // Members holds public members only, and inherited ones are not among them.
    static_assert(boost::mp11::mp_size<Members>::value <= 64);

    template <class F>
    static void forEachMember(F&& f)
    {
        // Calls f once for each member descriptor, in the order of the description. The bit
        // numbers rest on this order being the same in every walk.
        boost::mp11::mp_for_each<Members>(f);
    }

    template <class Member>
    using MemberValue = std::remove_cvref_t<decltype(std::declval<T&>().*Member::pointer)>;

    // Calls f with the form object of a member: its PeerValue, or the byte
    // string form where the traits name it.
    template <class Member, class F>
    static void withForm(Member, F&& f)
    {
        using M = MemberValue<Member>;
        // The outer test is made at compile time, as PeerStringBytes fits std::string members
        // only. The inner one is an ordinary if, so for a string member both forms must compile.
        if constexpr (std::same_as<M, std::string>) {
            if (peer_values::contains(Traits::byteStrings, Member::name))
                return f(PeerStringBytes{});
        } else if constexpr (std::same_as<M, std::vector<std::string>>) {
            // The thumbnails of FileInformation leave here with the byte form, while the features
            // of BramoAPIInformation, of the same type, go on to the text form below.
            if (peer_values::contains(Traits::byteStrings, Member::name))
                return f(PeerStringBytesList{});
        }
        f(PeerValue<M>{});
    }

    template <class Member>
    static void checkPath(Member, const T& value)
    {
        // Decided at compile time, because checkInternetPath takes text and the call would not
        // compile for other member types.
        if constexpr (std::same_as<MemberValue<Member>, std::string>)
            if (peer_values::contains(Traits::paths, Member::name))
                checkInternetPath(value.*Member::pointer);
    }

    static void checkRequired(std::uint64_t seen)
    {
        std::size_t index = 0;
        forEachMember([&](auto member) {
            const std::size_t bit = index++;
            // If a LibraryInformation brought only id and fileCount, seen is binary 101. Bit 1 is
            // the first one clear, so the failure names name, though others are missing as well.
            if (!(seen & (std::uint64_t{1} << bit)) && !peer_values::contains(Traits::optional, member.name))
                peer_values::throwMissingMember(member.name, Traits::name);
        });
    }
};

// ---- whole values from and into text ------------------------------------------

// Reads one value from the start of the text; what follows it is not examined.
template <class T>
T peerValueFromJson(std::string_view text)
{
    JsonPullReader in(text);
    return PeerValue<T>::readJson(in);
}

// A revision id given as an argument: exactly 64 numbers.
RevisionID revisionIDArgumentFromJson(JsonPullReader& in);

// Reads a member of a request body already parsed (bodies are small).
template <class T>
T peerValueFromJsonValue(const nlohmann::json& value)
{
    // Comes before dump(), which recurses once for each level of nesting.
    checkJsonValueNesting(value);
    // Turned back into text so that body members go through the same readers as replies. The text
    // is a named variable because it must live as long as the reader over it.
    const std::string text = value.dump();
    JsonPullReader in(text);
    // Applies to a bare id only. The ids in a std::vector<RevisionID> are read by PeerValue, which
    // accepts arrays of fewer than 64 numbers.
    if constexpr (std::same_as<T, RevisionID>)
        return revisionIDArgumentFromJson(in);
    else
        return PeerValue<T>::readJson(in);
}

template <class T>
std::string peerValueToJson(const T& value)
{
    std::string text;
    JsonWriter out(text);
    // The form appends to text through the writer, so text holds the complete value once this call
    // returns.
    PeerValue<T>::writeJson(out, value);
    return text;
}

} // namespace quillo
