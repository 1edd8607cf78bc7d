#pragma once
// The wrapper around the caller's metadata handler for fields that arrive
// through LibRaw's callback or an embedded preview: it notes whether a lens
// model or a GPS latitude went by, so the completion does not repeat them.
// A failure of the handler inside LibRaw's callback is kept here and thrown
// again once LibRaw has returned, never unwound through LibRaw.
#include <cstdint>
#include <exception>
#include <span>
#include <utility>

#include "base/metadata/MetadataField.h"

namespace quillo {

class MHW {
public:
    template <class Handler>
    explicit MHW(Handler& handler)
        : m_handler(&handler)
        , m_set([](void* h, MetadataField field, std::span<const std::uint8_t> value, Endian endian) -> bool {
            return static_cast<Handler*>(h)->set(field, value, endian);
        })
    {
    }

    bool set(MetadataField field, std::span<const std::uint8_t> value, Endian endian)
    {
        if (field == metadata_fields::lensModel)
            have_lens = true;
        else if (field == metadata_fields::gpsLatitude)
            have_gps = true;
        return m_set(m_handler, field, value, endian);
    }

    // To the handler without noting anything.
    bool passOn(MetadataField field, std::span<const std::uint8_t> value, Endian endian)
    {
        return m_set(m_handler, field, value, endian);
    }

    // The first failure of a callback; later entries are then skipped.
    void keepFailure(std::exception_ptr failure)
    {
        if (!m_failure)
            m_failure = std::move(failure);
    }
    bool failed() const { return static_cast<bool>(m_failure); }
    void rethrowFailure()
    {
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
    }

    bool have_gps = false;
    bool have_lens = false;

private:
    void* m_handler;
    bool (*m_set)(void*, MetadataField, std::span<const std::uint8_t>, Endian);
    std::exception_ptr m_failure;
};

} // namespace quillo
