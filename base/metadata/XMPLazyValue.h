#pragma once
// An XMP value produced only when read. It refers to the producer, so it is
// valid only during the callback it is handed to; reading it twice produces
// it twice.
#include <functional>
#include <string_view>

#include "base/metadata/XMPValue.h"

namespace quillo {

class XMPLazyValue {
public:
    template <class F>
    explicit XMPLazyValue(const F& produce)
        : m_producer(&produce), m_produce([](const void* p) { return (*static_cast<const F*>(p))(); })
    {
    }

    XMPValue get() const { return m_produce(m_producer); }
    XMPValue operator()() const { return get(); }

private:
    const void* m_producer;
    XMPValue (*m_produce)(const void*);
};

// The receiver of XMP properties: false asks the producer to stop.
using XMPPropertyCallback = std::function<bool(std::string_view key, const XMPLazyValue& value)>;

} // namespace quillo
