/*
 * Checks how settings are read from a JSON file that may hold whole-line comments, and what is
 * logged when the file is missing, malformed, too large or not a file at all. Constructing
 * Settings already reads the file, so the tests write a file, construct, and then compare the
 * values, the result of load() and the captured log lines. Bad input shows up as a log line and as
 * the defaults the caller passed in, not as an exception. The captured log keeps growing, so tests
 * that construct several Settings clear it before each one.
 */
#include "core/settings/Settings.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/settings/SettingsFile.h"

#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::settings_test {

// Lines above info level.
inline std::size_t errorLinesOf(const test::LogCapture& log)
{
    std::size_t count = 0;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // "[info]" further on in a line does not exempt it.
    for (const auto& line : log.lines())
        if (line.rfind("[info]", 0) != 0)
            ++count;
    return count;
}

// Whether reading a file moves its access time on this file system (not
// with noatime): then a file whose time stays was not read.
bool readsMoveAccessTimes(const std::filesystem::path& probe)
{
    // The temporary stream is closed at the end of the statement, so the content is written before
    // the times are set.
    std::ofstream(probe) << "probe";
    // The first entry is the access time, the second the modification time. Both are set to the
    // same old moment, because a file system mounted with relatime moves the access time only if
    // it is not newer than the modification time or is over a day old.
    const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, probe.c_str(), past, 0);
    char byte;
    std::ifstream(probe).read(&byte, 1);
    struct stat info {};
    // A failed stat gives false, so the caller skips its check instead of relying on an unknown
    // time.
    return ::stat(probe.c_str(), &info) == 0 && info.st_atim.tv_sec != past[0].tv_sec;
}

} // namespace quillo::settings_test

namespace quillo {
namespace {

using settings_test::errorLinesOf;
using settings_test::readsMoveAccessTimes;

class SettingsTest : public ::testing::Test {
protected:
    // The file name is the same on each call, so within one test a later write replaces the
    // content of the earlier one.
    std::string write(const std::string& content) { return dir.write("quillo-web.settings", content).string(); }

    test::TempDir dir;
    // Captures from before the test body starts, so it also holds what the Settings constructor
    // logs.
    test::LogCapture log;
};

TEST_F(SettingsTest, GivesStringsOfComponentKeys)
{
    Settings settings(write(R"({
        "global": { "librariesPath": "/srv/libraries", "jitCachePath": "/var/cache/jit" },
        "web": { "librariesPath": "/elsewhere" }
    })"));

    EXPECT_EQ(settings.getString("global", "librariesPath", "d"), "/srv/libraries");
    EXPECT_EQ(settings.getString("global", "jitCachePath", "d"), "/var/cache/jit");
    EXPECT_EQ(settings.getString("web", "librariesPath", "d"), "/elsewhere");
    // A key missing from a known section and a section missing altogether both give the caller's
    // default, and neither adds to the log, as the count of one line below shows.
    EXPECT_EQ(settings.getString("global", "globalCachePath", "d"), "d");
    EXPECT_EQ(settings.getString("other", "librariesPath", "d"), "d");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[info] [quillo.core.settings] Settings read from '" + settings.filename() + "'");
    EXPECT_TRUE(settings.load());
}

TEST_F(SettingsTest, GivesListsOfStrings)
{
    Settings settings(write(R"({
        "global": { "allowedHosts": ["photos.example", 7, "nas.local"], "librariesPath": "/srv", "single": "a" }
    })"));
    // The number 7 is left out with a warning, while the strings around it are kept in their
    // order.
    EXPECT_EQ(settings.getStringList("global", "allowedHosts"), (std::vector<std::string>{"photos.example", "nas.local"}));
    EXPECT_TRUE(log.contains("is not a string"));
    // A lone string is not turned into a list of one.
    EXPECT_TRUE(settings.getStringList("global", "single").empty());
    EXPECT_TRUE(settings.getStringList("global", "missing").empty());
    EXPECT_TRUE(settings.getStringList("other", "allowedHosts").empty());
}

TEST_F(SettingsTest, WarnsOnceAboutEachKeyItDoesNotKnow)
{
    Settings settings(write(R"({
        "global": { "librariesPath": "/srv/libraries", "libraryPath": "/typo", "allowedHosts": ["nas"] },
        "web": { "librariesPath": "/elsewhere" }
    })"));
    // Removes the line about the file being read, so that the count of two below covers the
    // warnings alone.
    log.clear();

    // Known keys are pairs of section and key: "librariesPath" is known in "global" and is still
    // reported in "web".
    settings.warnAboutUnknownKeys({{"global", "librariesPath"}, {"global", "allowedHosts"}});

    const std::string prefix = "[warn] [quillo.core.settings] Settings file '" + settings.filename() + "': the key ";
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], prefix + "'libraryPath' of section 'global' is not a setting of this server and is ignored");
    EXPECT_EQ(log.lines()[1], prefix + "'librariesPath' of section 'web' is not a setting of this server and is ignored");
    // A misspelt key has no effect.
    EXPECT_EQ(settings.getString("global", "librariesPath", "d"), "/srv/libraries");
}

