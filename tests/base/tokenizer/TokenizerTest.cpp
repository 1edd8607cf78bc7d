/*
 * Runs the tokenizer over short inputs and checks the tokens, their values and positions, and the
 * lines it logs. One table covers how text is split under different flags and keyword tables, and
 * a second one covers the wording of error messages. The single tests cover the calls built on
 * getNextToken: pushing back, skipping a line, and reading numbers, indices or whole token
 * sequences. Tests that expect an error either capture the log or pass the quiet flag. The order
 * of calls matters throughout, because each read moves the tokenizer's current token.
 */
#include "base/tokenizer/Tokenizer.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace quillo {
namespace {

// Keyword kinds are chosen by the caller. These lie above the built-in kinds 256 to 260 that the
// TokenNames test lists, so a keyword cannot be mistaken for one of them.
constexpr std::int32_t kPlus = 300, kPlusAssign = 301, kIncrement = 302, kMinus = 303, kStar = 304, kSlash = 305,
                       kBegin = 306;

// "+" stands before "+=" and "++", yet the longer operators are expected to win, so a match must
// not depend on the order of this table.
const std::vector<TokenString> operators{
    {kPlus, "+"}, {kPlusAssign, "+="}, {kIncrement, "++"}, {kMinus, "-"}, {kStar, "*"}, {kSlash, "/"}};

// The part of a token that the table compares: its kind and its text. Positions and numeric values
// have tests of their own.
struct Tok {
    std::int32_t kind;
    std::string text;
    bool operator==(const Tok&) const = default;
    // GoogleTest finds this by argument-dependent lookup and uses it to print tokens when a
    // comparison fails.
    friend void PrintTo(const Tok& t, std::ostream* os) { *os << t.kind << ":'" << t.text << "'"; }
};

// Every token up to the end of the input.
std::vector<Tok> tokenize(Tokenizer& tokenizer)
{
    std::vector<Tok> tokens;
    // The bound of 100 turns a tokenizer that never reaches the end into a failed comparison
    // instead of an endless loop. Inputs in the table must therefore stay below 100 tokens.
    for (int i = 0; i < 100; ++i) {
        const Token& t = tokenizer.getNextToken();
        if (t.type() == TokenKind::endOfFile)
            break;
        // Kind and text are copied out because `t` is a reference and the next call moves the
        // tokenizer on.
        tokens.push_back({t.type(), t.getString()});
    }
    return tokens;
}

// One row of the splitting table. `name` becomes part of the test name, so it may hold only
// letters, digits and underscores and must be unique within the table.
struct LexCase {
    const char* name;
    std::string input;
    std::int32_t flags;
    std::vector<TokenString> keywords;
    std::vector<Tok> tokens;
    std::string logged; // part of an error line, or empty when none is expected
    friend void PrintTo(const LexCase& c, std::ostream* os) { *os << c.name; }
};

constexpr auto id = TokenKind::identifier;
constexpr auto num = TokenKind::number;
constexpr auto str = TokenKind::string;
constexpr auto eol = TokenKind::endOfLine;
constexpr auto bad = TokenKind::invalid;
constexpr auto com = TokenKind::comment;

class TokenizerLexTest : public testing::TestWithParam<LexCase> {};

// Checks tokens and log together, so a row with an empty `logged` also demands that the tokenizer
// stayed silent.
TEST_P(TokenizerLexTest, SplitsTheInput)
{
    const LexCase& c = GetParam();
    // Created before the tokenizer, so that lines logged from its construction onwards are caught.
    test::LogCapture log;
    Tokenizer tokenizer(c.input, c.keywords, c.flags);
    EXPECT_EQ(tokenize(tokenizer), c.tokens);
    // GoogleTest evaluates the streamed message only on failure. In the first branch a failure
    // means that a line exists, so front() is valid there; the second branch has to test for an
    // empty log itself.
    if (c.logged.empty())
        EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    else
        EXPECT_TRUE(log.contains(c.logged)) << (log.lines().empty() ? "nothing logged" : log.lines().front());
}

// Some results follow from where a token stops. In "0129" the leading zero admits only octal
// digits, so 012 ends before the 9, which becomes a number of its own. In "a+=*b ++" the run "+=*"
// is no keyword, so its longest keyword prefix "+=" is taken first and "*" next. For "a //" the
// operator table decides: with it the slashes are two division signs, without it they are one
// invalid token, and in neither case a comment.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TokenizerLexTest,
    testing::Values(
        LexCase{"minus_starts_a_number", "a - 1", 0, {}, {{id, "a"}, {bad, "-"}, {num, "1"}},
                "Failed to parse numeric token '-': "},
        LexCase{"minus_is_an_operator_with_0x20", "a - 1", 0x20, operators, {{id, "a"}, {kMinus, "-"}, {num, "1"}}, ""},
        LexCase{"negative_number", "x -12", 0, {}, {{id, "x"}, {num, "-12"}}, ""},
        LexCase{"leading_zero_takes_octal_digits", "0129", 0, {}, {{num, "012"}, {num, "9"}}, ""},
        LexCase{"leading_zero_number", "017 0.5 .5 1.5e2 0x1F", 0, {},
                {{num, "017"}, {num, "0.5"}, {num, ".5"}, {num, "1.5e2"}, {num, "0x1F"}}, ""},
        LexCase{"signed_hexadecimal_fails", "-0x10", 0, {}, {{bad, "-0x10"}}, "Failed to parse numeric token '-0x10': "},
        LexCase{"integer_overflow_fails", "99999999999999999999", 0, {}, {{bad, "99999999999999999999"}},
                "Failed to parse numeric token '99999999999999999999': number out of range"},
        LexCase{"cr_lf_is_one_line_break", "x\r\ny", 0, {}, {{id, "x"}, {eol, ""}, {id, "y"}}, ""},
        LexCase{"lf_cr_is_one_line_break", "x\n\ry\n\nz", 0, {}, {{id, "x"}, {eol, ""}, {id, "y"}, {eol, ""}, {eol, ""}, {id, "z"}}, ""},
        LexCase{"end_of_line_skipped_with_0x01", "a\nb", 0x01, {}, {{id, "a"}, {id, "b"}}, ""},
        LexCase{"string_escapes", R"("a\tb\"c\\d\ne\q" x)", 0, {}, {{str, "a\tb\"c\\d\ne"}, {id, "x"}}, ""},
        LexCase{"unterminated_string_ends_the_input", "x \"abcdefghijk", 0, {}, {{id, "x"}, {bad, "\"abcdefghijk"}},
                "unterminated string constant \"abcdefgh"},
        LexCase{"line_comment_skipped", "a // note\nb", 0, {}, {{id, "a"}, {eol, ""}, {id, "b"}}, ""},
        LexCase{"block_comment_skipped", "a /* x\ny */ b", 0, {}, {{id, "a"}, {id, "b"}}, ""},
        LexCase{"comments_returned_with_0x80", "a /* x */ // y\nb", 0x80, {},
                {{id, "a"}, {com, "/* x */"}, {com, "// y"}, {eol, ""}, {id, "b"}}, ""},
        LexCase{"non_terminated_comment_ends_the_input", "a /* x", 0, {}, {{id, "a"}, {bad, "/* x"}}, "Non-terminated comment"},
        LexCase{"slashes_at_the_end_are_no_comment", "a //", 0, operators, {{id, "a"}, {kSlash, "/"}, {kSlash, "/"}}, ""},
        LexCase{"slashes_at_the_end_without_keywords", "a //", 0, {}, {{id, "a"}, {bad, "//"}}, "invalid token 4/4 0 2 false '//"},
        LexCase{"operator_run_takes_the_longest_keyword_prefix", "a+=*b ++", 0, operators,
                {{id, "a"}, {kPlusAssign, "+="}, {kStar, "*"}, {id, "b"}, {kIncrement, "++"}}, ""},
        LexCase{"single_character_operators_with_0x02", "a+=b", 0x02, operators, {{id, "a"}, {kPlus, "+"}, {bad, "="}, {id, "b"}},
                "invalid token"},
        LexCase{"invalid_words_silent_with_0x100", "a ? b", 0x100, {}, {{id, "a"}, {bad, "?"}, {id, "b"}}, ""},
        LexCase{"errors_not_logged_with_0x40", "a ? \"b", 0x40, {}, {{id, "a"}, {bad, "?"}, {bad, "\"b"}}, ""},
        LexCase{"keywords_are_case_sensitive", "begin BEGIN", 0, {{kBegin, "begin"}}, {{kBegin, "begin"}, {id, "BEGIN"}}, ""},
        LexCase{"keywords_case_insensitive_with_0x08", "Begin BEGIN", 0x08, {{kBegin, "begin"}}, {{kBegin, "begin"}, {kBegin, "begin"}},
                ""},
        LexCase{"identifier_to_whitespace_with_0x04", "a+b c\td", 0x04, operators, {{id, "a+b"}, {id, "c"}, {id, "d"}}, ""},
        LexCase{"path_identifiers_with_0x10", "./dir/file.txt x", 0x10, {}, {{id, "./dir/file.txt"}, {id, "x"}}, ""},
        LexCase{"identifier_characters", "_a1 b_2", 0, {}, {{id, "_a1"}, {id, "b_2"}}, ""},
        LexCase{"other_whitespace_is_a_one_byte_word", "a\vb", 0x100, {}, {{id, "a"}, {bad, "\v"}, {id, "b"}}, ""}),
    [](const testing::TestParamInfo<LexCase>& info) { return std::string(info.param.name); });

