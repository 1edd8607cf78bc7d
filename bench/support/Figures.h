#pragma once
// Figures a benchmark gathers over its runs, reported as min, median and max.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace quillo::bench {

// Statistics over a benchmark's repetitions (ComputeStatistics).
inline double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
inline double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Reports a benchmark's repetitions as their min, median and max only.
// (BENCHMARK(...)->Apply(bench::reportSpread)).
inline void reportSpread(benchmark::internal::Benchmark* b)
{
    b->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum)->ReportAggregatesOnly(true);
}

// Values by name; each name gives the counters <name>Min, <name>Median and <name>Max.
class Figures {
public:
    void add(const std::string& name, double value) { m_values[name].push_back(value); }
    void report(benchmark::State& state) const
    {
        for (const auto& [name, values] : m_values) {
            std::vector<double> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            state.counters[name + "Min"] = sorted.front();
            state.counters[name + "Median"] = sorted[sorted.size() / 2];
            state.counters[name + "Max"] = sorted.back();
        }
    }

private:
    std::map<std::string, std::vector<double>> m_values;
};

} // namespace quillo::bench
