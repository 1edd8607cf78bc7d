/*
 * Checks the free-text search from single tokens up to whole libraries. A text is split into
 * tokens, each token is reduced to a lower-case English stem, and search words are compared with
 * these stems. prepare turns the words into signed stems and records the collections and keywords
 * that fit them; match then looks at one file's path, its caption, its event and those records.
 * The stemmer tests come first, because the later results rest on its rules.
 */
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SearchFixture.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Word = TextExpression::SearchWord;

// Gathers the tokens into a vector, so that a case can compare number, order and spelling in one
// go.
std::vector<std::string> tokensOf(std::string_view text)
{
    std::vector<std::string> tokens;
    for (const std::string& token : TextExpression::getStemmer().clean(text))
        tokens.push_back(token);
    return tokens;
}

TEST(CachedStemmerTest, Tokens)
{
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    };
    // A change between letters and digits ends a token, just as punctuation does: "abc123def"
    // gives three. Case survives for plain letters, so "Osaka" keeps its capital, whereas "Ōsaka"
    // comes out as "osaka" because the folded letter is a small one. The difference disappears
    // later, when get lower-cases the token.
    const std::vector<Case> cases = {
        {"IMG_2034.JPG", {"IMG", "2034", "JPG"}},
        {"abc123def", {"abc", "123", "def"}},
        {"  new-york, 2019!  ", {"new", "york", "2019"}},
        {"Ōsaka", {"osaka"}},
        {"Osaka", {"Osaka"}},
        {"Łódź", {"lódz"}},               // ó is Latin-1 and stays
        {"Café", {"Café"}},               // Latin-1 letters stay
        {"Straße", {"Straße"}},
        {"ſun Ɯay", {"zun", "way"}},      // long s and turned M as the table has them
        {"x\xFF\xFEy", {"x", "y"}},       // invalid UTF-8 separates
        {"½ Ⅻ", {"½", "Ⅻ"}},              // No and Nl are kept
        {"日本語テキスト", {"日本語テキスト"}}, // letters without spaces are one run
        {"", {}},
        {"...", {}},
    };
    for (const Case& c : cases)
        EXPECT_THAT(tokensOf(c.text), ElementsAreArray(c.tokens)) << c.text;
}

TEST(CachedStemmerTest, StemsAreEnglishAndLowerCase)
{
    CachedStemmer& stemmer = TextExpression::getStemmer();
    struct Case {
        std::string token;
        std::string stem;
    };
    // get takes one token as clean yields it and lower-cases it before stemming, so "osaka" and
    // "Osaka" share a stem. Digits pass through unchanged.
    for (const Case& c : std::vector<Case>{{"beaches", "beach"},
                                           {"running", "run"},
                                           {"holidays", "holiday"},
                                           {"generously", "generous"},
                                           {"osaka", "osaka"},
                                           {"Osaka", "osaka"},
                                           {"Evening", "even"}, // not "Evene": stemmed in lower case
                                           {"Islands", "island"},
                                           {"2034", "2034"}})
        EXPECT_EQ(stemmer.get(c.token), c.stem) << c.token;
}

