// The text tokenizer: the first two bytes choose its flags, the rest is the
// text. Every token is read to the end, with a few tokens pushed back and
// the typed readers tried on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/tokenizer/Tokenizer.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    if (size < 2)
        return 0;
    const std::int32_t flags = (data[0] | (data[1] << 8)) & 0x1FF;
    const std::vector<TokenString> keywords = {
        {300, "+"}, {301, "+="}, {302, "++"}, {303, "-"}, {304, "*"}, {305, "/"}, {306, "begin"}, {307, "end"},
        {308, "{"}, {309, "}"}, {310, "="}, {311, "=="}, {312, "Begin"},
    };
    Tokenizer tokenizer(std::string(fuzz::asText(data + 2, size - 2)), keywords, flags, "fuzz.txt");
    // Every token takes at least one byte or ends a line; beyond that the
    // tokenizer would be going round in circles.
    const std::size_t limit = 4 * size + 16;
    std::size_t steps = 0;
    for (;; ++steps) {
        if (steps > limit)
            std::abort();
        const Token& token = tokenizer.getNextToken();
        if (token.type() == TokenKind::endOfFile)
            break;
        (void)tokenizer.getTokenName(token.type());
        switch (token.startOffset() % 5) {
        case 0:
            tokenizer.ungetToken();
            tokenizer.getNextToken();
            break;
        case 1: {
            float floats[2];
            tokenizer.readFloats(floats);
            break;
        }
        case 2:
            try {
                (void)tokenizer.readIntEx();
            } catch (const ParserException&) {
            }
            break;
        case 3:
            try {
                (void)tokenizer.readStringEx();
            } catch (const ParserException&) {
            }
            break;
        default:
            break;
        }
    }
    return 0;
}
