// The reader of the build step that compiles the PO catalogs.
#include <string>

#include <gtest/gtest.h>

#include "base/translation/tools/PoParser.h"

namespace quillo::po {
namespace {

// A valid header with three plural forms, put in front of the test catalogs. In a raw string "\n"
// remains a backslash and an n, as in a real PO file, and the parser has to decode it.
constexpr const char* header = R"(# comment
msgid ""
msgstr ""
"Language: ru_RU\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<12 || n%100>14) ? 1 : 2);\n"
)";

TEST(PoParserTest, ReadsEntriesHeaderAndPluralDefinition)
{
    // The entries test joined string pieces, escapes, a plural and an entry that starts without a
    // blank line before it.
    const std::string text = std::string(header) + R"(
#, fuzzy
msgctxt "bramo.library.sync"
msgid "Failed to move file to "
"%s"
msgstr "Не удалось "
"переместить файл в %s"

msgid "say \"hi\"\nnow \\ \x"
msgstr ""

msgctxt "c"
msgid "%s file"
msgid_plural "%s files"
msgstr[0] "%s файл"
msgstr[1] "%s файла"
msgstr[2] ""
msgctxt "next"
msgid "without blank line"
msgstr "ok"
)";
    const PoCatalog catalog = parsePoCatalog(text);
    EXPECT_EQ(catalog.language, "ru_RU");
    EXPECT_EQ(catalog.pluralCount, "3");
    EXPECT_EQ(catalog.pluralExpression,
              "(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<12 || n%100>14) ? 1 : 2)");
    // Four entries plus the header, which is kept as the first one. The check is fatal because the
    // lines below index the vector.
    ASSERT_EQ(catalog.entries.size(), 5u);

    const PoEntry& head = catalog.entries[0];
    EXPECT_EQ(head.id, "");
    EXPECT_EQ(head.context, "");
    EXPECT_TRUE(head.str.starts_with("Language: ru_RU\nContent-Type"));

    const PoEntry& sync = catalog.entries[1];
    EXPECT_EQ(sync.context, "bramo.library.sync");
    EXPECT_EQ(sync.id, "Failed to move file to %s");
    EXPECT_EQ(sync.str, "Не удалось переместить файл в %s");
    EXPECT_TRUE(isTranslated(sync));

    const PoEntry& escaped = catalog.entries[2];
    EXPECT_EQ(escaped.context, "");
    // The unknown escape \x loses its backslash and leaves an x.
    EXPECT_EQ(escaped.id, "say \"hi\"\nnow \\ x");
    EXPECT_FALSE(isTranslated(escaped));

    const PoEntry& plural = catalog.entries[3];
    EXPECT_TRUE(plural.isPlural);
    EXPECT_EQ(plural.idPlural, "%s files");
    EXPECT_EQ(plural.plurals, (std::vector<std::string>{"%s файл", "%s файла", ""}));
    // The third plural form is empty, yet the entry counts as translated.
    EXPECT_TRUE(isTranslated(plural));

    EXPECT_EQ(catalog.entries[4].context, "next");
    EXPECT_EQ(catalog.entries[4].str, "ok");
}

TEST(PoParserTest, RefusesMalformedCatalogs)
{
    const std::string base = header;
    // Rows that start with `base` have a valid header, so their error comes from the entry after
    // it. The first gives two plural forms where the header promises three; the second starts at
    // form 1 instead of 0. The last four replace the header: one has none, two lack a required
    // field, and one has a plural rule containing a function call, which is refused as malformed.
    const std::pair<std::string, const char*> cases[] = {
        {base + "\nmsgid \"a\"\nmsgid_plural \"b\"\nmsgstr[0] \"x\"\nmsgstr[1] \"y\"\n", "Plural message count mismatch"},
        {base + "\nmsgid \"a\"\nmsgid_plural \"b\"\nmsgstr[1] \"x\"\n", "plural forms out of order"},
        {base + "\nmsgid \"a\"\nmsgstr[0] \"x\"\n", "msgstr[n] in a singular entry"},
        {base + "\nmsgid \"a\"\n", "entry without translation"},
        {base + "\nmsgstr \"a\"\n", "misplaced msgstr"},
        {base + "\nmsgid \"a\"\nmsgctxt \"c\"\nmsgstr \"x\"\n", "msgctxt after msgid"},
        {base + "\nmsgid \"a\nmsgstr \"x\"\n", "unterminated string"},
        {base + "\nmsgid \"a\" b\nmsgstr \"x\"\n", "unexpected text after a quoted string"},
        {base + "\nmsgid a\nmsgstr \"x\"\n", "expected a quoted string"},
        {base + "\nmsgidx \"a\"\nmsgstr \"x\"\n", "unknown keyword 'msgidx'"},
        {base + "\n\"orphan\"\n", "string continuation without a keyword"},
        {"msgid \"a\"\nmsgstr \"b\"\n", "catalog without a header entry"},
        {"msgid \"\"\nmsgstr \"Language: de_DE\\n\"\n", "catalog header without Plural-Forms"},
        {"msgid \"\"\nmsgstr \"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n", "catalog header without Language"},
        {"msgid \"\"\nmsgstr \"Language: de\\nPlural-Forms: nplurals=2; plural=system(\\\"x\\\");\\n\"\n",
         "malformed plural rule"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parsePoCatalog(text);
            ADD_FAILURE() << "no error for:\n" << text;
        } catch (const PoError& e) {
            // Looks for the message as a part of the error text, since what() also carries a line
            // prefix, as the ErrorsNameTheLine test shows.
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what() << "\nwanted: " << message;
        }
    }
}

TEST(PoParserTest, ErrorsNameTheLine)
{
    try {
        // parsePoEntries is used because this text has no header, which parsePoCatalog would
        // refuse. Lines count from one and include blank ones: the empty line is 3, the second
        // msgid is 4 and the unknown keyword is 5.
        parsePoEntries("msgid \"a\"\nmsgstr \"b\"\n\nmsgid \"c\"\nbogus \"d\"\n");
        FAIL();
    } catch (const PoError& e) {
        EXPECT_EQ(std::string(e.what()), "line 5: unknown keyword 'bogus'");
    }
}

} // namespace
} // namespace quillo::po