TEST(TokenizerTest, NumbersCarryIntegerAndFloatValues)
{
    Tokenizer tokenizer("42 0x1F -2.5 1.5e2 017", {});
    // The reference is used up before the next getNextToken call; `c` below follows the same rule.
    const Token& a = tokenizer.getNextToken();
    EXPECT_FALSE(a.isFloat());
    EXPECT_EQ(a.getInteger(), 42);
    EXPECT_EQ(a.getFloat(), 42.0);
    EXPECT_EQ(tokenizer.getNextToken().getInteger(), 31);
    const Token& c = tokenizer.getNextToken();
    EXPECT_TRUE(c.isFloat());
    EXPECT_EQ(c.getFloat(), -2.5);
    // The floor of -2.5 is -3, whereas a plain cast to an integer would cut it to -2.
    EXPECT_EQ(c.getInteger(), -3); // the floor
    EXPECT_EQ(tokenizer.getNextToken().getInteger(), 150);
    // The leading zero limits which digits are taken but not the base: 017 has the value 17, not
    // 15.
    EXPECT_EQ(tokenizer.getNextToken().getInteger(), 17);
}

TEST(TokenizerTest, PositionsCountLinesAndColumnsFromZero)
{
    Tokenizer tokenizer("x\r\n  yz", {});
    // The tokens here are copies, so they stay usable after later reads.
    const Token x = tokenizer.getNextToken();
    EXPECT_EQ(x.getStartLine(), 0u);
    EXPECT_EQ(x.getStartColumn(), 0u);
    EXPECT_EQ(x.getEndColumn(), 1u);
    const Token eolToken = tokenizer.getNextToken();
    EXPECT_EQ(eolToken.startOffset(), 1u);
    EXPECT_EQ(eolToken.endOffset(), 3u);
    EXPECT_EQ(eolToken.getEndLine(), 1u);
    EXPECT_EQ(eolToken.getEndColumn(), 0u);
    const Token y = tokenizer.getNextToken();
    EXPECT_EQ(y.getString(), "yz");
    EXPECT_EQ(y.getStartLine(), 1u);
    EXPECT_EQ(y.getStartColumn(), 2u);
    EXPECT_EQ(y.startOffset(), 5u);
    EXPECT_EQ(y.endOffset(), 7u);
}

