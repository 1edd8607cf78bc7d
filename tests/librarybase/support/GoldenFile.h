#pragma once
// Compares a text with a checked-in golden file. A difference fails the
// test with a line diff ("-" golden, "+" actual). With the environment
// variable QUILLO_UPDATE_GOLDEN=1 the golden file is rewritten instead.
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quillo::test {

inline std::vector<std::string> goldenLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines that differ (longest common subsequence), each after the line
// number in the golden text: "-" golden only, "+" actual only.
inline std::string lineDiff(const std::string& expected, const std::string& actual)
{
    const std::vector<std::string> a = goldenLines(expected);
    const std::vector<std::string> b = goldenLines(actual);
    std::vector<std::vector<std::size_t>> common(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::string diff;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            ++i;
            ++j;
        } else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
            diff += std::to_string(i + 1) + " - " + a[i] + "\n";
            ++i;
        } else {
            diff += std::to_string(i + 1) + " + " + b[j++] + "\n";
        }
    }
    return diff;
}

inline void expectGolden(const std::string& path, const std::string& actual)
{
    const char* update = std::getenv("QUILLO_UPDATE_GOLDEN");
    if (update && std::string_view(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "No golden file " << path << "; run with QUILLO_UPDATE_GOLDEN=1 to write it.";
    std::ostringstream golden;
    golden << in.rdbuf();
    EXPECT_TRUE(golden.str() == actual) << "Differs from " << path
                                        << " (QUILLO_UPDATE_GOLDEN=1 rewrites it):\n"
                                        << lineDiff(golden.str(), actual);
}

} // namespace quillo::test
