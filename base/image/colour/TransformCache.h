#pragma once
// One thread's cache of colour transforms (32, least recently used first).
// Tasks of the thread asking for a transform being made wait for it and get
// its result or its error.
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>

#include "base/containers/LruCache.h"
#include "base/image/colour/ColorTransform.h"
#include "core/runtime/ManualEvent.h"

namespace quillo {

struct TransformKey {
    const ColorProfileImpl* from = nullptr;
    const ColorProfileImpl* to = nullptr;
    PixelFormat fromFormat = PixelFormat::invalid;
    PixelFormat toFormat = PixelFormat::invalid;
    ColorTransformIntent intent = ColorTransformIntent::perceptual;
    bool operator==(const TransformKey&) const = default;
};

struct TransformKeyHash {
    std::size_t operator()(const TransformKey& key) const noexcept;
};

class TransformCache {
public:
    static constexpr int capacity = 32;

    TransformCache();
    TransformCache(const TransformCache&) = delete;
    TransformCache& operator=(const TransformCache&) = delete;

    // The calling thread's cache.
    static TransformCache& current();

    // The cached transform of "key" (also an empty one), or the result of
    // "generate", which is then cached.
    ColorTransform getTransform(const TransformKey& key, const std::function<ColorTransform()>& generate);

    bool contains(const TransformKey& key) const { return m_transforms.contains(key); }

private:
    struct Pending {
        bool done = false;
        ColorTransform result;
        std::exception_ptr error;
    };

    LRUCache<TransformKey, ColorTransform, TransformKeyHash> m_transforms;
    std::unordered_map<TransformKey, std::shared_ptr<Pending>, TransformKeyHash> m_generating;
    ManualEvent m_generated;
};

} // namespace quillo
