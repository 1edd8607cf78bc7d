/*
 * Converts described records to JSON and BSON and back, and hashes them, by choosing a Codec for
 * each field's type at compile time. readJSON and readBSON are the ways in for reading: they hand
 * over to the record codec, which walks the fields and calls the codec of each, so nested records
 * and sequences recurse through the same four functions. Writers pass an open bson_t down and
 * report refused appends through checkAppend; readers pass a Place down so that errors can name
 * the record and field. The codecs hold no state. BSON reading depends on checkDocument running
 * before the first iterator is made.
 */
#pragma once
// JSON and BSON forms of the per-file metadata records, derived from each
// record's field description (BOOST_DESCRIBE_STRUCT). A record writes every
// field in declaration order and a reader requires every field, accepts any
// order and skips keys it does not know. Each record type names itself with
// a static `wireName` for error messages.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <bson/bson.h>
#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <nlohmann/json.hpp>

#include "base/bson/BsonDocument.h"
#include "base/math/Vector.h"
#include "core/hash/HashCombine.h"
#include "filesystem/metadata/MetadataTime.h"
#include "filesystem/ULID.h"

namespace quillo::wire {

// Where a value sits, for error messages: the record type and its field.
struct Place {
    // Both views only borrow their text. The code here fills them from a record's static wireName
    // and from described member names, which outlive any read, so a Place can be copied freely;
    // one built from a temporary string would dangle.
    std::string_view record;
    std::string_view field;
};

// [[noreturn]] on these helpers lets a function such as an integer's fromJSON end in a throw
// helper without a return statement. A helper that did return would run off the end of a function
// that owes a value.
[[noreturn]] void throwMissing(Place place);
[[noreturn]] void throwWrongType(Place place, std::string_view expected);
[[noreturn]] void throwOutOfRange(Place place);
[[noreturn]] void throwTooMany(Place place, std::size_t limit);
[[noreturn]] void throwWrongCount(Place place, std::size_t expected, std::size_t actual);
[[noreturn]] void throwTooShort(Place place, std::size_t expected, std::size_t actual);
[[noreturn]] void throwInvalid(Place place, std::string_view reason);
[[noreturn]] void throwUnknownName(Place place, std::string_view name);
// Throws when libbson refused an append (the document grew too large).
void checkAppend(bool appended);
// Throws when a document's structure is corrupt or nests more than
// maxBsonNesting levels deep.
void checkDocument(const bson_t* document);

// Selects the record codec and the field-wise branch of hashValue. It looks at described members,
// so an enumeration described with BOOST_DESCRIBE_ENUM does not match and goes to one of the
// enumeration codecs instead.
template <class T>
concept Described = boost::describe::has_describe_members<T>::value;

// Left without a definition on purpose of the type system: a field whose type matches no
// specialisation fails to compile instead of being written in some default form. A new
// specialisation needs toJSON, fromJSON, appendBSON and fromBSON to work inside records and
// sequences.
template <class T>
struct Codec;

// Applying a member pointer to a record yields a reference, const when the record is const. Both
// are stripped here so that reading and writing find the same Codec.
template <class T>
using MemberType = std::remove_cvref_t<T>;

// Calls f(descriptor, index) for every described field in declaration order.
template <Described T, class F>
constexpr void forEachField(F&& f)
{
    std::size_t index = 0;
    // mod_public alone leaves out members inherited from a base class, so a derived record carries
    // only the fields described on itself. The position counted here is also the bit that
    // readFields uses for the field, so both must come from this one walk.
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
        [&](auto field) { f(field, index++); });
}

template <Described T>
constexpr std::size_t fieldCount = boost::mp11::mp_size<boost::describe::describe_members<T, boost::describe::mod_public>>::value;

// ---- integers (and enumerations through their underlying type) ----------

template <class T>
    requires std::integral<T> && (!std::same_as<T, bool>)
struct Codec<T> {
    // The signedness of T decides whether the library stores a signed or an unsigned number, so a
    // uint64 above the int64 maximum keeps its value.
    template <class J>
    static J toJSON(T value)
    {
        return J(value);
    }

