#pragma once
// A metadata handler of any type behind one interface, so that the codec
// adapters are compiled once; which operations the handler has is fixed by
// its type when the program is built.
#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/metadata/MetadataField.h"
#include "base/metadata/XMPLazyValue.h"

namespace quillo {

class MetadataSink {
public:
    virtual ~MetadataSink() = default;

    // False for the handler that ignores everything: no metadata is read.
    virtual bool takesFields() const = 0;
    // True for handlers that take XMP properties.
    virtual bool takesXMP() const = 0;
    virtual bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian) = 0;
    // Only called when takesXMP().
    virtual bool setXMP(std::string_view key, const XMPLazyValue& value) = 0;
};

template <class Handler>
concept TakesXMPProperties = requires(Handler& handler, std::string_view key, const XMPLazyValue& value) {
    { handler.set(key, value) } -> std::convertible_to<bool>;
};

// "ignoresMetadata": the handler's type is the null handler.
template <class Handler, bool ignoresMetadata>
class MetadataSinkFor final : public MetadataSink {
public:
    explicit MetadataSinkFor(Handler& handler) : m_handler(handler) {}

    bool takesFields() const override { return !ignoresMetadata; }
    bool takesXMP() const override { return TakesXMPProperties<Handler>; }
    bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian) override
    {
        return m_handler.set(field, bytes, endian);
    }
    bool setXMP(std::string_view key, const XMPLazyValue& value) override
    {
        if constexpr (TakesXMPProperties<Handler>)
            return m_handler.set(key, value);
        else
            return false;
    }

private:
    Handler& m_handler;
};

} // namespace quillo