TEST(TokenizerTest, AfterTheEndOnlyEndOfFileTokensWithoutPositionFollow)
{
    Tokenizer tokenizer("a", {});
    tokenizer.getNextToken();
    // The first end-of-file token still has a real position, column 1, just behind the "a".
    const Token first = tokenizer.getNextToken();
    EXPECT_EQ(first.type(), TokenKind::endOfFile);
    EXPECT_EQ(first.getStartColumn(), 1u);
    for (int i = 0; i < 2; ++i) {
        const Token& t = tokenizer.getNextToken();
        EXPECT_EQ(t.type(), TokenKind::endOfFile);
        // 4294967295 is the largest 32-bit unsigned value and marks a token without a position.
        EXPECT_EQ(t.getStartLine(), 4294967295u);
        EXPECT_EQ(t.getStartColumn(), 4294967295u);
        EXPECT_EQ(t.getEndLine(), 4294967295u);
        EXPECT_EQ(t.getEndColumn(), 4294967295u);
        EXPECT_TRUE(t.getString().empty());
    }
}

TEST(TokenizerTest, AtMostTwoTokensCanBePushedBack)
{
    Tokenizer tokenizer("a b c d", {});
    for (int i = 0; i < 3; ++i)
        tokenizer.getNextToken();
    // After three reads "c" is current. Two steps back make "a" current; the third is refused and
    // leaves "a" in place. The reads below then repeat "b" and "c" before "d" comes fresh from the
    // input.
    EXPECT_TRUE(tokenizer.ungetToken());
    EXPECT_TRUE(tokenizer.ungetToken());
    EXPECT_FALSE(tokenizer.ungetToken());
    EXPECT_EQ(tokenizer.currentToken().getString(), "a");
    EXPECT_EQ(tokenizer.getNextToken().getString(), "b");
    EXPECT_EQ(tokenizer.getNextToken().getString(), "c");
    EXPECT_EQ(tokenizer.getNextToken().getString(), "d");
}

