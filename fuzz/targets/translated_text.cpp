// Translated texts at their call sites: printf-style formats and
// "$(expression)" interpolation.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text/Format.h"
#include "base/translation/Interpolation.h"
#include "support/FuzzSupport.h"

// Feeds the same text to the formatter, to the interpolation and to skipExpression from offset 0.
// Each call has its own try, so a refusal by one does not keep the others from running. Results
// are dropped: only a crash or another type of exception counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const auto text = fuzz::asText(data, size);

    const std::vector<std::string> list = {"x", "y", "z"};
    const std::vector<std::string> empty;
    const FormatArg args[] = {FormatArg("one"), FormatArg(list), FormatArg(42), FormatArg(empty)};
    const FormatArg* pointers[] = {&args[0], &args[1], &args[2], &args[3]};
    // The count takes the values 0, 2 and 4: no arguments, then a text and a list of three, then
    // also a number and an empty list.
    for (std::size_t count = 0; count <= std::size(pointers); count += 2) {
        std::string out;
        try {
            formatInto(TextOutput(out), text, std::span<const FormatArg* const>(pointers, count));
        } catch (const FormatError&) {
        }
    }

    const std::vector<InterpolationValue> values = {{"count", 3}, {"name", std::string("Ada")}, {"f(a, b[1])", "call"}};
    try {
        (void)doApplyInterpolation(text, values);
    } catch (const std::runtime_error&) {
    }
    try {
        (void)skipExpression(text, 0);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
