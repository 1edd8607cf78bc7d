#pragma once
// How a field of a row record is stored in its column: trivially copyable
// types as their bytes (fixed size), text and vectors of trivially copyable
// items as variable-size values.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quillo::columnstore {

template <class T>
struct ColumnTraits {
    static_assert(std::is_trivially_copyable_v<T>, "A fixed-size column holds a trivially copyable type");
    static constexpr bool variable = false;
    static constexpr std::uint32_t elementSize = sizeof(T);

    static T defaultValue()
    {
        if constexpr (std::is_floating_point_v<T>)
            return std::numeric_limits<T>::quiet_NaN();
        else
            return T{};
    }
};

template <>
struct ColumnTraits<std::string> {
    static constexpr bool variable = true;
    static constexpr std::uint32_t elementSize = 0;
    static constexpr std::size_t itemSize = 1;
    static std::string defaultValue() { return {}; }
    static std::string_view bytes(const std::string& value) { return value; }
};

template <class Item>
struct ColumnTraits<std::vector<Item>> {
    static_assert(std::is_trivially_copyable_v<Item>, "A variable-size column holds trivially copyable items");
    static constexpr bool variable = true;
    static constexpr std::uint32_t elementSize = 0;
    static constexpr std::size_t itemSize = sizeof(Item);
    static std::vector<Item> defaultValue() { return {}; }
    static std::string_view bytes(const std::vector<Item>& value)
    {
        return {reinterpret_cast<const char*>(value.data()), value.size() * sizeof(Item)};
    }
};

// The bytes of a fixed-size column's default value.
template <class T>
std::string defaultBytes()
{
    if constexpr (ColumnTraits<T>::variable) {
        return {};
    } else {
        T value = ColumnTraits<T>::defaultValue();
        std::string bytes(sizeof(T), '\0');
        std::memcpy(bytes.data(), &value, sizeof(T));
        return bytes;
    }
}

} // namespace quillo::columnstore