TEST(TokenizerTest, TryReadTokenPushesBackAnotherKind)
{
    Tokenizer tokenizer("a 1", {});
    // The failed attempt has to leave "a" unread, or the identifier check on the next line would
    // meet the 1.
    EXPECT_FALSE(tokenizer.tryReadToken(TokenKind::number));
    EXPECT_TRUE(tokenizer.tryReadToken(TokenKind::identifier));
    EXPECT_TRUE(tokenizer.tryReadToken(TokenKind::number));
}

TEST(TokenizerTest, SkipLineReadsToTheEndOfTheLine)
{
    Tokenizer tokenizer("a b c\nd", {});
    tokenizer.getNextToken();
    // Passes over "b" and "c" and stops with the line break itself as the current token, so the
    // next read starts on the following line.
    EXPECT_TRUE(tokenizer.skipLine());
    EXPECT_EQ(tokenizer.currentToken().type(), TokenKind::endOfLine);
    EXPECT_EQ(tokenizer.getNextToken().getString(), "d");
    // The last line has no line break; reaching the end of the input counts as success too.
    EXPECT_TRUE(tokenizer.skipLine());
    EXPECT_EQ(tokenizer.currentToken().type(), TokenKind::endOfFile);

    // With line breaks skipped there is no token to stop at, so skipLine refuses and the current
    // token remains "a".
    Tokenizer skipping("a b\nc", {}, TokenizerFlags::skipEndOfLine);
    skipping.getNextToken();
    EXPECT_FALSE(skipping.skipLine());
    EXPECT_EQ(skipping.currentToken().getString(), "a");
}

