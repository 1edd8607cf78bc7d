/*
 * Runs the attribute search expressions against small libraries and checks what they match, along
 * with their captions, log text, categories, equality and JSON. A test that matches first creates
 * its nodes and links them into root, then calls finish(), and only then evaluates expressions.
 * Camera, lens and custom-field tests go another way: they take the item of a plain file and set
 * its extended fields by hand. Captions are meant for display and can carry highlighting and
 * escapes, whereas toString() gives a plain form, so the two are compared separately.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SearchFixture.h"
#include "support/LogCapture.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;
using Kind = ExtendedMetadataField::Kind;

class AttributeExpressionTest : public test::SearchFixture {
protected:
    // The expected captions are English, so the locale is set before each test body runs.
    void SetUp() override { setLanguageLocale("en_US"); }

    // Whether the expression matches an item of the file with the given extended fields.
    template <class E>
    bool matchesWith(const E& expression, Expression::Item item) const
    {
        // This calls match directly, so the item's fields are just those the test has set. The
        // expressions used with it have to cope with a null second argument.
        return expression.match(item, nullptr);
    }
};

TEST_F(AttributeExpressionTest, FileTypes)
{
    using Type = TypeExpression::Type;
    // The list holds every type the file should match. A type missing from it is expected not to
    // match, so each case checks all seven answers.
    struct Case {
        const char* path;
        std::vector<Type> types;
    };
    // Extensions are compared without regard to case. A JPEG or raw file also counts as an image,
    // an unknown extension falls back to data, and an .xmp file has no type at all.
    const std::vector<Case> cases = {
        {"/a/IMG_1.JPG", {Type::image, Type::jpeg}},
        {"/a/IMG_1.cr2", {Type::image, Type::raw}},
        {"/a/IMG%201.JPG", {Type::image, Type::jpeg}},
        {"/a/IMG_1.png", {Type::image}},
        {"/a/clip.mp4", {Type::video}},
        {"/a/song.mp3", {Type::audio}},
        {"/a/notes.pdf", {Type::document}},
        {"/a/blob.qqq", {Type::data}},
        {"/a/IMG_1.xmp", {}},
    };
    // Files are added in the order of the cases, so the same index pairs a file with its
    // expectation below.
    std::vector<Node<FileNodeData>> files;
    for (const Case& c : cases)
        files.push_back(file(c.path));
    finish();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The bound is the number of types covered here, and the value also indexes typeNames. A
        // type added after the seventh stays untested until the bound is raised.
        for (int t = 0; t < 7; ++t) {
            const auto type = static_cast<Type>(t);
            const bool expected = std::find(cases[i].types.begin(), cases[i].types.end(), type) != cases[i].types.end();
            EXPECT_EQ(matches(TypeExpression(type), files[i]), expected)
                << cases[i].path << " " << TypeExpression::typeNames[t];
        }
    }
    const TypeExpression raw(Type::raw);
    EXPECT_EQ(raw.toString(), "type(raw)");
    EXPECT_EQ(raw.getCaptionString(nullptr, captions), "raw");
    EXPECT_EQ(raw.getCategoryString(), "TYPE");
    EXPECT_TRUE(raw.isEqual(TypeExpression(Type::raw)));
    EXPECT_FALSE(raw.isEqual(TypeExpression(Type::jpeg)));
}

TEST_F(AttributeExpressionTest, ShoeBoxAndEvent)
{
    const auto loose = file("/loose.jpg");
    const auto inEvent = file("/e/a.jpg");
    // This file is put into neither a folder nor an event, so it tells "is in a folder" apart from
    // "is in no event".
    const auto unowned = file("/u.jpg");
    const auto trip = event("Trip", {inEvent}, 2019, 2020);
    const auto other = event("Other", {});
    // Without this the loose file would have no owner, and the first expectation below would fail.
    folder({loose});
    finish();

    EXPECT_TRUE(matches(ShoeBoxExpression(), loose));
    EXPECT_FALSE(matches(ShoeBoxExpression(), inEvent));
    // Having no event is not enough: the file has to belong to a shoebox folder.
    EXPECT_FALSE(matches(ShoeBoxExpression(), unowned));
    EXPECT_TRUE(matches(EventExpression(trip), inEvent));
    EXPECT_FALSE(matches(EventExpression(other), inEvent));
    EXPECT_FALSE(matches(EventExpression(trip), loose));
    for (const auto node : {loose, inEvent, unowned})
        EXPECT_FALSE(matches(EventExpression(), node)) << "a null event matches nothing";

    EXPECT_EQ(ShoeBoxExpression().getCaptionString(nullptr, captions), "Individual Photos");
    EXPECT_EQ(ShoeBoxExpression().toString(), "shoebox()");
    EXPECT_TRUE(ShoeBoxExpression().isEqual(ShoeBoxExpression()));

    const EventExpression span(trip);
    const EventExpression single(other);
    // The key is an expression's category and the value is the part of its caption to highlight.
    // "ri" occurs in "Trip", giving "T{ri}p", but not in "Other", which stays unmarked.
    const CaptionInfixes infixes{{"event", "ri"}};
    // The caption joins the years with an en dash, while toString() below uses a plain hyphen.
    EXPECT_EQ(span.getCaptionString(nullptr, captions), "Trip (2019–2020)");
    EXPECT_EQ(span.getCaptionString(&infixes, captions), "T{ri}p (2019–2020)");
    // Start and end lie in the same year here, so the caption shows it once instead of as a range.
    EXPECT_EQ(single.getCaptionString(&infixes, captions), "Other (2020)");
    // Without an event there is no name to show or highlight, so the caption is an ellipsis
    // whatever the infixes say.
    EXPECT_EQ(EventExpression().getCaptionString(&infixes, captions), "…");
    EXPECT_EQ(span.toString(), "event(Trip (2019-2020))");
    EXPECT_EQ(single.toString(), "event(Other (2020))");
    EXPECT_EQ(EventExpression().toString(), "event(null)");
    EXPECT_TRUE(span.isEqual(EventExpression(trip)));
    EXPECT_FALSE(span.isEqual(single));
}

TEST_F(AttributeExpressionTest, EventYearsAreTakenAtTheEventsOffset)
{
    EventNodeData data;
    data.caption = Text("New Year");
    // 31 Dec 2019, 23:30 UTC is already 2020 at UTC+1.
    data.startTime = LocalDateTime(test::ticksOf(2019, 12, 31, 23, 30), 3600 * LocalDateTime::ticksPerSecond);
    // Equal times keep the caption to a single year.
    data.endTime = data.startTime;
    const auto node = library.create(std::move(data));
    // One hour after 23:30 is 00:30 on 1 January. Taking the year from the UTC time would print
    // 2019.
    EXPECT_EQ(EventExpression(node).getCaptionString(nullptr, captions), "New Year (2020)");
}

TEST_F(AttributeExpressionTest, Collections)
{
    const auto inside = file("/a.jpg");
    const auto inChildOnly = file("/b.jpg");
    const auto outside = file("/c.jpg");
    // The second file is only in a child collection, which shows whether a match descends into
    // children.
    NodeSet<CollectionNodeData> children;
    children.add(collection<CollectionNodeData>("Child", {inChildOnly}));
    // The braces in the name are there to test escaping, as captions use braces for highlighting.
    const auto album = collection<CollectionNodeData>("Album {1}", {inside}, children);
    const auto taxon = collection<TaxonomyCollectionNodeData>("Birds", {inside});
    const auto exported = collection<ExportCollectionNodeData>("Export", {outside});
    finish();

    CollectionExpression inAlbum(album);
    CollectionExpression notInAlbum(album);
    notInAlbum.negated = true;
    for (const auto node : {inside, inChildOnly, outside}) {
        // Exactly one of the pair must match, so negation is a true complement for every file.
        EXPECT_NE(matches(inAlbum, node), matches(notInAlbum, node)) << node.toString();
        // Only direct members count: the file held by the child collection is expected not to
        // match.
        EXPECT_EQ(matches(inAlbum, node), node == inside) << node.toString();
    }
    EXPECT_TRUE(matches(CollectionExpression(taxon), inside));
    EXPECT_TRUE(matches(CollectionExpression(exported), outside));
    EXPECT_FALSE(matches(CollectionExpression(), inside)) << "a null collection holds nothing";

    // The category follows the type of the collection node, not the expression's class, which is
    // the same in all three cases.
    EXPECT_EQ(inAlbum.getCategoryID(), "collection");
    EXPECT_EQ(CollectionExpression(taxon).getCategoryID(), "taxonomyCollection");
    EXPECT_EQ(CollectionExpression(exported).getCategoryID(), "exportCollection");
    EXPECT_EQ(CollectionExpression(exported).getCategoryString(), "EXPORT");

    const CaptionInfixes infixes{{"collection", "bum"}};
    // Highlight braces are left bare and braces from the name are escaped, so a reader of the
    // caption can tell them apart.
    EXPECT_EQ(inAlbum.getCaptionString(&infixes, captions), "Al{bum} \\{1\\}");
    EXPECT_EQ(notInAlbum.getCaptionString(nullptr, captions), "🛇 Album \\{1\\}");
    // The plain caption removes the escapes but keeps the sign for negation.
    EXPECT_EQ(notInAlbum.getPlainCaptionString(captions), "🛇 Album {1}");
    EXPECT_EQ(CollectionExpression().getCaptionString(nullptr, captions), "…");
    // The text form does not escape braces, and it marks negation with an exclamation mark.
    EXPECT_EQ(inAlbum.toString(), "collection(Album {1})");
    EXPECT_EQ(notInAlbum.toString(), "collection(!Album {1})");
    EXPECT_EQ(CollectionExpression().toString(), "collection(null)");
    // Equality takes in both the negation and the collection, so changing either one makes two
    // expressions differ.
    EXPECT_FALSE(inAlbum.isEqual(notInAlbum));
    EXPECT_TRUE(inAlbum.isEqual(CollectionExpression(album)));
    EXPECT_FALSE(inAlbum.isEqual(CollectionExpression(taxon)));
}

TEST_F(AttributeExpressionTest, Keywords)
{
    const auto taggedTop = file("/a.jpg");
    const auto taggedChild = file("/b.jpg");
    const auto suggested = file("/c.jpg");
    const auto untagged = file("/d.jpg");
    NodeSet<KeywordNodeData> children;
    // The child is created first because its parent takes the finished set of children.
    const auto child = keyword("Sand", {taggedChild});
    children.add(child);
    const auto beach = keyword("Beach", {taggedTop}, children, {suggested});
    // Being listed in root makes this a top-level keyword, which the expression without a keyword
    // relies on below.
    root.keywords.add(beach);
    finish();

    KeywordExpression inverted(beach);
    inverted.invert = true;
    EXPECT_TRUE(matches(KeywordExpression(beach), taggedTop));
    EXPECT_FALSE(matches(KeywordExpression(beach), taggedChild)) << "children are not consulted";
    EXPECT_FALSE(matches(KeywordExpression(beach), suggested)) << "suggestions are not consulted";
    EXPECT_FALSE(matches(inverted, taggedTop));
    EXPECT_TRUE(matches(inverted, untagged));

    // Without a keyword the expression looks for files that have no top-level keyword. The file
    // tagged only with the child "Sand" therefore matches as well.
    KeywordExpression none;
    EXPECT_FALSE(matches(none, taggedTop));
    EXPECT_TRUE(matches(none, taggedChild)) << "only top-level keywords count";
    EXPECT_TRUE(matches(none, untagged));
    none.invert = true;
    EXPECT_TRUE(matches(none, untagged)) << "invert plays no part without keyword";

    const CaptionInfixes ea{{"keyword", "ea"}};
    const CaptionInfixes be{{"keyword", "be"}};
    EXPECT_EQ(inverted.getCaptionString(&ea, captions), "🛇 B{ea}ch");
    // Highlighting respects case: "be" is not found in "Beach", so the caption stays unmarked.
    EXPECT_EQ(inverted.getCaptionString(&be, captions), "🛇 Beach");
    EXPECT_EQ(KeywordExpression(beach).getCaptionString(nullptr, captions), "Beach");
    EXPECT_EQ(KeywordExpression().getCaptionString(nullptr, captions), "🛇");
    EXPECT_EQ(inverted.toString(), "keyword(!Beach)");
    EXPECT_EQ(KeywordExpression().toString(), "keyword(---)");
    EXPECT_FALSE(inverted.isEqual(KeywordExpression(beach)));
    // Equality tells the two apart but their JSON does not, so comparing written forms cannot
    // replace isEqual.
    EXPECT_EQ(inverted.toJson(), KeywordExpression(beach).toJson()) << "invert is not written";
}

TEST_F(AttributeExpressionTest, StatusExpressions)
{
    const auto hiddenFile = file("/h.jpg");
    const auto missingFile = file("/m.jpg");
    const auto collected = file("/c.jpg");
    const auto inGroup = file("/g.jpg");
    const auto plain = file("/p.jpg");
    // The flag is set on the record already stored in the library, and before finish() like the
    // other changes.
    library.getData<FileNodeData>(missingFile.runtimeID()).localFlags.set(LocalFileFlag::missing, true);
    root.hiddenItems = collection<CollectionNodeData>("Hidden", {hiddenFile});
    root.groupItems.add(collection<CollectionNodeData>("Album", {collected}));
    // The group puts a collection one level below root, to show that membership is also found
    // inside groups.
    GroupNodeData group;
    group.items.add(collection<TaxonomyCollectionNodeData>("Deep", {inGroup}));
    SearchResultNodeData search;
    // A search result in the same group makes its items a mix of node types.
    group.items.add(library.create(std::move(search)));
    // The group is moved into the library, so its items have to be added before this line.
    root.groupItems.add(library.create(std::move(group)));
    finish();

    MissingExpression notMissing;
    notMissing.negated = true;
    HiddenExpression notHidden;
    notHidden.negated = true;
    AnyCollectionExpression inNone;
    inNone.negated = true;
    // Apart from the plain one, each file has just one of the tested states, so an expression that
    // answers for the wrong state fails on another file.
    for (const auto node : {hiddenFile, missingFile, collected, inGroup, plain}) {
        EXPECT_EQ(matches(MissingExpression(), node), node == missingFile) << node.toString();
        EXPECT_EQ(matches(notMissing, node), node != missingFile) << node.toString();
        EXPECT_EQ(matches(HiddenExpression(), node), node == hiddenFile) << node.toString();
        EXPECT_EQ(matches(notHidden, node), node != hiddenFile) << node.toString();
        // The hidden-items collection is no group item.
        EXPECT_EQ(matches(AnyCollectionExpression(), node), node == collected || node == inGroup) << node.toString();
        EXPECT_EQ(matches(inNone, node), !(node == collected || node == inGroup)) << node.toString();
    }

    struct Case {
        // A reference is held because the expressions are of different classes. They have to be
        // named objects that outlive the loop.
        const Expression& expression;
        std::string caption;
        std::string text;
    };
    const MissingExpression missing;
    const HiddenExpression hidden;
    const AnyCollectionExpression anyCollection;
    // Negation is not written alike everywhere: the missing expression says "not missing" in both
    // forms, while the text of the other two starts with an exclamation mark.
    for (const Case& c : std::vector<Case>{{missing, "missing", "missing"},
                                           {notMissing, "not missing", "not missing"},
                                           {hidden, "hidden", "hidden"},
                                           {notHidden, "not hidden", "!hidden"},
                                           {anyCollection, "in any collection", "any_collection"},
                                           {inNone, "in no collection", "!any_collection"}}) {
        EXPECT_EQ(c.expression.getCaptionString(nullptr, captions), c.caption);
        EXPECT_EQ(c.expression.toString(), c.text);
        EXPECT_EQ(c.expression.getCategoryID(), "status");
    }
    EXPECT_FALSE(hidden.isEqual(notHidden));
    EXPECT_FALSE(hidden.isEqual(missing)) << "same fields, other class";
    // The class is part of the hash too, since neither expression has a field value that sets it
    // apart.
    EXPECT_NE(hidden.toHash(), missing.toHash());
}

TEST_F(AttributeExpressionTest, FileNamePatterns)
{
    const auto jpeg = file("/2020/IMG_1.JPG");
    // %C3%A9 is the UTF-8 encoding of é in percent form, so this name can only match "é" after
    // decoding.
    const auto cafe = file("/2020/Caf%C3%A9.jpg");
    // "zz" is not a pair of hexadecimal digits, so this name cannot be decoded.
    const auto broken = file("/2020/bad%zz.jpg");
    finish();
    struct Case {
        std::string pattern;
        Node<FileNodeData> node;
        bool expected;
    };
    // Patterns are found anywhere in the name, ignoring case even for accented letters, and an
    // empty pattern matches.
    for (const Case& c : std::vector<Case>{{"jpg", jpeg, true},
                                           {"img_1", jpeg, true},
                                           {"2020", jpeg, false}, // the name only
                                           {"", jpeg, true},
                                           {"é", cafe, true},
                                           {"CAFÉ", cafe, true},
                                           {"%C3", cafe, false}}) // decoded
        EXPECT_EQ(matches(FilenameExpression(c.pattern), c.node), c.expected) << c.pattern;

    // The capture has to exist before the match that writes the message.
    test::LogCapture log;
    // The pattern occurs in the undecoded name, yet the result is false: a name that fails to
    // decode is logged and counts as no match.
    EXPECT_FALSE(matches(FilenameExpression("bad"), broken));
    EXPECT_TRUE(log.contains("Failed to match file name pattern"));

    const FilenameExpression expression("{x}");
    // Unlike collection names, the pattern's braces are not escaped in the caption.
    EXPECT_EQ(expression.getCaptionString(nullptr, captions), "{x}") << "shown as it is";
    EXPECT_EQ(expression.toString(), "filename({x})");
    EXPECT_EQ(expression.getCategoryString(), "FILE NAME");
}

TEST_F(AttributeExpressionTest, CameraAndLensPatterns)
{
    const auto photo = file("/a.jpg");
    finish();
    // The values are set on an item of an ordinary file, so no real metadata has to be read.
    auto withCamera = [&](std::string make, std::string model, std::string lens) {
        Expression::Item result = item(photo);
        result.set<Kind::make>(std::move(make));
        result.set<Kind::model>(std::move(model));
        result.set<Kind::lensModel>(std::move(lens));
        return result;
    };
    // The cases below keep references to these two items, so both need names and must outlive the
    // loop.
    const auto canon = withCamera("Canon", "EOS R5", "RF24-105mm F4 L IS USM");
    const auto makeOnly = withCamera("Nikon", "", "");
    struct Case {
        std::string pattern;
        const Expression::Item& item;
        bool camera;
        bool lens;
    };
    // "on eos" spans the end of the make and the start of the model, so it matches only if both
    // are joined with one blank: "Canon EOS R5".
    for (const Case& c : std::vector<Case>{{"on eos", canon, true, false},
                                           {"canon", canon, true, false},
                                           {"eos r5", canon, true, false},
                                           {"canon eos r5", canon, true, false},
                                           {"rf24", canon, false, true},
                                           {"f4 l", canon, false, true},
                                           {"", canon, true, true},
                                           {"nikon ", makeOnly, true, false}, // the blank is there
                                           {"sony", canon, false, false}}) {
        EXPECT_EQ(matchesWith(CameraExpression(c.pattern), c.item), c.camera) << c.pattern;
        EXPECT_EQ(matchesWith(LensExpression(c.pattern), c.item), c.lens) << c.pattern;
    }

    test::LogCapture log;
    // The byte FF never occurs in UTF-8, and C3 below is a lead byte without its continuation.
    // Either one makes the match fail with a log entry instead of an exception.
    EXPECT_FALSE(matchesWith(CameraExpression("x"), withCamera("Bad\xFF", "", "")));
    EXPECT_TRUE(log.contains("Failed to match camera pattern"));
    EXPECT_FALSE(matchesWith(LensExpression("x"), withCamera("", "", "\xC3")));
    EXPECT_TRUE(log.contains("Failed to match lens pattern"));

    // The camera expression needs both make and model because it searches the two joined together.
    EXPECT_THAT(CameraExpression("x").getRequiredFields(), ElementsAre(Kind::make, Kind::model));
    EXPECT_THAT(LensExpression("x").getRequiredFields(), ElementsAre(Kind::lensModel));
    EXPECT_EQ(CameraExpression("eos").toString(), "camera(eos)");
    EXPECT_EQ(LensExpression("rf").toString(), "lens(rf)");
    // The patterns are equal, so only the class can make the difference.
    EXPECT_FALSE(CameraExpression("a").isEqual(LensExpression("a")));
    EXPECT_TRUE(CameraExpression("a").isEqual(CameraExpression("a")));
}

TEST_F(AttributeExpressionTest, CustomFields)
{
    const auto photo = file("/a.jpg");
    finish();
    // All custom fields travel in one string of name=value entries separated by null characters.
    auto withFields = [&](std::string fields) {
        Expression::Item result = item(photo);
        result.set<Kind::userFields>(std::move(fields));
        return result;
    };
    CustomFieldExpression project;
    // The blanks around the name must not count: the expression still has to find "project" in the
    // cases below.
    project.field = " Project ";
    project.value = "Alpha";
    using namespace std::string_literals;
    struct Case {
        std::string fields;
        bool expected;
    };
    // Names and values are compared whole, without case or outer blanks, and an entry without an
    // equals sign is skipped. The s suffix is needed where a null character separates entries, as
    // a plain literal would end there.
    for (const Case& c : std::vector<Case>{{"  project = ALPHA  ", true},
                                           {"client=x\0Project=alpha"s, true},
                                           {"project=beta\0project=alpha"s, false}, // the first entry decides
                                           {"noequals\0project=alpha"s, true},
                                           {"projects=alpha", false},
                                           {"project=alphas", false},
                                           {"", false},
                                           {"PROJECT=\u00C0lpha", false}}) // À is not A
        EXPECT_EQ(matchesWith(project, withFields(c.fields)), c.expected) << c.fields;

    CustomFieldExpression street;
    street.field = "Straße";
    street.value = "x";
    // Full folding turns ß into ss, so both names become "strasse". Folding one character to one
    // character would not find the field.
    EXPECT_TRUE(matchesWith(street, withFields("STRASSE=X"))) << "full case folding";

    CustomFieldExpression braces;
    braces.field = "a{b";
    braces.value = "c}";
    // Braces in the name and in the value are escaped in the caption, while the text form keeps
    // them as they are.
    EXPECT_EQ(braces.getCaptionString(nullptr, captions), "a\\{b=c\\}");
    EXPECT_EQ(braces.toString(), "custom-field(a{b=c})");
    EXPECT_EQ(braces.getCategoryID(), "custom-field");
    // The JSON holds the value but not the field name, although equality below does depend on the
    // name.
    EXPECT_EQ(braces.toJson(), nlohmann::json::parse(R"({"kind": "custom", "value": "c}"})"));
    EXPECT_THAT(braces.getRequiredFields(), ElementsAre(Kind::userFields));
    CustomFieldExpression otherField = braces;
    otherField.field = "z";
    EXPECT_FALSE(braces.isEqual(otherField));
}

} // namespace
} // namespace quillo
