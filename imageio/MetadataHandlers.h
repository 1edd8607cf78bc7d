#pragma once
// The metadata-handler contract. A handler is any type with
//   bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian)
// and optionally
//   bool set(std::string_view xmpKey, const XMPLazyValue& value)
// for properties of embedded XMP packets. Adapters see a handler through a
// MetadataSink, made where the handler's type is known; no adapter
// interprets the answers.
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/metadata/MetadataField.h"
#include "base/metadata/XMPLazyValue.h"

namespace quillo {

template <class H>
concept NativeMetadataHandler = requires(H& handler, MetadataField field, std::span<const std::uint8_t> bytes,
                                         Endian endian) {
    { handler.set(field, bytes, endian) } -> std::convertible_to<bool>;
};

template <class H>
concept XMPPropertyHandler = requires(H& handler, std::string_view key, const XMPLazyValue& value) {
    { handler.set(key, value) } -> std::convertible_to<bool>;
};

// Ignores everything; adapters skip metadata extraction for it.
struct NullMetadataHandler {
    bool set(MetadataField, std::span<const std::uint8_t>, Endian) { return false; }

    static NullMetadataHandler inst;
};

inline NullMetadataHandler NullMetadataHandler::inst;

// A caller's handler as the adapters use it.
class MetadataSink {
public:
    template <NativeMetadataHandler H>
    explicit MetadataSink(H& handler)
        : m_handler(&handler),
          m_setField([](void* h, MetadataField field, std::span<const std::uint8_t> bytes, Endian endian) {
              return static_cast<bool>(static_cast<H*>(h)->set(field, bytes, endian));
          }),
          m_wantsMetadata(!std::is_same_v<std::remove_cv_t<H>, NullMetadataHandler>)
    {
        if constexpr (XMPPropertyHandler<H>)
            m_setXMP = [](void* h, std::string_view key, const XMPLazyValue& value) {
                return static_cast<bool>(static_cast<H*>(h)->set(key, value));
            };
    }
    MetadataSink(const MetadataSink&) = delete;
    MetadataSink& operator=(const MetadataSink&) = delete;

    // False for the null handler: adapters need not look for metadata.
    bool wantsMetadata() const { return m_wantsMetadata; }
    // True when the handler takes XMP properties; adapters parse embedded
    // packets only then.
    bool acceptsXMP() const { return m_setXMP != nullptr; }

    bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian)
    {
        return m_setField(m_handler, field, bytes, endian);
    }
    // Only when acceptsXMP(); otherwise the property is dropped.
    bool set(std::string_view key, const XMPLazyValue& value)
    {
        return m_setXMP ? m_setXMP(m_handler, key, value) : false;
    }

private:
    void* m_handler;
    bool (*m_setField)(void*, MetadataField, std::span<const std::uint8_t>, Endian);
    bool (*m_setXMP)(void*, std::string_view, const XMPLazyValue&) = nullptr;
    bool m_wantsMetadata;
};

} // namespace quillo
