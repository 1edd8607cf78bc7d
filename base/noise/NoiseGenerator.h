#pragma once
// Gradient noise over a grid of float values: one octave (NoiseGenerator) and
// a weighted sum of octaves (PerlinNoiseGenerator). The single-octave
// computation is not implemented; it stops with an internal error.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quillo {

struct NoiseCoord {
    std::int32_t i = 0; // lattice index
    float f = 0;        // fraction within the cell
};

class NoiseGenerator {
public:
    using Ints = std::array<std::int32_t, 4>;
    using Floats = std::array<float, 4>;

    // res: lattice cells per axis; size: extent of the sampled region per axis.
    NoiseGenerator(const Ints& res, const Floats& size) : m_resolution(res), m_size(size) {}
    virtual ~NoiseGenerator() = default;

    std::span<const float> noise() const { return m_noise; }
    virtual void compute4d(const Floats& mins);
    virtual void compute3d(const Floats& mins);

protected:
    Ints m_resolution;
    Floats m_size;
    Floats m_mins{};
    Ints m_ires{};
    std::array<std::vector<float>, 4> m_inoise; // per-axis interpolation data
    std::vector<float> m_inoise0diff;
    std::vector<std::int32_t> m_xi0;
    std::vector<float> m_xf0;
    std::vector<float> m_noise;
};

class PerlinNoiseGenerator {
public:
    // smul: size factor from one octave to the next.
    PerlinNoiseGenerator(std::vector<std::unique_ptr<NoiseGenerator>> octaves, float smul)
        : m_smul(smul), m_octaves(std::move(octaves))
    {
    }
    virtual ~PerlinNoiseGenerator() = default;

    std::span<const float> noise() const { return m_noise; }

    // Computes every octave at mins, then sums them: the first with weight 1,
    // each further one with the previous weight times pmul (pmul, pmul², ...).
    virtual void compute(const NoiseGenerator::Floats& mins, float pmul);

private:
    [[maybe_unused]] float m_smul;
    std::vector<std::unique_ptr<NoiseGenerator>> m_octaves;
    std::vector<float> m_noise;
};

} // namespace quillo