    template <class J>
    static T fromJSON(const J& json, Place place)
    {
        // The unsigned test has to come first, because is_number_integer is also true for unsigned
        // numbers and a value such as 2^63 would not survive get<std::int64_t>. With T =
        // std::uint8_t, 255 passes and 256 is out of range.
        if (json.is_number_unsigned()) {
            const auto value = json.template get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                throwOutOfRange(place);
            return static_cast<T>(value);
        }
        if (json.is_number_integer()) {
            const auto value = json.template get<std::int64_t>();
            // Reached by numbers stored as signed, in practice the negative ones: -1 is refused
            // for every unsigned T, and -129 for an 8-bit signed one. JSON floats and booleans
            // match neither test and end as a wrong type.
            if (!std::in_range<T>(value))
                throwOutOfRange(place);
            return static_cast<T>(value);
        }
        throwWrongType(place, "an integer");
    }

    // 32-bit fields are BSON int32 (unsigned ones keep their bits); 64-bit
    // fields are int64 (unsigned ones keep their bits).
    static void appendBSON(bson_t* document, const char* key, T value)
    {
        // The uint32 value 4294967295 is stored as int32 -1, and fromBSON turns it back through
        // std::uint32_t. The key length -1 tells libbson to measure the key itself, so keys must
        // be NUL-terminated.
        if constexpr (sizeof(T) <= 4)
            checkAppend(bson_append_int32(document, key, -1, static_cast<std::int32_t>(value)));
        else
            checkAppend(bson_append_int64(document, key, -1, static_cast<std::int64_t>(value)));
    }

    static T fromBSON(const bson_iter_t* element, Place place)
    {
        // Checked only when this function is instantiated. An 8-bit type can therefore still use
        // the JSON half, as the byte arrays below do, while a lone 8-bit field read from BSON
        // stops the build.
        static_assert(sizeof(T) == 4 || sizeof(T) == 8, "BSON integers are 32 or 64 bits");
        const bson_type_t type = bson_iter_type(element);
        if (type == BSON_TYPE_INT32) {
            const std::int32_t value = bson_iter_int32(element);
            // Only a 32-bit unsigned field takes the bits as they are. An int32 read into a 64-bit
            // field is widened by sign, so -1 becomes -1 in an int64 and 2^64 - 1 in a uint64.
            if constexpr (std::is_unsigned_v<T> && sizeof(T) == 4)
                return static_cast<T>(static_cast<std::uint32_t>(value));
            else
                return static_cast<T>(static_cast<std::int64_t>(value)); // sign-extended
        }
        if (type == BSON_TYPE_INT64) {
            const std::int64_t value = bson_iter_int64(element);
            // A 64-bit field takes the bits unchanged and a signed 32-bit field takes the value if
            // it fits. A uint32 field has no branch here: it falls through to the wrong-type error
            // even for a small number such as 5.
            if constexpr (sizeof(T) == 8)
                return static_cast<T>(value);
            else if constexpr (std::is_signed_v<T>) {
                if (!std::in_range<T>(value))
                    throwOutOfRange(place);
                return static_cast<T>(value);
            }
        }
        throwWrongType(place, std::is_unsigned_v<T> && sizeof(T) == 4 ? "a 32-bit integer" : "an integer");
    }
};

// Opt-in per enumeration type: travel as the member name (JSON string, BSON
// UTF-8) instead of the number. Specialise as true next to the records that
// need it; the type must be described (BOOST_DESCRIBE_ENUM).
template <class E>
inline constexpr bool enumByName = false;

// The declared member name of a described enumeration value; throws for a
// value the type does not declare.
template <class E>
std::string_view enumName(E value, Place place)
{
    std::string_view name;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto member) {
        // An empty name doubles as the sign that nothing has matched yet. When two enumerators
        // share a value, the one declared first gives the name, while enumFromName accepts both
        // names.
        if (name.empty() && member.value == value)
            name = member.name;
    });
    if (name.empty())
        throwOutOfRange(place);
    return name;
}

// The value of a member name, compared exactly; throws for an unknown name.
template <class E>
E enumFromName(std::string_view text, Place place)
{
    // A separate flag is needed because E{} may itself be a declared value, so the value alone
    // cannot show whether a name matched.
    bool found = false;
    E value{};
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto member) {
        if (!found && text == member.name) {
            value = member.value;
            found = true;
        }
    });
    if (!found)
        throwUnknownName(place, text);
    return value;
}

template <class E>
    requires std::is_enum_v<E> && enumByName<E>
