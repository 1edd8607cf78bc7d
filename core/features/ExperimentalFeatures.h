#pragma once
// Experimental features switched on for this process.
#include <bitset>
#include <cstdint>

#include "core/runtime/Monitor.h"

namespace quillo {

enum class ExperimentalFeature : std::uint8_t {
    aiKeywords = 0,
    lightTheme = 1,
    editing = 2,
};

inline constexpr std::size_t experimentalFeatureCount = 3;

// A set of experimental features, one bit per feature.
class ExperimentalFeatureSet {
public:
    bool contains(ExperimentalFeature feature) const { return m_bits.test(index(feature)); }
    void insert(ExperimentalFeature feature) { m_bits.set(index(feature)); }
    void remove(ExperimentalFeature feature) { m_bits.reset(index(feature)); }
    bool empty() const { return m_bits.none(); }

    bool operator==(const ExperimentalFeatureSet&) const = default;

private:
    static std::size_t index(ExperimentalFeature feature) { return static_cast<std::size_t>(feature); }

    std::bitset<experimentalFeatureCount> m_bits;
};

// The features switched on, process-wide; empty at start.
extern Monitor<ExperimentalFeatureSet> g_experimentalFeatures;

} // namespace quillo