TEST(TokenizerTest, TokenNames)
{
    Tokenizer tokenizer("", operators);
    EXPECT_EQ(tokenizer.getTokenName(0), "end of file");
    EXPECT_EQ(tokenizer.getTokenName(256), "invalid");
    EXPECT_EQ(tokenizer.getTokenName(257), "end of line");
    EXPECT_EQ(tokenizer.getTokenName(258), "string");
    EXPECT_EQ(tokenizer.getTokenName(259), "number");
    EXPECT_EQ(tokenizer.getTokenName(260), "identifier");
    // A number just past the named kinds and one absent from the keyword table both give a
    // placeholder name instead of failing.
    EXPECT_EQ(tokenizer.getTokenName(261), "[unknown]");
    EXPECT_EQ(tokenizer.getTokenName(kPlusAssign), "+=");
    EXPECT_EQ(tokenizer.getTokenName(999), "[unknown]");
}

// The smallest table that can match, a boundary case for the keyword lookup.
TEST(TokenizerTest, AOneEntryKeywordTableMatches)
{
    Tokenizer tokenizer("if x", {{kBegin, "if"}});
    EXPECT_EQ(tokenizer.getNextToken().type(), kBegin);
    EXPECT_EQ(tokenizer.getNextToken().type(), TokenKind::identifier);
}