struct Codec<E> {
    template <class J>
    static J toJSON(E value)
    {
        // Writers are given no Place, so an undeclared value throws with an empty record and
        // field.
        return J(std::string(enumName(value, Place{})));
    }
    template <class J>
    static E fromJSON(const J& json, Place place)
    {
        if (!json.is_string())
            throwWrongType(place, "a member name");
        return enumFromName<E>(json.template get_ref<const std::string&>(), place);
    }
    static void appendBSON(bson_t* document, const char* key, E value)
    {
        const std::string_view name = enumName(value, Place{});
        checkAppend(bson_append_utf8(document, key, -1, name.data(), static_cast<int>(name.size())));
    }
    static E fromBSON(const bson_iter_t* element, Place place)
    {
        if (bson_iter_type(element) != BSON_TYPE_UTF8)
            throwWrongType(place, "a member name");
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(element, &length);
        // The stored length is used rather than the first NUL, so a name followed by a NUL and
        // more bytes does not match the shorter name.
        return enumFromName<E>(std::string_view(text, length), place);
    }
};

// Casts to the underlying integer and leaves the work to its codec, so that type's range and width
// rules apply. Numbers are not compared with the declared enumerators: one that fits the
// underlying type is kept as it is.
template <class E>
    requires std::is_enum_v<E> && (!enumByName<E>)
struct Codec<E> {
    using Base = Codec<std::underlying_type_t<E>>;
    template <class J>
    static J toJSON(E value)
    {
        return Base::template toJSON<J>(static_cast<std::underlying_type_t<E>>(value));
    }
    template <class J>
    static E fromJSON(const J& json, Place place)
    {
        return static_cast<E>(Base::fromJSON(json, place));
    }
    static void appendBSON(bson_t* document, const char* key, E value)
    {
        Base::appendBSON(document, key, static_cast<std::underlying_type_t<E>>(value));
    }
    static E fromBSON(const bson_iter_t* element, Place place) { return static_cast<E>(Base::fromBSON(element, place)); }
};

// ---- floats: JSON with 16 significant digits, NaN as null ---------------

template <>
struct Codec<float> {
    template <class J>
    static J toJSON(float value)
    {
        // Widening to double is exact, so the digits printed below are those of the float itself.
        // Infinities become null just as NaN does.
        const double widened = value;
        if (!std::isfinite(widened))
            return J(nullptr);
        // Whole numbers that "%.16g" writes without exponent go out as integers,
        // so 0 is written 0 rather than 0.0.
        if (widened == std::trunc(widened) && std::fabs(widened) < 1e16)
            return J(static_cast<std::int64_t>(widened));
        // Sixteen digits are more than the nine a float needs to come back unchanged. For example
        // 0.1f widens to 0.10000000149011612 and is stored as 0.1000000014901161, which rounds to
        // the same float when read.
        char text[32];
        std::snprintf(text, sizeof text, "%.16g", widened);
        return J(std::strtod(text, nullptr));
    }

    template <class J>
    static float fromJSON(const J& json, Place place)
    {
        // Any JSON number is accepted, integers included, because toJSON writes whole values such
        // as 3.0 as the integer 3.
        if (!json.is_number())
            throwWrongType(place, "a number");
        return static_cast<float>(json.template get<double>());
    }

    static void appendBSON(bson_t* document, const char* key, float value)
    {
        checkAppend(bson_append_double(document, key, -1, value));
    }

    static float fromBSON(const bson_iter_t* element, Place place)
    {
        // Stricter than the JSON side: an int32 or int64 element is refused, matching appendBSON,
        // which writes nothing but doubles.
        if (bson_iter_type(element) != BSON_TYPE_DOUBLE)
            throwWrongType(place, "a double");
        return static_cast<float>(bson_iter_double(element));
    }
};

// ---- text ---------------------------------------------------------------

template <>
struct Codec<std::string> {
    template <class J>
    static J toJSON(const std::string& value)
    {
        return J(value);
    }

    template <class J>
    static std::string fromJSON(const J& json, Place place)
    {
        if (!json.is_string())
            throwWrongType(place, "a string");
        return json.template get<std::string>();
    }

    // Texts may hold NUL characters; BSON strings carry their length.
    static void appendBSON(bson_t* document, const char* key, const std::string& value)
    {
        // The size test must come before the append: a larger size cast to int could turn
        // negative, and libbson reads -1 as "measure up to the NUL". A text that is too long is
        // reported like any other refused append.
        checkAppend(value.size() < static_cast<std::size_t>(std::numeric_limits<int>::max())
                    && bson_append_utf8(document, key, -1, value.data(), static_cast<int>(value.size())));
    }

