/*
 * Checks that search expressions survive being written to JSON and read back, and that bad JSON is
 * refused with an exact message. The fixture supplies nodes to refer to; because expressions name
 * nodes by ID, reading needs the library as well as the JSON. The main test drives a table of
 * expressions through toJson, fromJson, isEqual and toHash, and the later ones cover NaN bounds,
 * fields that are not written, the exact text of built-in searches, and malformed or too deeply
 * nested input.
 */
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SearchFixture.h"

namespace quillo {
namespace {

using Json = nlohmann::json;

constexpr float inf = std::numeric_limits<float>::infinity();

class ExpressionJsonTest : public test::SearchFixture {
protected:
    // Three kinds of collection are made because a collection expression accepts each of them.
    // Their IDs are not fixed, so the expected JSON is put together from id() at run time.
    void SetUp() override
    {
        trip = event("Trip", {});
        album = collection<CollectionNodeData>("Album", {});
        taxon = collection<TaxonomyCollectionNodeData>("Birds", {});
        exported = collection<ExportCollectionNodeData>("Web", {});
        beach = keyword("Beach", {});
        finish();
    }

    // Builds an expression through its constructor and returns it as the common base reference, so
    // that different kinds fit in one table.
    template <class E, class... Args>
    static ExpressionRef make(Args&&... args)
    {
        return CountedRef<E>::create(std::forward<Args>(args)...);
    }

    // For kinds whose fields are set after construction: it starts from the defaults and lets the
    // callback change some. E must be named by the caller; that also lets a generic lambda convert
    // to the std::function.
    template <class E>
    static ExpressionRef with(std::function<void(E&)> set)
    {
        auto expression = CountedRef<E>::create();
        set(*expression);
        return expression;
    }