TEST_F(SettingsTest, NamesTheFirstUnknownKeysAndCountsTheRest)
{
    struct Case {
        int unknown;
        const char* countLine; // after the named keys; empty for none
    };
    // The cases sit at the edge of the naming limit: none left over, one left over (singular
    // wording) and many (plural wording). The last text has its number written out, 20000 - 19990
    // = 10, so it holds only while unknownKeysNamed is 10.
    const Case cases[] = {
        {Settings::unknownKeysNamed, ""},
        {Settings::unknownKeysNamed + 1, "1 more key is not a setting of this server and is ignored"},
        // A data file pasted in place of the settings.
        {20'000, "19990 more keys are not settings of this server and are ignored"},
    };
    for (const auto& c : cases) {
        std::string keys = "\"librariesPath\": \"/srv\"";
        // Padding to five digits makes the order by name equal the order in the file, k00002
        // before k00010, so the names expected below do not depend on which of the two is used.
        for (int i = 0; i < c.unknown; ++i)
            keys += fmt::format(", \"k{:05}\": {}", i, i);
        Settings settings(write("{\"global\": {" + keys + "}}"));
        log.clear();

        settings.warnAboutUnknownKeys({{"global", "librariesPath"}});

        const std::string prefix = "[warn] [quillo.core.settings] Settings file '" + settings.filename() + "': ";
        const std::vector<std::string> lines = log.lines();
        // The first character of countLine is the terminating zero when no summary is expected,
        // which adds no line. This must be an ASSERT, since the loop below indexes the lines.
        ASSERT_EQ(lines.size(), Settings::unknownKeysNamed + (*c.countLine ? 1 : 0)) << c.unknown;
        for (std::size_t i = 0; i < Settings::unknownKeysNamed; ++i) {
            EXPECT_EQ(lines[i], prefix + fmt::format("the key 'k{:05}' of section 'global' is not a setting of this "
                                                     "server and is ignored",
                                                     i));
        }
        if (*c.countLine) {
            EXPECT_EQ(lines.back(), prefix + c.countLine);
        }
    }
}

TEST_F(SettingsTest, DropsOnlyWholeCommentLines)
{
    struct Case {
        const char* name;
        std::string content;
        std::string expected; // of (global, path)
    };
    // A line is dropped when its first characters after any blanks are two slashes. Slashes later
    // in a line stay: inside a string they are part of the value, and after a value they make the
    // file invalid, which is why that case expects the default. The value line of slashes begins
    // with a quote, so it is kept as well.
    const Case cases[] = {
        {"comment lines anywhere",
         "// leading comment\n{\n// inside\n  \"global\": {\n\t// indented { not json\n  \"path\": \"/a\"\n  }\n}\n// end",
         "/a"},
        {"CRLF line ends", "// comment\r\n{\"global\":\r\n  // comment\r\n {\"path\": \"/b\"}}\r\n", "/b"},
        {"slashes inside a value", "{\"global\": {\"path\": \"http://host//x // y\"}}", "http://host//x // y"},
        {"value line starting with a string of slashes", "{\"global\": {\"path\":\n\"//share/photos\"}}", "//share/photos"},
        {"trailing comment is not a comment", "{\"global\": {\"path\": \"/c\" // note\n}}", "default"},
        {"later duplicate replaces earlier", "{\"global\": {\"path\": \"/1\", \"path\": \"/2\"}}", "/2"},
        // Editors on other systems begin a UTF-8 file with a byte-order mark.
        {"byte-order mark before a comment line", "\xEF\xBB\xBF// settings\n{\"global\": {\"path\": \"/d\"}}", "/d"},
        {"byte-order mark before the object", "\xEF\xBB\xBF{\"global\": {\"path\": \"/e\"}}", "/e"},
    };
    for (const auto& c : cases) {
        // Cleared before the constructor runs, or the parse error of the trailing comment case
        // would be counted against the cases after it.
        log.clear();
        Settings settings(write(c.content));
        EXPECT_EQ(settings.getString("global", "path", "default"), c.expected) << c.name;
        // Only the case with the invalid file expects "default", and there an error line is part
        // of the correct outcome.
        if (c.expected != "default") {
            EXPECT_EQ(errorLinesOf(log), 0u) << c.name << ": " << ::testing::PrintToString(log.lines());
        }
    }
}

TEST_F(SettingsTest, AParseErrorNamesTheLineOfTheFile)
{
    struct Case {
        const char* name;
        std::string content;
        std::string position;
    };
    // The error is the key after a missing comma, ending at column 18 of line 7 each time.
    const std::string body = "  \"global\": {\"librariesPath\": \"/srv\"\n    \"jitCachePath\": \"/c\"\n  }\n}\n";
    const Case cases[] = {
        {"comment lines above", "// one\n// two\n{\n// three\n// four\n" + body, "line 7, column 18"},
        {"byte-order mark and comment lines", "\xEF\xBB\xBF// one\n// two\n{\n  // three\n// four\n" + body,
         "line 7, column 18"},
        {"CRLF comment lines", "// one\r\n// two\r\n{\r\n// three\r\n// four\r\n" + body, "line 7, column 18"},
        {"no comment lines", "\n\n{\n\n\n" + body, "line 7, column 18"},
    };
    for (const auto& c : cases) {
        log.clear();
        const std::string path = write(c.content);
        Settings settings(path);

        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        // The colon closes the number, so column 180 would not pass for column 18.
        EXPECT_NE(log.lines()[0].find("parse error at " + c.position + ":"), std::string::npos)
            << c.name << ": " << log.lines()[0];
    }
}

TEST_F(SettingsTest, AParseErrorQuotesLittleOfWhatItRead)
{
    // An unended string: the parser would quote all of it.
    const std::string path = write("{\"global\": {\"path\": \"" + std::string(500'000, 'x') + "\n\"}}");
    Settings settings(path);

    ASSERT_EQ(log.lines().size(), 1u);
    const std::string line = log.lines()[0];
    EXPECT_NE(line.find("parse error at line 2"), std::string::npos) << line.substr(0, 400);
    // The ellipsis marks where the quoted text was cut. The cut must leave the ending in place,
    // because it tells the reader which settings apply. Failure output here is limited to 400
    // characters, as an uncut line would hold the whole string.
    EXPECT_TRUE(line.ends_with("\u2026; the default settings hold")) << line.substr(0, 400);
    EXPECT_LT(line.size(), 500u);
}

TEST_F(SettingsTest, ValuesOtherThanStringsGiveTheDefault)
{
    Settings settings(write(R"({"global": {
        "number": 12, "boolean": true, "object": {"a": "b"}, "null": null, "array": ["x"], "text": ""
    }})"));

    // The type is checked when a value is asked for, not when the file is read, so the warnings
    // expected below come after this point.
    log.clear();
    for (const char* key : {"number", "boolean", "object", "null", "array"}) {
        EXPECT_EQ(settings.getString("global", key, "default"), "default") << key;
        EXPECT_TRUE(log.contains("[warn] [quillo.core.settings] Settings: '" + std::string(key) +
                                 "' in 'global' is not a string; it is ignored and the default holds"))
            << key;
    }
    // Five lookups give five lines, so none of them warns twice.
    EXPECT_EQ(log.lines().size(), 5u);
    log.clear();
    // An empty string is still a string: it is returned as it stands and does not fall back to the
    // default.
    EXPECT_EQ(settings.getString("global", "text", "default"), "");
    // A missing key is silent, unlike a key with a value of the wrong type.
    EXPECT_EQ(settings.getString("global", "missing", "default"), "default");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SettingsTest, AMissingFileIsNormalAndGivesDefaults)
{
    const std::string path = (dir.path() / "missing.settings").string();
    Settings settings(path);

    ASSERT_EQ(log.lines().size(), 1u);
    // Logged at info level, since running without a settings file is allowed; load() still returns
    // false below, so a caller can tell the two apart.
    EXPECT_EQ(log.lines()[0], "[info] [quillo.core.settings] Settings file '" + path +
                                  "' does not exist; the default settings hold");
    EXPECT_EQ(settings.getString("global", "librariesPath", "default"), "default");
    EXPECT_FALSE(settings.load());
}

TEST_F(SettingsTest, AnUnreadableFileIsAnError)
{
    // A link to itself cannot be read.
    const std::string path = (dir.path() / "loop.settings").string();
    // Following the link never reaches a file, so opening it fails for any user. Taking away read
    // permission would not stop a test run as root.
    std::filesystem::create_symlink(path, path);
    Settings settings(path);

    ASSERT_EQ(log.lines().size(), 1u);
    // Only the start and the end of the line are compared, because the reason given by the system
    // stands between them.
    EXPECT_EQ(log.lines()[0].rfind("[error] [quillo.core.settings] Settings: failed to load file '" + path + "': ", 0), 0u)
        << log.lines()[0];
    EXPECT_TRUE(log.lines()[0].ends_with("; the default settings hold")) << log.lines()[0];
    EXPECT_EQ(settings.getString("global", "librariesPath", "default"), "default");
}

TEST_F(SettingsTest, WhatIsNotASmallRegularFileIsRefusedUnread)
{
    const std::filesystem::path folder = dir.path();
    // Extending a one-byte file with truncate leaves a hole instead of written data, so a file of
    // 1 GiB takes next to no disk space or time.
    const auto sparse = [&](const char* name, off_t size) {
        const std::filesystem::path path = folder / name;
        std::ofstream(path).put('{');
        // An ASSERT macro returns without a value and would not compile in a lambda that returns a
        // path, so the failure is recorded and the function goes on.
        if (::truncate(path.c_str(), size) != 0)
            ADD_FAILURE() << "truncate " << path;
        return path;
    };
    // The bound is written out as text here, so this must change together with
    // maxSettingsFileBytes.
    const std::string tooLarge = " bytes, larger than the 1048576 bytes (1 MiB) a settings file may hold";
    // A device of endless bytes would be read until memory ran out; this
    // one has none, and is refused as a device all the same.
    std::filesystem::create_symlink("/dev/null", folder / "device.settings");
    // Nobody opens the writing end, so an ordinary blocking open for reading would hang the test.
    // The type has to be found out without such an open.
    ASSERT_EQ(::mkfifo((folder / "pipe.settings").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder.settings");
    struct Case {
        std::filesystem::path path;
        std::string what;
    };
    // The two sizes are far above the bound and one byte above it: 1 << 30 is 1073741824, and
    // 1048576 + 1 is 1048577, the smallest size that is refused.
    const Case cases[] = {
        {folder / "device.settings", "is not a regular file but a character device"},
        {folder / "pipe.settings", "is not a regular file but a named pipe"},
        {folder / "folder.settings", "is not a regular file but a folder"},
        {sparse("huge.settings", off_t(1) << 30), "is 1073741824" + tooLarge},
        {sparse("over.settings", maxSettingsFileBytes + 1), "is 1048577" + tooLarge},
    };
    for (const auto& c : cases) {
        log.clear();
        Settings settings(c.path.string());

        ASSERT_EQ(log.lines().size(), 1u) << c.path;
        EXPECT_EQ(log.lines()[0], "[error] [quillo.core.settings] Settings file '" + c.path.string() + "' " + c.what +
                                      "; it is not read and the default settings hold");
        EXPECT_FALSE(settings.load()) << c.path;
        // Nothing of a refused file may get through, not even as keys without values.
        EXPECT_TRUE(settings.keys().empty()) << c.path;
    }

    // The large file was refused by its size alone.
    if (readsMoveAccessTimes(folder / "probe")) {
        const std::filesystem::path huge = folder / "huge.settings";
        const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        // The earlier cases may have left any access time on the file, so it is set to a known old
        // one just before the construction under test.
        ASSERT_EQ(::utimensat(AT_FDCWD, huge.c_str(), past, 0), 0);
        Settings settings(huge.string());
        struct stat info {};
        ASSERT_EQ(::stat(huge.c_str(), &info), 0);
        // Reading even one byte would have moved this time, while stat leaves it alone.
        EXPECT_EQ(info.st_atim.tv_sec, past[0].tv_sec);
    }
}

TEST_F(SettingsTest, AFileOfExactlyTheBoundIsRead)
{
    std::string text = "{\"global\": {\"path\": \"/a\"}}";
    // Blanks after the closing brace are valid JSON, so the file can be filled up to the bound
    // without changing its meaning: 26 characters of settings and 1048550 blanks make 1048576
    // bytes.
    text += std::string(maxSettingsFileBytes - text.size(), ' ');
    Settings settings(write(text));

    EXPECT_EQ(settings.getString("global", "path", "default"), "/a");
    EXPECT_EQ(errorLinesOf(log), 0u);
}

TEST_F(SettingsTest, MalformedFileIsLoggedAndKeepsSectionsReadBeforeTheFailure)
{
    struct Case {
        const char* name;
        std::string content;
        std::string reason;   // part of the logged failure message
        // Shows whether the section "first" survived: "v" if it was kept, "default" if it was
        // dropped.
        std::string firstKey; // value of (first, key)
        std::string consequence; // the end of the line
    };
    const std::string defaults = "; the default settings hold";
    const std::string partly = "; the sections before it are kept and the default settings hold for the rest";
    // Two kinds of failure differ in what they keep. Text that does not parse, or whose top level
    // is no object, gives nothing, even if "first" was complete before the error. In a parsed
    // object, sections are taken in turn until one is not an object: with "first", "second": 5,
    // "third", the value of "first" is kept and "third" is lost. The last case would lose "first"
    // as well if sections were taken by name, because "alpha" sorts before it.
    const Case cases[] = {
        {"syntax error", "{\"first\": {\"key\": \"v\"},", "parse error", "default", defaults},
        {"top level not an object", "[{\"first\": {\"key\": \"v\"}}]", "not a JSON object", "default", defaults},
        {"text after comments", "// a comment\nlibrariesPath = /srv\n", "parse error", "default", defaults},
        {"first component not an object", "{\"second\": 5, \"first\": {\"key\": \"v\"}}",
         "The component 'second' is not a JSON object", "default", defaults},
        {"component not an object",
         "{\"first\": {\"key\": \"v\"}, \"second\": 5, \"third\": {\"key\": \"w\"}}",
         "The component 'second' is not a JSON object", "v", partly},
        // Sections count in the order of the file, not of their names.
        {"component not an object after a later name",
         "{\"zeta\": {}, \"first\": {\"key\": \"v\"}, \"alpha\": 5, \"third\": {\"key\": \"w\"}}",
         "The component 'alpha' is not a JSON object", "v", partly},
    };
    for (const auto& c : cases) {
        log.clear();
        const std::string path = write(c.content);
        Settings settings(path);

        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        const std::string line = log.lines()[0];
        EXPECT_EQ(line.rfind("[error] [quillo.core.settings] Failed to parse settings file '" + path + "': ", 0), 0u)
            << c.name << ": " << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << c.name << ": " << line;
        // The ending has to match what was really kept: with the bad section in first place there
        // is nothing before it, so the plain ending is expected.
        EXPECT_TRUE(line.ends_with(c.consequence)) << c.name << ": " << line;
        EXPECT_EQ(settings.getString("first", "key", "default"), c.firstKey) << c.name;
        // Where "third" exists it follows the bad section, so its value "w" must not be seen.
        EXPECT_EQ(settings.getString("third", "key", "default"), "default") << c.name;
    }
}

TEST_F(SettingsTest, AFileOfCommentsAndBlanksHoldsNoSettings)
{
    // Empty text is not valid JSON. What remains once comment lines are dropped has to be
    // recognised as blank, or these files would be reported as parse errors.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"blank lines", "\n  \n\t\n"},
        {"commented-out template", "// {\n//   \"global\": {\n//     \"librariesPath\": \"/srv\"\n//   }\n// }\n"},
        {"comments with CRLF and blanks", "\r\n  // one\r\n\r\n\t// two\r\n"},
    };
    for (const auto& [name, content] : cases) {
        log.clear();
        const std::string path = write(content);
        Settings settings(path);

        ASSERT_EQ(log.lines().size(), 1u) << name;
        EXPECT_EQ(log.lines()[0],
                  "[info] [quillo.core.settings] Settings file '" + path + "' holds no settings; the default settings hold")
            << name;
        EXPECT_EQ(settings.getString("global", "librariesPath", "default"), "default") << name;
        EXPECT_TRUE(settings.keys().empty()) << name;
        // A file without settings counts as loaded, while a missing file gives false.
        EXPECT_TRUE(settings.load()) << name;
    }
}

TEST_F(SettingsTest, ReadsManyKeysAndSections)
{
    constexpr int count = 20'000;
    std::string keys;
    std::string sections;
    for (int i = 0; i < count; ++i) {
        // The comma goes in front of each entry but the first. The sections below always begin
        // with one, because they follow the "global" object.
        keys += fmt::format("{}\"key{}\":\"{}\"", i ? "," : "", i, i);
        sections += fmt::format(",\"section{}\":{{\"key\":\"{}\"}}", i, i);
    }
    const std::string text = "{\"global\":{" + keys + "}" + sections + "}";
    // With five-digit numbers each round adds 19 characters of key and 31 of section, so the text
    // is close to a million bytes. The check makes a larger count fail here, and not later as a
    // file refused for its size.
    ASSERT_LE(text.size(), maxSettingsFileBytes);
    Settings settings(write(text));

    EXPECT_EQ(errorLinesOf(log), 0u);
    // 20000 keys in "global" and one key in each of the 20000 other sections make 40000.
    EXPECT_EQ(settings.keys().size(), 2u * count);
    for (int i : {0, 1, count / 2, count - 1}) {
        EXPECT_EQ(settings.getString("global", fmt::format("key{}", i), "default"), std::to_string(i));
        EXPECT_EQ(settings.getString(fmt::format("section{}", i), "key", "default"), std::to_string(i));
    }
}

TEST_F(SettingsTest, DeeplyNestedValuesAreRefusedInsideATask)
{
    // The brackets come to 200000 characters, well below the size bound, so it is the depth that
    // gets this file refused.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string path = write("{\"first\": {\"key\": \"v\"}, \"global\": {\"deep\": " + deep + "}}");

    // Code that called itself once per level would need 100000 frames on the stack the task runs
    // on, so the refusal has to come before the nesting is followed that far.
    test::runInLoop([&] {
        Settings settings(path);
        EXPECT_FALSE(settings.load());
        // "first" is complete before the deep value, yet it is dropped: too much nesting is
        // treated like text that does not parse, not like a section that is no object.
        EXPECT_EQ(settings.getString("first", "key", "default"), "default");
    });
    ASSERT_FALSE(log.lines().empty());
    EXPECT_TRUE(log.contains("nests arrays and objects more than 64 levels deep")) << log.lines()[0];
    // The line stays short because the brackets are not quoted in it.
    EXPECT_LT(log.lines()[0].size(), 300u);
}

TEST_F(SettingsTest, NestingUpToTheLimitIsRead)
{
    // With the object and its component, 64 levels in all.
    const std::string nested = std::string(62, '[') + std::string(62, ']');
    Settings settings(write("{\"global\": {\"path\": \"/a\", \"nested\": " + nested + "}}"));

    // A value next to the nested one is still readable at exactly 64 levels; one more pair of
    // brackets would make 65 and have the file refused.
    EXPECT_EQ(settings.getString("global", "path", "default"), "/a");
    EXPECT_EQ(errorLinesOf(log), 0u);
}

} // namespace
} // namespace quillo