TEST(CachedStemmerTest, TheCacheStopsGrowingAtItsLimitAndResultsStayTheSame)
{
    // The cache belongs to the stemmer of the running thread. Filling it on a thread of its own
    // keeps 100,000 made-up words out of the stemmer that the other tests share.
    test::onFreshThread([] {
        CachedStemmer& stemmer = TextExpression::getStemmer();
        EXPECT_EQ(stemmer.get("beaches"), "beach");
        // Each word is new, so each call adds an entry; the loop ends only because the cache grows
        // up to the limit.
        for (int i = 0; stemmer.cacheSize() < CachedStemmer::cacheLimit; ++i)
            stemmer.get(fmt::format("word{}s", i));
        EXPECT_EQ(stemmer.cacheSize(), 100'000u);
        // "islands" comes too late to be stored, so both calls have to work without an entry, and
        // the size stays put. "beaches" was stored before the cache filled up and must still give
        // the same stem.
        EXPECT_EQ(stemmer.get("islands"), "island");
        EXPECT_EQ(stemmer.get("islands"), "island");
        EXPECT_EQ(stemmer.cacheSize(), 100'000u);
        EXPECT_EQ(stemmer.get("beaches"), "beach");
    });
}

TEST(CachedStemmerTest, EachThreadHasItsOwnStemmer)
{
    const CachedStemmer* mine = &TextExpression::getStemmer();
    const CachedStemmer* other = nullptr;
    // The pointer is only compared, never followed, because the other stemmer need not outlive its
    // thread. The first one is still alive, so its address cannot have been reused.
    test::onFreshThread([&] { other = &TextExpression::getStemmer(); });
    EXPECT_NE(mine, other);
    EXPECT_EQ(mine, &TextExpression::getStemmer());
}

TEST(TextExpressionTest, TestStrComparesWholeStemsWithoutCase)
{
    // The second argument is already a stem; only the text is split and stemmed. "Beaches" becomes
    // "beach" and matches.
    EXPECT_TRUE(TextExpression::testStr("Summer Beaches", "beach"));
    EXPECT_TRUE(TextExpression::testStr("OSAKA trip", "osaka"));
    EXPECT_TRUE(TextExpression::testStr("Ōsaka", "osaka"));
    EXPECT_TRUE(TextExpression::testStr("Osaka", "osaka"));
    EXPECT_FALSE(TextExpression::testStr("holiday", "hol")) << "whole stems only";
    EXPECT_FALSE(TextExpression::testStr("a b c", "a")) << "one-letter tokens are skipped";
    EXPECT_TRUE(TextExpression::testStr("ÉTÉ", "été")) << "case folding beyond ASCII";
}

class TextExpressionFixture : public test::SearchFixture {
protected:
    // Shows what prepare makes of the words. The list is returned by value because the context
    // that owns it ends with this call, and the cast relies on prepare returning the expression's
    // own Context type.
    std::vector<Word> searchWords(std::vector<std::string> words)
    {
        const TextExpression expression(std::move(words));
        const auto context = expression.prepare(library);
        return static_cast<const TextExpression::Context&>(*context).words;
    }

    // Prepares afresh on each call, so a test has to call finish() first, when all files and their
    // holders are in place.
    bool search(std::vector<std::string> words, Node<FileNodeData> node)
    {
        return matches(TextExpression(std::move(words)), node);
    }
};

TEST_F(TextExpressionFixture, WordsBecomeStemsWithTheirSign)
{
    finish();
    EXPECT_THAT(searchWords({"-beach"}), ElementsAre(Word{"beach", true}));
    EXPECT_THAT(searchWords({"+beach"}), ElementsAre(Word{"beach", false}));
    EXPECT_THAT(searchWords({"Beaches"}), ElementsAre(Word{"beach", false}));
    // A hyphen inside a word separates and does not negate: one entry gives two positive stems.
    EXPECT_THAT(searchWords({"new-york"}), ElementsAre(Word{"new", false}, Word{"york", false}));
    // The first character alone sets the sign. The second hyphen or plus is left to the tokenizer,
    // which treats it as a separator.
    EXPECT_THAT(searchWords({"--beach"}), ElementsAre(Word{"beach", true})) << "one sign is removed";
    EXPECT_THAT(searchWords({"-+beach"}), ElementsAre(Word{"beach", true}));
    // Nothing is left of these: no token at all, a bare sign, or tokens of one letter, which
    // includes both halves of "x-y".
    EXPECT_THAT(searchWords({"", "a", "-", "?!", "x-y"}), IsEmpty());
}

TEST_F(TextExpressionFixture, WordsWithoutStemsMatchEveryFile)
{
    const auto photo = file("/2020/beach.jpg");
    finish();
    // With no stems there is no condition that could fail, so the file matches.
    EXPECT_TRUE(search({"", "a", "..."}, photo));
    EXPECT_TRUE(search({}, photo));
}

TEST_F(TextExpressionFixture, PathCaptionAndEventCaptionAreSearched)
{
    // "Beaches_01" splits into "Beaches" and "01", and the first has the stem "beach".
    const auto byPath = file("/2020/Summer/Beaches_01.jpg");
    const auto byCaption = file("/2020/x/IMG_1.jpg", "Evening at the beach");
    const auto byEvent = file("/2020/y/IMG_2.jpg");
    const auto inShoeBox = file("/2020/z/IMG_3.jpg");
    const auto unrelated = file("/2020/q/IMG_4.jpg", "Mountains");
    event("Beach day", {byEvent});
    // byCaption sits in an event whose caption does not fit, so its own caption has to be enough.
    event("Hiking", {unrelated, byCaption});
    folder({inShoeBox, byPath});
    finish();

    for (const auto node : {byPath, byCaption, byEvent})
        EXPECT_TRUE(search({"beach"}, node)) << node.toString();
    for (const auto node : {inShoeBox, unrelated})
        EXPECT_FALSE(search({"beach"}, node)) << node.toString();
    // A negated word excludes exactly those files.
    for (const auto node : {byPath, byCaption, byEvent})
        EXPECT_FALSE(search({"-beach"}, node)) << node.toString();
    for (const auto node : {inShoeBox, unrelated})
        EXPECT_TRUE(search({"-beach"}, node)) << node.toString();
    // All words must pass.
    EXPECT_TRUE(search({"beach", "evening"}, byCaption));
    EXPECT_FALSE(search({"beach", "-evening"}, byCaption));
    // "IMG" and "2020" both come from the path, and the negated word passes because the path,
    // caption and event of this file lack "beach".
    EXPECT_TRUE(search({"IMG", "2020", "-beach"}, unrelated));
}

TEST_F(TextExpressionFixture, DiacriticsAndStems)
{
    const auto osaka = file("/2019/Ōsaka/castle.jpg");
    const auto plain = file("/2019/Osaka/tower.jpg");
    const auto runner = file("/2019/x/a.jpg", "Marathon runners running");
    const auto cafe = file("/2019/y/b.jpg", "Café Central");
    finish();
    EXPECT_TRUE(search({"osaka"}, osaka));
    // The search word is folded like the text, so "Ōsaka" and "Osaka" find each other in both
    // directions.
    EXPECT_TRUE(search({"Ōsaka"}, plain));
    EXPECT_TRUE(search({"OSAKA"}, plain));
    EXPECT_TRUE(search({"run"}, runner));
    // Both sides are stemmed: "marathons" meets "Marathon", "RUNNERS" meets "runners" by way of
    // "runner", and "runs" meets "running" by way of "run". "marat" is merely the start of a word
    // and finds nothing.
    EXPECT_TRUE(search({"marathons"}, runner));
    EXPECT_TRUE(search({"RUNNERS"}, runner));
    EXPECT_TRUE(search({"runs"}, runner));
    EXPECT_FALSE(search({"marat"}, runner));
    EXPECT_TRUE(search({"café"}, cafe));
    EXPECT_FALSE(search({"cafe"}, cafe)) << "Latin-1 letters are not folded";
}

TEST_F(TextExpressionFixture, CollectionsFirstFoundInWalkOrderCount)
{
    const auto inFirst = file("/a.jpg");
    const auto inSecond = file("/b.jpg");
    const auto inChild = file("/c.jpg");
    const auto inParentOnly = file("/d.jpg");
    const auto exported = file("/e.jpg");
    const auto first = collection<CollectionNodeData>("Beach trips", {inFirst});
    const auto second = collection<CollectionNodeData>("More beaches", {inSecond});
    // Children are made before their parent, because the parent's data takes the finished set.
    NodeSet<TaxonomyCollectionNodeData> children;
    children.add(collection<TaxonomyCollectionNodeData>("Sunsets", {inChild}));
    const auto taxonomy = collection<TaxonomyCollectionNodeData>("Places", {inParentOnly}, children);
    const auto exports = collection<ExportCollectionNodeData>("Web export", {exported});
    // The order of these additions is the walk order, and the expectations below depend on it:
    // with second added first, "beach" would find b.jpg and not a.jpg.
    root.groupItems.add(first);
    root.groupItems.add(second);
    GroupNodeData group;
    group.items.add(taxonomy);
    group.items.add(exports);
    root.groupItems.add(library.create(std::move(group)));
    finish();

    EXPECT_TRUE(search({"beach"}, inFirst));
    EXPECT_FALSE(search({"beach"}, inSecond)) << "only the first collection in walk order is recorded";
    // "Places" does not fit "sunset", so the search goes on to its child. Only the child's files
    // are then recorded, which is why the parent's own file does not match.
    EXPECT_TRUE(search({"sunset"}, inChild)) << "sub-collections are searched after the caption";
    EXPECT_FALSE(search({"sunset"}, inParentOnly));
    EXPECT_TRUE(search({"places"}, inParentOnly));
    EXPECT_TRUE(search({"web"}, exported));
    EXPECT_FALSE(search({"-web"}, exported));

    const TextExpression expression({"beach", "web", "nothing"});
    const auto context = expression.prepare(library);
    const auto& prepared = static_cast<const TextExpression::Context&>(*context);
    // Three words go in, but only "beach" and "web" fit a caption, so code that reads this map
    // must allow for a missing stem.
    EXPECT_EQ(prepared.collections.size(), 2u) << "no entry for a stem without collection";
    EXPECT_EQ(prepared.collections.at("beach").count(), 1u);
}

TEST_F(TextExpressionFixture, KeywordsOnePerTopLevelTree)
{
    const auto taggedParent = file("/a.jpg");
    const auto taggedChild = file("/b.jpg");
    const auto suggested = file("/c.jpg");
    const auto otherTree = file("/d.jpg");
    NodeSet<KeywordNodeData> children;
    children.add(keyword("Beach volleyball", {taggedChild}));
    const auto parent = keyword("Beach", {taggedParent}, children, {suggested});
    const auto other = keyword("Beaches of Spain", {otherTree});
    // Only the two parents are added to the root. If the child were added as well, it would be a
    // tree of its own and its file would match "beach".
    root.keywords.add(parent);
    root.keywords.add(other);
    finish();

    EXPECT_TRUE(search({"beach"}, taggedParent));
    EXPECT_TRUE(search({"beach"}, suggested)) << "suggested items count";
    EXPECT_TRUE(search({"beach"}, otherTree)) << "every top-level tree records its first match";
    // Within a tree the search ends at the first keyword that fits. "Beach" fits before its child
    // "Beach volleyball" is reached, so the child's file is left out; "volleyball" does not fit
    // the parent and gets through to the child.
    EXPECT_FALSE(search({"beach"}, taggedChild)) << "the parent was recorded, not the child";
    EXPECT_TRUE(search({"volleyball"}, taggedChild));
}

TEST_F(TextExpressionFixture, CaptionTextFormJsonAndEquality)
{
    finish();
    setLanguageLocale("en_US");
    const TextExpression expression({"sea", "-sun", "say \"hi\""});
    // The joined words are marked as a whole by braces inside the quotation marks; the plain form
    // drops the braces and keeps everything else.
    EXPECT_EQ(expression.getCaptionString(nullptr, captions), "‘{sea -sun say \"hi\"}’");
    EXPECT_EQ(expression.getPlainCaptionString(captions), "‘sea -sun say \"hi\"’");
    // Each word stands in quotes with its inner quotes escaped, and one more pair of quotes goes
    // round the whole list.
    EXPECT_EQ(expression.toString(), R"(""sea" "-sun" "say \"hi\""")");
    EXPECT_EQ(expression.toJson(), nlohmann::json::parse(R"({"kind": "text", "words": ["sea", "-sun", "say \"hi\""]})"));
    EXPECT_EQ(expression.getCategoryID(), "text");
    EXPECT_EQ(expression.getCategoryString(), "TEXT");
    EXPECT_TRUE(expression.isEqual(TextExpression({"sea", "-sun", "say \"hi\""})));
    EXPECT_FALSE(expression.isEqual(TextExpression({"sea", "-sun"})));
    // Both words would give the same stem and find the same files, but equality looks at the words
    // as entered, before any stemming.
    EXPECT_FALSE(TextExpression({"Sea"}).isEqual(TextExpression({"sea"}))) << "words compare byte by byte";
    EXPECT_EQ(expression.toHash(), TextExpression({"sea", "-sun", "say \"hi\""}).toHash());
    EXPECT_THAT(expression.getRequiredFields(), IsEmpty());
}

} // namespace
} // namespace quillo
