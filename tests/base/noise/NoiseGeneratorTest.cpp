/*
 * Checks how PerlinNoiseGenerator combines its octaves: it has each one compute its noise, then
 * adds the results with weights that shrink from octave to octave. The plain NoiseGenerator aborts
 * when asked to compute, so the sum is tested with a subclass that returns fixed values.
 */
#include "base/noise/NoiseGenerator.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace quillo {
namespace {

const NoiseGenerator::Ints res{4, 4, 1, 1};
const NoiseGenerator::Floats size{1, 1, 1, 1};
const NoiseGenerator::Floats mins{0, 0, 0, 0};

// An octave with fixed values, counting its computations.
class FixedOctave : public NoiseGenerator {
public:
    // The counter is held by reference so that several octaves can share it; it must outlive them.
    FixedOctave(std::vector<float> values, int& computed) : NoiseGenerator(res, size), m_values(std::move(values)), m_computed(computed) {}
    void compute3d(const Floats&) override
    {
        ++m_computed;
        m_noise = m_values;
    }

private:
    std::vector<float> m_values;
    int& m_computed;
};

TEST(NoiseGeneratorDeathTest, TheSingleOctaveComputationIsNotImplemented)
{
    NoiseGenerator generator(res, size);
    EXPECT_TRUE(generator.noise().empty());
    // The statement runs in a child process, so the generator here survives for the next check.
    EXPECT_DEATH(generator.compute3d(mins), "Not implemented!");
    EXPECT_DEATH(generator.compute4d(mins), "Not implemented!");
}

TEST(NoiseGeneratorDeathTest, PerlinNeedsOctavesThatCompute)
{
    // Without octaves compute() aborts instead of leaving an empty result.
    PerlinNoiseGenerator empty({}, 2.0f);
    EXPECT_DEATH(empty.compute(mins, 0.5f), "Array index out of bounds");

    std::vector<std::unique_ptr<NoiseGenerator>> octaves;
    octaves.push_back(std::make_unique<NoiseGenerator>(res, size));
    PerlinNoiseGenerator perlin(std::move(octaves), 2.0f);
    EXPECT_DEATH(perlin.compute(mins, 0.5f), "Not implemented!");
}

TEST(NoiseGeneratorTest, PerlinSumsOctavesWithFallingWeights)
{
    int computed = 0;
    std::vector<std::unique_ptr<NoiseGenerator>> octaves;
    octaves.push_back(std::make_unique<FixedOctave>(std::vector<float>{1, 2}, computed));
    octaves.push_back(std::make_unique<FixedOctave>(std::vector<float>{4, 8}, computed));
    octaves.push_back(std::make_unique<FixedOctave>(std::vector<float>{16, 32}, computed));
    PerlinNoiseGenerator perlin(std::move(octaves), 2.0f);
    // The first value is 1 + 0.5 × 4 + 0.25 × 16 = 7, the second 2 + 4 + 8 = 14. All are exact in
    // floating point, so plain equality works.
    perlin.compute(mins, 0.5f);
    EXPECT_EQ(computed, 3);
    // 1 × first + 0.5 × second + 0.25 × third
    EXPECT_EQ(std::vector<float>(perlin.noise().begin(), perlin.noise().end()), (std::vector<float>{7, 14}));
}

} // namespace
} // namespace quillo