// One row of the message table. `line` is the complete log line including level and channel, so a
// change in any part of the format shows up here.
struct MessageCase {
    const char* name;
    std::string input;
    std::string filename;
    std::int32_t expectedKind;
    std::string line;
    friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

class TokenizerMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(TokenizerMessageTest, UnexpectedTokensNameFileLineAndColumn)
{
    const MessageCase& c = GetParam();
    test::LogCapture log;
    Tokenizer tokenizer(c.input, operators, 0, c.filename);
    // Consumes the first token, so that readToken meets the second one, which has the wrong kind.
    tokenizer.getNextToken();
    EXPECT_FALSE(tokenizer.readToken(c.expectedKind));
    // A fatal check, because the next line indexes the first entry.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], c.line);
}

// Messages count lines and columns from one, although tokens count from zero. In "a  b" the "b"
// has column 3 and is reported as 1:4; the line break in "a\n  1" has column 1 and is reported as
// 1:2. An identifier is shown with its text, the other tokens here by the name of their kind.
INSTANTIATE_TEST_SUITE_P(
    Messages, TokenizerMessageTest,
    testing::Values(
        MessageCase{"token_with_file", "a\n  1", "cfg.txt", TokenKind::string,
                    "[error] [nurvel.text.tokenizer] cfg.txt (1:2): error: unexpected token 'end of line', expected string"},
        MessageCase{"identifier_without_file", "a  b", "", TokenKind::number,
                    "[error] [nurvel.text.tokenizer] (1:4): error: unexpected identifier \"b\", expected number"},
        MessageCase{"keyword_name", "a +", "", TokenKind::identifier,
                    "[error] [nurvel.text.tokenizer] (1:3): error: unexpected token '+', expected identifier"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST(TokenizerTest, UnexpectedTokenWithoutExpectation)
{
    test::LogCapture log;
    Tokenizer tokenizer("x 5", {});
    tokenizer.getNextToken();
    // Reports the current token without reading on, so it must follow the read of the token it
    // should name.
    tokenizer.errorUnexpToken();
    tokenizer.getNextToken();
    tokenizer.errorUnexpToken();
    EXPECT_TRUE(log.contains("(1:1): error: unexpected identifier \"x\""));
    EXPECT_TRUE(log.contains("(1:3): error: unexpected token <number>"));
}

TEST(TokenizerTest, ReadFloatsAndInts)
{
    Tokenizer tokenizer("1 2.5 -3 7 2.9 0x10", {});
    float floats[2];
    double doubles[1];
    std::int32_t ints[3];
    // The size of the array sets how many numbers are read: two here, then one, then three, which
    // uses up the input.
    EXPECT_TRUE(tokenizer.readFloats(floats));
    EXPECT_TRUE(tokenizer.readFloats(doubles));
    EXPECT_TRUE(tokenizer.readInts(ints));
    EXPECT_EQ(floats[0], 1.0f);
    EXPECT_EQ(floats[1], 2.5f);
    EXPECT_EQ(doubles[0], -3.0);
    EXPECT_EQ(ints[0], 7);
    // 2.9 is accepted as an integer and becomes its floor, 2.
    EXPECT_EQ(ints[1], 2);
    EXPECT_EQ(ints[2], 16);
}

TEST(TokenizerTest, ReadNumbersStopAtAnotherToken)
{
    test::LogCapture log;
    Tokenizer tokenizer("1 x 2 \"s\"", {});
    float floats[3];
    std::int32_t ints[2];
    // Reads 1 and fails at "x". The "x" counts as consumed, since readInts below goes on with 2
    // and fails only at the string.
    EXPECT_FALSE(tokenizer.readFloats(floats));
    EXPECT_TRUE(log.contains("unexpected identifier \"x\", expected float number"));
    EXPECT_FALSE(tokenizer.readInts(ints));
    EXPECT_TRUE(log.contains("unexpected token 'string', expected integer number"));
}

TEST(TokenizerTest, ReadIndexChecksTheRange)
{
    test::LogCapture log;
    Tokenizer tokenizer("2 3 -1 x", {});
    // A start value that no outcome below produces, so each result must have been written by
    // readIndex.
    std::int32_t v = -5;
    EXPECT_TRUE(tokenizer.readIndex(v, 3));
    EXPECT_EQ(v, 2);
    // The limit is exclusive: with 3, the index 2 passes and 3 fails, even though the message
    // reads 0..3. A failed read sets the variable to 0.
    EXPECT_FALSE(tokenizer.readIndex(v, 3));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(log.contains("error: index out of range 0..3"));
    EXPECT_FALSE(tokenizer.readIndex(v, 3));
    EXPECT_FALSE(tokenizer.readIndex(v, 3));
    EXPECT_TRUE(log.contains("expected integer index"));
}

TEST(TokenizerTest, ReadIndicesStopsAtTheFirstFailure)
{
    Tokenizer tokenizer("0 1 5 2", {}, TokenizerFlags::quiet);
    std::int32_t indices[4] = {9, 9, 9, 9};
    // The 5 is out of range for limit 3, so its slot becomes 0 and the slot after it keeps the 9
    // it started with.
    EXPECT_FALSE(tokenizer.readIndices(indices, 3));
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 1);
    EXPECT_EQ(indices[2], 0);
    EXPECT_EQ(indices[3], 9);
    // An empty span asks for nothing and succeeds, whatever the input holds next.
    EXPECT_TRUE(tokenizer.readIndices({}, 3));
}

TEST(TokenizerTest, ReadTokensGivesAllOrNothing)
{
    Tokenizer good("a 1", {});
    const auto tokens = good.readTokens({TokenKind::identifier, TokenKind::number});
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].getString(), "a");
    EXPECT_EQ(tokens[1].getInteger(), 1);

    Tokenizer bad("a b", {}, TokenizerFlags::quiet);
    // The first kind matches and the second does not; the token already read is dropped from the
    // result, so callers need only test for an empty vector.
    EXPECT_TRUE(bad.readTokens({TokenKind::identifier, TokenKind::number}).empty());
}

TEST(TokenizerTest, ThrowingReads)
{
    Tokenizer tokenizer("\"text\" name 12 2.5 2.5 x", {}, TokenizerFlags::quiet);
    EXPECT_EQ(tokenizer.readStringEx(), "text");
    EXPECT_EQ(tokenizer.readIdentifierEx(), "name");
    EXPECT_EQ(tokenizer.readIntEx(), 12);
    EXPECT_EQ(tokenizer.readDoubleEx(), 2.5);
    // readIntEx is stricter than readInts, which takes 2.9 as 2: here a number with a fraction
    // throws.
    EXPECT_THROW(tokenizer.readIntEx(), ParserException); // a floating-point number
    try {
        tokenizer.readStringEx();
        FAIL() << "no exception";
    } catch (const ParserException& e) {
        // The exception carries a fixed text without the position or the token.
        EXPECT_STREQ(e.what(), "Parser exception");
    }
}

} // namespace
} // namespace quillo