    Node<EventNodeData> trip;
    Node<CollectionNodeData> album;
    Node<TaxonomyCollectionNodeData> taxon;
    Node<ExportCollectionNodeData> exported;
    Node<KeywordNodeData> beach;
};

TEST_F(ExpressionJsonTest, EveryKindRoundTrips)
{
    const std::string tripID = id(trip).toString();
    // The text of a default NodeID stands for no node. An expression without a node writes it, and
    // the reader must accept it instead of reporting an unknown node.
    const std::string emptyID = NodeID().toString();
    struct Case {
        ExpressionRef expression;
        std::string json;
    };
    // Several kinds appear both with values and with defaults, so the written form of an unset
    // bound is pinned as well. A time range leaves out the end that is not set, while numeric
    // ranges write both ends.
    const std::vector<Case> cases = {
        {make<TextExpression>(std::vector<std::string>{"sea", "-sun"}), R"({"kind":"text","words":["sea","-sun"]})"},
        {make<TypeExpression>(TypeExpression::Type::jpeg), R"({"kind":"type","type":6})"},
        {make<ShoeBoxExpression>(), R"({"kind":"shoebox"})"},
        {make<EventExpression>(trip), R"({"kind":"event","event":")" + tripID + R"("})"},
        {make<EventExpression>(), R"({"kind":"event","event":")" + emptyID + R"("})"},
        {with<CollectionExpression>([&](auto& e) { e.collection = album; }),
         R"({"kind":"collection","collection":")" + id(album).toString() + R"(","negated":false})"},
        {with<CollectionExpression>([&](auto& e) {
             // A taxonomy collection goes into the same field as a plain one, and the JSON does
             // not say which type it is; the reader has to find that out from the node.
             e.collection = taxon;
             e.negated = true;
         }),
         R"({"kind":"collection","collection":")" + id(taxon).toString() + R"(","negated":true})"},
        {make<CollectionExpression>(exported),
         R"({"kind":"collection","collection":")" + id(exported).toString() + R"(","negated":false})"},
        {make<FilenameExpression>("IMG"), R"({"kind":"filename","pattern":"IMG"})"},
        {make<CameraExpression>("eos"), R"({"kind":"camera","pattern":"eos"})"},
        {make<LensExpression>("rf"), R"({"kind":"lens","pattern":"rf"})"},
        {make<KeywordExpression>(beach), R"({"kind":"keyword","keyword":")" + id(beach).toString() + R"("})"},
        {make<KeywordExpression>(), R"({"kind":"keyword","keyword":")" + emptyID + R"("})"},
        {with<ApertureExpression>([](auto& e) {
             // The float 2.8f widened to double is about 2.79999995, which does not equal the 2.8
             // parsed from the expected text, so the writer has to go by the short decimal form.
             // An open end is written as the string "inf" or "-inf", since JSON has no number for
             // infinity.
             e.min = {2.8f, true};
             e.max = {5.6f, false};
         }),
         R"({"kind":"aperture","min":{"value":2.8,"inclusive":true},"max":{"value":5.6,"inclusive":false}})"},
        {make<ApertureExpression>(), R"({"kind":"aperture","min":{"value":0,"inclusive":false},"max":{"value":"inf","inclusive":false}})"},
        {with<FocalLengthExpression>([](auto& e) { e.min = {35, true}; }),
         R"({"kind":"focallength","min":{"value":35,"inclusive":true},"max":{"value":"inf","inclusive":false}})"},
        {with<ISOExpression>([](auto& e) {
             // ISO bounds are integers and have no infinity; the default upper end is the largest
             // 32-bit int, 2147483647, written as a plain number.
             e.min = {100, true};
             e.max = {1000000, true};
         }),
         R"({"kind":"iso","min":{"value":100,"inclusive":true},"max":{"value":1000000,"inclusive":true}})"},
        {make<ISOExpression>(), R"({"kind":"iso","min":{"value":0,"inclusive":false},"max":{"value":2147483647,"inclusive":false}})"},
        {with<TimeExpression>([](auto& e) { e.timeMin = {{18, 5, 9}, true}; }),
         R"({"kind":"time","timeMin":{"value":"18:05:09","inclusive":true}})"},
        {with<YearExpression>([](auto& e) { e.year = -44; }), R"({"kind":"year","year":-44})"},
        {with<MissingExpression>([](auto& e) { e.negated = true; }), R"({"kind":"missing","negated":true})"},
        {make<HiddenExpression>(), R"({"kind":"hidden","negated":false})"},
        {with<AnyCollectionExpression>([](auto& e) { e.negated = true; }), R"({"kind":"anycollection","negated":true})"},
        {with<CustomFieldExpression>([](auto& e) { e.value = "Alpha"; }), R"({"kind":"custom","value":"Alpha"})"},
        {with<RatingExpression>([](auto& e) { e.max = {4, true}; }),
         R"({"kind":"rating","min":{"value":"-inf","inclusive":false},"max":{"value":4,"inclusive":true}})"},
        {with<LabelExpression>([](auto& e) { e.value = "Red"; }), R"({"kind":"label","value":"Red"})"},
        {make<AndExpression>(), R"({"kind":"and","terms":[]})"},
        {make<OrExpression>(), R"({"kind":"or","terms":[]})"},
        {make<AndExpression>(std::vector<ExpressionRef>{make<ShoeBoxExpression>(), make<LensExpression>("x")}),
         R"({"kind":"and","terms":[{"kind":"shoebox"},{"kind":"lens","pattern":"x"}]})"},
    };
    for (const Case& c : cases) {
        const Json written = c.expression->toJson();
        // Both sides are parsed values, so the order of keys and the spacing in the table do not
        // matter here.
        EXPECT_EQ(written, Json::parse(c.json)) << c.expression->toString();
        const ExpressionRef read = Expression::fromJson(written, library);
        // Stops the test at a null result, because the checks below dereference it.
        ASSERT_TRUE(read) << c.json;
        EXPECT_TRUE(read->isEqual(*c.expression)) << c.json << " read as " << read->toString();
        // Equal expressions must hash alike, or a hashed set would hold the same search twice.
        EXPECT_EQ(read->toHash(), c.expression->toHash()) << c.json;
        EXPECT_EQ(read->toJson(), written);
    }
}

TEST_F(ExpressionJsonTest, SearchesReadFromEqualTextsAreEqual)
{
    // A bound of "nan" makes every read of the same text an equal search,
    // so built searches can be kept in hashed sets.
    const Json json = Json::parse(R"({"kind": "or", "terms": [{"kind": "and", "terms": [{"kind": "aperture",
        "min": {"value": "nan", "inclusive": true}, "max": {"value": 8, "inclusive": false}}]}]})");
    // Two separate reads give distinct objects, so the comparison below cannot succeed merely
    // because both are the same one.
    const ExpressionRef first = Expression::fromJson(json, library);
    const ExpressionRef second = Expression::fromJson(json, library);
    // NaN is unequal to itself under ==, so a plain comparison of the bounds would make even this
    // check fail.
    EXPECT_TRUE(first->isEqual(*first));
    EXPECT_TRUE(first->isEqual(*second));
    EXPECT_EQ(first->toHash(), second->toHash());
    // The bound is written back as the string "nan". As a number it would be NaN, and the two JSON
    // values would not compare equal.
    EXPECT_EQ(first->toJson(), json);
}