    static std::string fromBSON(const bson_iter_t* element, Place place)
    {
        if (bson_iter_type(element) != BSON_TYPE_UTF8)
            throwWrongType(place, "a string");
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(element, &length);
        // Built from pointer and length, so NUL characters inside the text survive the round trip.
        return std::string(text, length);
    }
};

// ---- capture times: ISO text in JSON, UTC milliseconds in BSON -----------

template <>
struct Codec<ZonedTime> {
    template <class J>
    static J toJSON(const ZonedTime& value)
    {
        return J(value.toISOExtString());
    }

    // Shared by the JSON reader and the BSON text form. It rethrows the parser's
    // std::runtime_error with the record and field added; exceptions of other kinds pass through
    // unchanged.
    static ZonedTime parse(std::string_view text, Place place)
    {
        try {
            return ZonedTime::fromISOExtString(text);
        } catch (const std::runtime_error& error) {
            throwInvalid(place, error.what());
        }
    }

    template <class J>
    static ZonedTime fromJSON(const J& json, Place place)
    {
        if (!json.is_string())
            throwWrongType(place, "a date and time text");
        return parse(json.template get_ref<const std::string&>(), place);
    }

    static void appendBSON(bson_t* document, const char* key, const ZonedTime& value)
    {
        // Subtracting unix_base moves the origin to 1970, and 10'000 ticks make a millisecond. A
        // time 15'007 ticks after unix_base is stored as 1 and comes back as 10'000 ticks after
        // it, so the finer part and the zone are not kept in BSON.
        checkAppend(bson_append_date_time(document, key, -1, (value.stdTime() - ULID::unix_base) / 10'000));
    }

    static ZonedTime fromBSON(const bson_iter_t* element, Place place)
    {
        const bson_type_t type = bson_iter_type(element);
        if (type == BSON_TYPE_UTF8) {
            std::uint32_t length = 0;
            const char* text = bson_iter_utf8(element, &length);
            return parse(std::string_view(text, length), place);
        }
        if (type != BSON_TYPE_DATE_TIME)
            throwWrongType(place, "a date and time");
        const std::int64_t millis = bson_iter_date_time(element);
        // Solves millis * 10'000 + unix_base <= max for millis, so that neither the product nor
        // the sum in the return statement can overflow. Testing after the multiplication would be
        // too late, as signed overflow is undefined.
        constexpr std::int64_t limit = (std::numeric_limits<std::int64_t>::max() - ULID::unix_base) / 10'000;
        if (millis > limit || millis < -limit)
            throwOutOfRange(place);
        return ZonedTime::utc(millis * 10'000 + ULID::unix_base);
    }
};

// ---- file times: ISO text (UTC, "Z") in JSON, UTC milliseconds in BSON -----

// Reads ISO 8601 extended text: an optional fraction, then "Z", an offset
// or nothing (local time).
FileTime fileTimeFromISO(std::string_view text, Place place);
std::string fileTimeToISO(FileTime value);

template <>
struct Codec<FileTime> {
    template <class J>
    static J toJSON(FileTime value)
    {
        return J(fileTimeToISO(value));
    }

    template <class J>
    static FileTime fromJSON(const J& json, Place place)
    {
        if (!json.is_string())
            throwWrongType(place, "a date and time text");
        return fileTimeFromISO(json.template get_ref<const std::string&>(), place);
    }

    static void appendBSON(bson_t* document, const char* key, FileTime value)
    {
        checkAppend(bson_append_date_time(document, key, -1, fileTimeToMilliseconds(value)));
    }

    // A UTC date and time, or ISO text.
    static FileTime fromBSON(const bson_iter_t* element, Place place)
    {
        const bson_type_t type = bson_iter_type(element);
        if (type == BSON_TYPE_UTF8) {
            std::uint32_t length = 0;
            const char* text = bson_iter_utf8(element, &length);
            return fileTimeFromISO(std::string_view(text, length), place);
        }
        if (type != BSON_TYPE_DATE_TIME)
            throwWrongType(place, "a date and time");
        return fileTimeFromMilliseconds(bson_iter_date_time(element), place);
    }

    // Milliseconds since 1970, rounded towards minus infinity.
    static std::int64_t fileTimeToMilliseconds(FileTime value)
    {
        const std::int64_t ticks = value.time_since_epoch().count();
        // Division truncates towards zero, so a negative remainder means one more step down. -1
        // tick gives 0 - 1 = -1, -10'000 ticks give exactly -1, and 15'000 ticks give 1.
        return ticks / 10'000 - (ticks % 10'000 < 0 ? 1 : 0);
    }

    static FileTime fileTimeFromMilliseconds(std::int64_t millis, Place place)
    {
        // Bounds millis before it is multiplied by 10'000, since the product must fit the signed
        // 64-bit tick count.
        constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10'000;
        if (millis > limit || millis < -limit)
            throwOutOfRange(place);
        return FileTime(FileTime::duration(millis * 10'000));
    }
};

// ---- sequences ----------------------------------------------------------

// Reads a BSON array element by element; f(element, index).
template <class F>
std::size_t readBSONArray(const bson_iter_t* element, Place place, F&& f)
{
    if (bson_iter_type(element) != BSON_TYPE_ARRAY)
        throwWrongType(place, "an array");
    bson_iter_t child;
    // The child iterator reads the parent document's memory in place, so that document must stay
    // alive and unchanged during the walk.
    if (!bson_iter_recurse(element, &child))
        throwInvalid(place, "malformed array.");
    std::size_t count = 0;
    // Elements count by position and their stored keys are not looked at. The same iterator object
    // is handed to f each time and then advanced, so f must take what it needs before it returns.
    while (bson_iter_next(&child))
        f(&child, count++);
    return count;
}

// The JSON counterpart of readBSONArray: f gets each item with its position, and an exception from
// f ends the read.
template <class J, class F>
std::size_t readJSONArray(const J& json, Place place, F&& f)
{
    if (!json.is_array())
        throwWrongType(place, "an array");
    std::size_t index = 0;
    for (const auto& item : json)
        f(item, index++);
    return index;
}

// Fixed-size sequences: JSON arrays may be shorter (the rest stays zero),
// BSON arrays must be complete or empty; neither may be longer.
template <class T, std::size_t N, class Storage>
struct FixedArrayCodec {
    template <class J>
    static J toJSON(const Storage& value)
    {
        J out = J::array();
        for (std::size_t i = 0; i < N; ++i)
            out.push_back(Codec<T>::template toJSON<J>(value[i]));
        return out;
    }

    template <class J>
    static Storage fromJSON(const J& json, Place place)
    {
        // Value-initialised so that positions the input leaves out read as zero: [1, 2] with N = 3
        // gives 1, 2, 0.
        Storage value{};
        readJSONArray(json, place, [&](const J& item, std::size_t i) {
            // Stops at the first surplus item, before value[i] would write past the end.
            if (i >= N)
                throwTooMany(place, N);
            value[i] = Codec<T>::fromJSON(item, place);
        });
        return value;
    }

    static void appendBSON(bson_t* document, const char* key, const Storage& value)
    {
        bson_t array;
        // Between begin and end libbson builds the array inside the parent, so nothing else may be
        // appended to the parent until the end call has run.
        checkAppend(bson_append_array_begin(document, key, -1, &array));
        // BSON stores an array as a document whose keys are the positions "0", "1" and so on, so
        // each array starts a new key sequence.
        BsonArrayKeys keys;
        for (std::size_t i = 0; i < N; ++i)
            Codec<T>::appendBSON(&array, keys.next().data(), value[i]);
        checkAppend(bson_append_array_end(document, &array));
    }

    static Storage fromBSON(const bson_iter_t* element, Place place)
    {
        Storage value{};
        const std::size_t count = readBSONArray(element, place, [&](const bson_iter_t* item, std::size_t i) {
            if (i >= N)
                throwTooMany(place, N);
            value[i] = Codec<T>::fromBSON(item, place);
        });
        // Can only be judged after the walk. With N = 3, a count of 0 returns the zeros and a
        // count of 2 throws; a fourth element has already thrown inside the callback.
        if (count != 0 && count != N)
            throwWrongCount(place, N, count);
        return value;
    }
};

template <class T, std::size_t N>
struct Codec<GenVector<T, N>> : FixedArrayCodec<T, N, GenVector<T, N>> {};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> : FixedArrayCodec<T, N, std::array<T, N>> {};

// Fixed-size byte strings: JSON arrays of integers, BSON generic binary.
// A longer BSON binary gives its first N bytes.
template <std::size_t N>
struct Codec<std::array<std::uint8_t, N>> : FixedArrayCodec<std::uint8_t, N, std::array<std::uint8_t, N>> {
    // Hides the element-wise BSON functions of the base; toJSON and fromJSON are still inherited,
    // so each JSON byte must lie within 0 to 255.
    static void appendBSON(bson_t* document, const char* key, const std::array<std::uint8_t, N>& value)
    {
        checkAppend(bson_append_binary(document, key, -1, BSON_SUBTYPE_BINARY, value.data(), N));
    }

    static std::array<std::uint8_t, N> fromBSON(const bson_iter_t* element, Place place)
    {
        if (bson_iter_type(element) != BSON_TYPE_BINARY)
            throwWrongType(place, "binary data");
        bson_subtype_t subtype;
        std::uint32_t length = 0;
        const std::uint8_t* bytes = nullptr;
        bson_iter_binary(element, &subtype, &length, &bytes);
        // Guards copy_n, which reads N bytes whatever the binary's real length is. The pointer
        // leads into the document, which is why the bytes are copied out.
        if (length < N)
            throwTooShort(place, N, length);
        std::array<std::uint8_t, N> value;
        std::copy_n(bytes, N, value.begin());
        return value;
    }
};

template <class T>
struct Codec<std::vector<T>> {
    template <class J>
    static J toJSON(const std::vector<T>& value)
    {
        J out = J::array();
        for (const T& item : value)
            out.push_back(Codec<T>::template toJSON<J>(item));
        return out;
    }

    template <class J>
    static std::vector<T> fromJSON(const J& json, Place place)
    {
        std::vector<T> value;
        // Every item gets the vector's own Place, so an error names the field but not the
        // position. Items that are records replace it with their own record and field.
        readJSONArray(json, place, [&](const J& item, std::size_t) { value.push_back(Codec<T>::fromJSON(item, place)); });
        return value;
    }

    static void appendBSON(bson_t* document, const char* key, const std::vector<T>& value)
    {
        bson_t array;
        checkAppend(bson_append_array_begin(document, key, -1, &array));
        BsonArrayKeys keys;
        for (const T& item : value)
            Codec<T>::appendBSON(&array, keys.next().data(), item);
        checkAppend(bson_append_array_end(document, &array));
    }

    static std::vector<T> fromBSON(const bson_iter_t* element, Place place)
    {
        // Unlike the fixed-size arrays there is no limit on the count, and an empty array gives an
        // empty vector.
        std::vector<T> value;
        readBSONArray(element, place,
                      [&](const bson_iter_t* item, std::size_t) { value.push_back(Codec<T>::fromBSON(item, place)); });
        return value;
    }
};

// ---- records ------------------------------------------------------------

template <Described T>
struct Codec<T> {
    // readFields marks the fields it has seen in one 64-bit mask, so a 65th field would have no
    // bit.
    static_assert(fieldCount<T> <= 64, "a record has at most 64 fields");

    template <class J>
    static J toJSON(const T& value)
    {
        J out = J::object();
        forEachField<T>([&](auto field, std::size_t) {
            using M = MemberType<decltype(value.*field.pointer)>;
            // Fields are inserted in declaration order. Whether the output keeps it depends on J:
            // nlohmann::ordered_json does, while plain nlohmann::json sorts its keys.
            out[field.name] = Codec<M>::template toJSON<J>(value.*field.pointer);
        });
        return out;
    }

    template <class J>
    static T fromJSON(const J& json, Place place)
    {
        if (!json.is_object())
            throwWrongType(place, "an object");
        T value{};
        forEachField<T>([&](auto field, std::size_t) {
            using M = MemberType<decltype(value.*field.pointer)>;
            const Place inner{T::wireName, field.name};
            // Looks up each field by name instead of walking the object, which is why input order
            // does not matter and unknown keys go unnoticed. A field that is present but null
            // still reaches its codec, which decides whether to accept it.
            const auto found = json.find(field.name);
            if (found == json.end())
                throwMissing(inner);
            value.*field.pointer = Codec<M>::fromJSON(*found, inner);
        });
        return value;
    }

    // Writes the fields into an open document.
    static void writeFields(bson_t* document, const T& value)
    {
        // Shared by nested and outermost records: a caller with a bson_t already open can write
        // the fields straight into it, without the key and child document that appendBSON adds.
        forEachField<T>([&](auto field, std::size_t) {
            using M = MemberType<decltype(value.*field.pointer)>;
            Codec<M>::appendBSON(document, field.name, value.*field.pointer);
        });
    }

    static void appendBSON(bson_t* document, const char* key, const T& value)
    {
        bson_t child;
        checkAppend(bson_append_document_begin(document, key, -1, &child));
        writeFields(&child, value);
        checkAppend(bson_append_document_end(document, &child));
    }

    // Reads the fields from an iterator placed before a document's first element.
    static T readFields(bson_iter_t& iterator)
    {
        T value{};
        std::uint64_t seen = 0;
        // bson_iter_next returns false at the end and also on corrupt data, so this loop alone
        // cannot tell the two apart. readBSON has the whole document checked beforehand.
        while (bson_iter_next(&iterator)) {
            const std::string_view key = bson_iter_key(&iterator);
            bool matched = false;
            forEachField<T>([&](auto field, std::size_t index) {
                // The walk over the fields cannot be broken off, so matched makes the rest of it
                // do nothing. It is reset for each key: if a key occurs twice, both values are
                // decoded and the later one stays.
                if (matched || key != field.name)
                    return;
                using M = MemberType<decltype(value.*field.pointer)>;
                value.*field.pointer = Codec<M>::fromBSON(&iterator, Place{T::wireName, field.name});
                // Field 3 sets bit 3, the value 8. The one must be 64 bits wide, as shifting a
                // plain int by 32 or more is undefined.
                seen |= std::uint64_t{1} << index;
                matched = true;
            });
        }
        // Throws for the first missing field in declaration order, whatever order the document
        // had.
        forEachField<T>([&](auto field, std::size_t index) {
            if (!(seen & (std::uint64_t{1} << index)))
                throwMissing(Place{T::wireName, field.name});
        });
        return value;
    }

    static T fromBSON(const bson_iter_t* element, Place place)
    {
        if (bson_iter_type(element) != BSON_TYPE_DOCUMENT)
            throwWrongType(place, "a document");
        bson_iter_t child;
        if (!bson_iter_recurse(element, &child))
            throwInvalid(place, "malformed document.");
        return readFields(child);
    }
};

// ---- whole records at the top of a message ------------------------------

template <Described T, class J>
T readJSON(const J& json)
{
    // The empty field name stands for the record as a whole and is used if the top value is not an
    // object; errors further in name their own field.
    return Codec<T>::fromJSON(json, Place{T::wireName, {}});
}

template <Described T>
T readBSON(const bson_t* document)
{
    // Must stay ahead of the iterator: the codecs recurse once per nesting level and take the end
    // of iteration at its word, so depth and structure have to be settled first.
    checkDocument(document);
    bson_iter_t iterator;
    if (!bson_iter_init(&iterator, document))
        throwInvalid(Place{T::wireName, {}}, "malformed document.");
    return Codec<T>::readFields(iterator);
}

// ---- hashing that agrees with field-wise equality ------------------------

template <class T>
std::size_t hashValue(const T& value);

using quillo::combineHash;

template <class T>
std::size_t hashValue(const T& value)
{
    // The order of the branches matters. Described types come first so that they hash by field,
    // and std::string comes before the size-and-index branch, which it would also match. A type
    // used in a record's equality must hash equal for equal values, or hash containers would miss
    // entries.
    if constexpr (Described<T>) {
        std::size_t seed = 0;
        forEachField<T>([&](auto field, std::size_t) { seed = combineHash(seed, hashValue(value.*field.pointer)); });
        return seed;
    } else if constexpr (std::same_as<T, std::string>) {
        return std::hash<std::string>{}(value);
    } else if constexpr (requires { value.size(); value[0]; }) {
        // Starts at zero, so an empty sequence hashes to 0.
        std::size_t seed = 0;
        for (const auto& item : value)
            seed = combineHash(seed, hashValue(item));
        return seed;
    } else if constexpr (std::is_floating_point_v<T>) {
        return std::hash<T>{}(value == T(0) ? T(0) : value); // -0 equals +0
    } else {
        return std::hash<T>{}(value);
    }
}

} // namespace quillo::wire
