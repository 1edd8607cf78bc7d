/*
 * Checks how and-expressions and or-expressions combine their terms, and how caption markup is
 * escaped, marked and stripped. Probe stands in for a real term: its answer is fixed, it counts
 * how often it is asked, and it reports a context that is not its own. The helpers all and any
 * build nested expressions from such probes, and the fixture's matches() prepares an expression
 * and then matches it against one photo. The markup tests at the end need no library, so they run
 * without the fixture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SearchFixture.h"

namespace quillo {
namespace {

using test::CaptionContext;

// A leaf with a fixed answer that counts how often it was asked.
class Probe final : public Expression {
public:
    // Empty, but a type of its own, so match can tell by dynamic_cast whether the enclosing
    // expression handed each term the context that this term's own prepare made.
    class Context : public ContextBase {};

    Probe(bool answer, std::string name) : answer(answer), name(std::move(name)) {}

    ContextPtr prepare(Library&) const override { return std::make_unique<Context>(); }
    // The method is const, which is why the counter is mutable. A wrong or null context fails the
    // test but still returns the answer, so the other checks go on.
    bool match(const Item&, const ContextBase* context) const override
    {
        ++asked;
        EXPECT_NE(dynamic_cast<const Context*>(context), nullptr) << "a context of another expression";
        return answer;
    }
    std::string getCategoryID() const override { return "probe"; }
    std::string getCaptionString(const CaptionInfixes*, const SearchContext&) const override { return name; }
    nlohmann::json toJson() const override { return {{"kind", "probe"}, {"name", name}}; }
    // Only the name counts here and in toHash; the answer is left out of both, so equal probes
    // have equal hashes.
    bool isEqual(const Expression& other) const override
    {
        const auto* probe = dynamic_cast<const Probe*>(&other);
        return probe && probe->name == name;
    }
    std::string toString() const override { return name; }
    std::uint64_t toHash() const override { return ExpressionHash("probe").add(name).value(); }

    bool answer;
    std::string name;
    mutable int asked = 0;
};

CountedRef<Probe> probe(bool answer, std::string name = "p") { return CountedRef<Probe>::create(answer, std::move(name)); }

CountedRef<AndExpression> all(std::vector<ExpressionRef> terms) { return CountedRef<AndExpression>::create(std::move(terms)); }

CountedRef<OrExpression> any(std::vector<CountedRef<AndExpression>> terms)
{
    return CountedRef<OrExpression>::create(std::move(terms));
}

class LogicalExpressionTest : public test::SearchFixture {
protected:
    // The file has to exist before finish(), which moves the gathered root data into the library.
    void SetUp() override
    {
        photo = file("/a.jpg");
        finish();
        setLanguageLocale("en_US");
    }

    Node<FileNodeData> photo;
};

TEST_F(LogicalExpressionTest, EmptyConjunctionAndDisjunction)
{
    const auto none = any({});
    EXPECT_TRUE(matches(*all({}), photo));
    EXPECT_FALSE(matches(*none, photo));
    EXPECT_TRUE(matches(*any({all({})}), photo)) << "an empty conjunction inside holds";
    EXPECT_EQ(all({})->toString(), "any");
    EXPECT_EQ(none->toString(), "none");
    EXPECT_EQ(all({})->toJson(), nlohmann::json::parse(R"({"kind": "and", "terms": []})"));
    EXPECT_EQ(none->toJson(), nlohmann::json::parse(R"({"kind": "or", "terms": []})"));
}

TEST_F(LogicalExpressionTest, ConjunctionStopsAtTheFirstFalseTerm)
{
    const auto yes = probe(true, "yes");
    const auto no = probe(false, "no");
    const auto later = probe(true, "later");
    EXPECT_FALSE(matches(*all({yes, no, later}), photo));
    // These counts must be read before the next match, which asks yes and later again.
    EXPECT_EQ(yes->asked, 1);
    EXPECT_EQ(no->asked, 1);
    EXPECT_EQ(later->asked, 0);
    EXPECT_TRUE(matches(*all({yes, later}), photo));
}

TEST_F(LogicalExpressionTest, DisjunctionStopsAtTheFirstConjunctionThatHolds)
{
    const auto no = probe(false, "no");
    const auto yes = probe(true, "yes");
    const auto later = probe(true, "later");
    // The first conjunction fails on no, the second holds through yes, so the third is never
    // entered.
    EXPECT_TRUE(matches(*any({all({no}), all({yes}), all({later})}), photo));
    EXPECT_EQ(later->asked, 0);
    EXPECT_FALSE(matches(*any({all({no}), all({no})}), photo));
}

TEST_F(LogicalExpressionTest, TextForms)
{
    // Parentheses appear only from two terms on, at each level: a lone term is printed bare, while
    // (a) and (b) is wrapped once more as soon as it has a neighbour in an or.
    EXPECT_EQ(all({probe(true, "a")})->toString(), "a");
    EXPECT_EQ(all({probe(true, "a"), probe(true, "b")})->toString(), "(a) and (b)");
    EXPECT_EQ(any({all({probe(true, "a")})})->toString(), "a");
    EXPECT_EQ(any({all({probe(true, "a"), probe(true, "b")}), all({probe(true, "c")})})->toString(),
              "((a) and (b)) or (c)");
}

TEST_F(LogicalExpressionTest, EqualityIsStructuralAndOrdered)
{
    const auto ab = all({probe(true, "a"), probe(true, "b")});
    // Same names with other answers: the two still count as equal because Probe compares names.
    const auto ab2 = all({probe(false, "a"), probe(false, "b")});
    const auto ba = all({probe(true, "b"), probe(true, "a")});
    EXPECT_TRUE(ab->isEqual(*ab2));
    EXPECT_EQ(ab->toHash(), ab2->toHash());
    EXPECT_FALSE(ab->isEqual(*ba)) << "term order counts";
    EXPECT_FALSE(ab->isEqual(*all({probe(true, "a")})));
    EXPECT_TRUE(all({})->isEqual(*all({})));

    const auto orAb = any({ab});
    EXPECT_FALSE(orAb->isEqual(*ab));
    EXPECT_FALSE(ab->isEqual(*orAb));
    // Both sides hold the same single child, so only the kind of the outer expression can tell
    // them apart.
    EXPECT_FALSE(any({all({})})->isEqual(*all({all({})}))) << "and and or are never equal";
    EXPECT_TRUE(orAb->isEqual(*any({ab2})));
    EXPECT_NE(all({})->toHash(), any({})->toHash());
}

TEST_F(LogicalExpressionTest, CaptionsAndCategories)
{
    const CaptionContext captions;
    EXPECT_EQ(all({})->getCaptionString(nullptr, captions), "… AND …");
    EXPECT_EQ(any({})->getCaptionString(nullptr, captions), "… OR …");
    EXPECT_EQ(all({})->getCategoryID(), "logic");
    EXPECT_EQ(any({})->getCategoryString(), "LOGIC");
    // The caption is built on each call, so the new locale takes effect at once; SetUp puts en_US
    // back for the next test of this fixture.
    setLanguageLocale("de_DE");
    EXPECT_EQ(all({})->getCaptionString(nullptr, captions), "… AND …⁺") << "untranslated texts carry the mark";
}

TEST(CaptionMarkupTest, EscapingAndPlainCaptions)
{
    // In C++ quoting: the text a{b}\c gets a backslash before either brace and before the
    // backslash itself.
    EXPECT_EQ(Expression::escapeCaptionString("a{b}\\c"), "a\\{b\\}\\\\c");
    EXPECT_EQ(Expression::escapeCaptionString(""), "");

    struct Case {
        std::string caption;
        std::string plain;
    };
    const CaptionContext captions;
    // Bare braces are markup and vanish, a backslash keeps the character after it, and a backslash
    // with nothing after it is dropped.
    for (const Case& c : std::vector<Case>{{"x{y}z", "xyz"},
                                           {"x\\{y", "x{y"},
                                           {"a\\\\b", "a\\b"},
                                           {"ends\\", "ends"},
                                           {"\\}", "}"}}) {
        // Probe returns its name unescaped as the caption, so the case text reaches the stripping
        // code exactly as written.
        Probe leaf(true, c.caption);
        EXPECT_EQ(leaf.getPlainCaptionString(captions), c.plain) << c.caption;
    }
}

TEST(CaptionMarkupTest, InfixMarking)
{
    const CaptionInfixes infixes{{"keyword", "ea"}, {"event", ""}};
    EXPECT_EQ(markCaptionInfix(&infixes, "keyword", "Beach"), "B{ea}ch");
    EXPECT_EQ(markCaptionInfix(&infixes, "keyword", "Sea tea"), "S{ea} tea") << "the first occurrence";
    EXPECT_EQ(markCaptionInfix(&infixes, "keyword", "BEACH"), "BEACH") << "case-sensitive";
    EXPECT_EQ(markCaptionInfix(&infixes, "event", "{Beach}"), "\\{Beach\\}") << "an empty infix marks nothing";
    EXPECT_EQ(markCaptionInfix(&infixes, "value", "a{ea}"), "a\\{ea\\}") << "another key";
    EXPECT_EQ(markCaptionInfix(nullptr, "keyword", "Beach"), "Beach");
    const CaptionInfixes braces{{"keyword", "{e"}};
    // The infix is looked for in the raw text and the pieces are escaped afterwards: "{e" is found
    // in "a{e}", becomes "\{e" inside the marking braces, and the rest becomes "\}".
    EXPECT_EQ(markCaptionInfix(&braces, "keyword", "a{e}"), "a{\\{e}\\}");
}

} // namespace
} // namespace quillo