// Pins which fields are lost on the way, so that a change to the JSON form shows up here. A field
// that is not written comes back with its default value, and the expression read is then unequal
// to the one written.
TEST_F(ExpressionJsonTest, FieldsTheJsonFormLeavesOut)
{
    KeywordExpression inverted(beach);
    inverted.invert = true;
    EXPECT_FALSE(Expression::fromJson(inverted.toJson(), library)->isEqual(inverted)) << "invert is lost";
    CustomFieldExpression custom;
    custom.field = "Project";
    custom.value = "Alpha";
    EXPECT_FALSE(Expression::fromJson(custom.toJson(), library)->isEqual(custom)) << "the field name is lost";
}

TEST_F(ExpressionJsonTest, BuiltInSearchesAreWrittenExactly)
{
    // Both bounds are 3 and inclusive, so this matches a rating of exactly 3.
    auto rating = CountedRef<RatingExpression>::create();
    rating->min = {3, true};
    rating->max = {3, true};
    // Built-in searches are an "or" of "and" groups even for a single condition, because the
    // reader refuses other terms directly inside an "or". The text checked below has its keys in
    // alphabetical order, with "max" ahead of "min"; changing that order would alter the text
    // although the JSON stays equal.
    const OrExpression ratingSearch({CountedRef<AndExpression>::create(std::vector<ExpressionRef>{rating})});
    EXPECT_EQ(ratingSearch.toJson(), Json::parse(R"({"kind": "or", "terms": [{"kind": "and", "terms": [{"kind": "rating",
        "min": {"value": 3, "inclusive": true}, "max": {"value": 3, "inclusive": true}}]}]})"));
    // The compact text a saved search's query holds.
    EXPECT_EQ(JsonString(ratingSearch.toJson()).toString(),
              R"({"kind":"or","terms":[{"kind":"and","terms":[{"kind":"rating","max":{"inclusive":true,"value":3},"min":{"inclusive":true,"value":3}}]}]})");

    auto label = CountedRef<LabelExpression>::create();
    label->value = "Red";
    const OrExpression labelSearch({CountedRef<AndExpression>::create(std::vector<ExpressionRef>{label})});
    EXPECT_EQ(labelSearch.toJson(),
              Json::parse(R"({"kind": "or", "terms": [{"kind": "and", "terms": [{"kind": "label", "value": "Red"}]}]})"));
    const ExpressionRef read = Expression::fromJson(labelSearch.toJson(), library);
    EXPECT_TRUE(read->isEqual(labelSearch));
    // toString drops the "or" and "and" around a single term and lowers the case of the label, so
    // it does not show all that the expression holds. The JSON keeps "Red" as given.
    EXPECT_EQ(read->toString(), "label(red)");
}

