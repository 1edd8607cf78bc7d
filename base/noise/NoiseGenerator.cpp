#include "base/noise/NoiseGenerator.h"

#include "base/math/Scalar.h"
#include "core/Assert.h"

namespace quillo {

void NoiseGenerator::compute4d(const Floats&) { QUILLO_UNREACHABLE("Not implemented!"); }

void NoiseGenerator::compute3d(const Floats&) { QUILLO_UNREACHABLE("Not implemented!"); }

void PerlinNoiseGenerator::compute(const NoiseGenerator::Floats& mins, float pmul)
{
    QUILLO_ASSERT(!m_octaves.empty(), "Array index out of bounds");
    for (const auto& octave : m_octaves)
        octave->compute3d(mins);
    const std::span<const float> first = m_octaves.front()->noise();
    m_noise.assign(first.begin(), first.end());
    float weight = pmul;
    for (std::size_t i = 1; i < m_octaves.size(); ++i) {
        const std::span<const float> octave = m_octaves[i]->noise();
        QUILLO_ASSERT(octave.size() == m_noise.size(), "Noise octaves differ in size");
        arrayMAD(m_noise, octave, weight);
        weight *= pmul;
    }
}

} // namespace quillo