TEST_F(ExpressionJsonTest, MalformedFormsAreRefused)
{
    // A well-formed ID that belongs to no node, so it passes the parsing of the ID and fails only
    // at the lookup in the library.
    const std::string unknownID = NodeID::generate().toString();
    struct Case {
        std::string json;
        std::string message;
    };
    // Each entry breaks one rule. Some values are valid elsewhere: 6 is a file type but 7 is none,
    // 3000000000 is an integer but exceeds the int limit of 2147483647, and the album's ID exists
    // but names the wrong kind of node for an event.
    const std::vector<Case> cases = {
        {R"([])", "A search expression must be a JSON object."},
        {R"({"terms": []})", "A search expression must have a \"kind\" string."},
        {R"({"kind": "nearby"})", "Unknown search expression kind \"nearby\"."},
        {R"({"kind": "and"})", "Invalid \"and\" search expression: the key \"terms\" is missing."},
        {R"({"kind": "or", "terms": [{"kind": "shoebox"}]})",
         "Invalid \"or\" search expression: its terms must be \"and\" expressions."},
        {R"({"kind": "text", "words": ["a", 1]})", "Invalid \"text\" search expression: \"words\" must hold strings."},
        {R"({"kind": "type", "type": 7})", "Invalid \"type\" search expression: 7 is no file type."},
        {R"({"kind": "year", "year": 3000000000})", "Invalid \"year\" search expression: \"year\" is out of range."},
        {R"({"kind": "iso", "min": {"value": 1.5, "inclusive": true}, "max": {"value": 2, "inclusive": true}})",
         "Invalid \"iso\" search expression: \"min\" must be an integer."},
        {R"({"kind": "aperture", "min": {"value": 1}, "max": {"value": 2, "inclusive": true}})",
         "Invalid \"aperture\" search expression: the key \"inclusive\" is missing."},
        {R"({"kind": "time", "timeMin": {"value": "25:00:00", "inclusive": true}})",
         "Invalid time of day \"25:00:00\", expected HH:MM:SS."},
        {R"({"kind": "event", "event": ")" + unknownID + R"("})",
         "Invalid \"event\" search expression: it refers to the node " + unknownID +
             ", which the library does not hold."},
        {R"({"kind": "event", "event": ")" + id(album).toString() + R"("})",
         "Invalid \"event\" search expression: \"event\" must name a event node."},
        {R"({"kind": "collection", "collection": ")" + id(trip).toString() + R"(", "negated": false})",
         "Invalid \"collection\" search expression: \"collection\" must name a collection."},
        {R"({"kind": "keyword", "keyword": "short"})", "ULID must have a length of 26 characters."},
        {R"({"kind": "hidden", "negated": "yes"})", "Invalid \"hidden\" search expression: \"negated\" must be a boolean."},
    };
    for (const Case& c : cases) {
        try {
            // Problems must surface as std::runtime_error. The JSON library's own exceptions
            // derive from std::exception instead, so one that leaked out of the reader would miss
            // the catch below and end the test before the remaining cases.
            Expression::fromJson(Json::parse(c.json), library);
            // Reached only if nothing was thrown. It records a failure without leaving the loop,
            // so the other cases still run.
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.json;
        }
    }
}

TEST_F(ExpressionJsonTest, DeepNestingIsRefused)
{
    // Starts from a valid expression and wraps it in 100 "and" layers, 101 levels in all.
    // Json::array makes each list of terms explicit, because a bare braced list can be read by the
    // library in more than one way.
    Json json = {{"kind", "shoebox"}};
    for (int i = 0; i < 100; ++i)
        json = Json{{"kind", "and"}, {"terms", Json::array({json})}};
    // The reader has to stop with an exception instead of recursing as deep as the input asks. The
    // exact limit is not pinned; the test only shows that this depth is beyond it.
    EXPECT_THROW(Expression::fromJson(json, library), std::runtime_error);
}

} // namespace
} // namespace quillo
