#include "base/url/URL.h"

#include <gtest/gtest.h>

#include "base/url/URLEncoding.h"
#include "base/url/URLError.h"
#include "base/url/URLSchemes.h"

namespace quillo {
namespace {

TEST(URLEncoding, EncodesBytesOutsideThePathCharacterSet)
{
    struct Case {
        std::string decoded;
        std::string encoded;
    };
    const Case cases[] = {
        {"My Photo.jpg", "My%20Photo.jpg"},
        {"a-b_c.d~e", "a-b_c.d~e"},
        {"!$&'()*+,;=:@", "!$&'()*+,;=:@"},
        {"a/b", "a%2Fb"},
        {"50%", "50%25"},
        {"q?x#y", "q%3Fx%23y"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodePathSegment(c.decoded), c.encoded) << c.encoded;
        EXPECT_EQ(decodePercent(c.encoded), c.decoded) << c.encoded;
    }
}

TEST(URLEncoding, DecodingAcceptsLowerCaseEscapesAndRejectsBadOnes)
{
    EXPECT_EQ(decodePercent("%c3%a9"), "\xC3\xA9");
    for (const char* bad : {"%", "%4", "%zz", "a%g1", "%%41"})
        EXPECT_THROW(decodePercent(bad), URLError) << bad;
}

TEST(URLEncoding, DotSegmentsInEverySpelling)
{
    struct Case {
        const char* encoded;
        DotSegment kind;
    };
    const Case cases[] = {
        {".", DotSegment::current},   {"%2E", DotSegment::current}, {"%2e", DotSegment::current},
        {"..", DotSegment::parent},   {"%2E%2E", DotSegment::parent}, {".%2e", DotSegment::parent},
        {"%2e.", DotSegment::parent}, {"...", DotSegment::none},    {".a", DotSegment::none},
        {"", DotSegment::none},       {"%2", DotSegment::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dotSegmentKind(c.encoded), c.kind) << c.encoded;
    EXPECT_FALSE(isEncodedDotSegment(".."));
    EXPECT_TRUE(isEncodedDotSegment("%2E%2E"));
}

TEST(URLPath, ParsesSegmentsWithTheirSeparators)
{
    struct Case {
        const char* text;
        std::vector<URLPathSegment> segments;
    };
    const Case cases[] = {
        {"", {}},
        {"/", {{"", '/'}}},
        {"/a/b", {{"", '/'}, {"a", '/'}, {"b", 0}}},
        {"/a/b/", {{"", '/'}, {"a", '/'}, {"b", '/'}}},
        {"a//b", {{"a", '/'}, {"", '/'}, {"b", 0}}},
    };
    for (const auto& c : cases) {
        URLPath path = URLPath::parse(c.text);
        EXPECT_EQ(path.segments(), c.segments) << c.text;
        EXPECT_EQ(path.toString(), c.text);
    }
    EXPECT_TRUE(URLPath::parse("/a").absolute());
    EXPECT_FALSE(URLPath::parse("a/b").absolute());
}

TEST(URLPath, Parents)
{
    struct Case {
        const char* path;
        bool hasParent;
        const char* parent;
    };
    const Case cases[] = {
        {"/a/b", true, "/a"}, {"/a/b/", true, "/a"}, {"/a", true, "/"},
        {"/", false, "/"},    {"a/b", true, "a"},    {"a", false, "a"},
    };
    for (const auto& c : cases) {
        URLPath path = URLPath::parse(c.path);
        EXPECT_EQ(path.hasParent(), c.hasParent) << c.path;
        EXPECT_EQ(path.parent().toString(), c.parent) << c.path;
    }
}

TEST(URLPath, NativePaths)
{
    struct Case {
        const char* native;
        const char* encoded;
        const char* back; // the native path the URL path gives back
    };
    const Case cases[] = {
        {"/home/u/My Photo.jpg", "/home/u/My%20Photo.jpg", "/home/u/My Photo.jpg"},
        {"/", "/", "/"},
        {"/a//b/./c", "/a/b/c", "/a/b/c"},
        {"/a/b/../c", "/a/c", "/a/c"},
        {"/../a", "/a", "/a"},
        {"/dir/", "/dir/", "/dir/"},
        {"/c:", "/c:", "/c:"},
        {"rel/x y", "rel/x%20y", "rel/x y"},
    };
    for (const auto& c : cases) {
        URLPath path = URLPath::fromNativePath(c.native);
        EXPECT_EQ(path.toString(), c.encoded) << c.native;
        EXPECT_EQ(path.toNativePath().string(), c.back) << c.native;
    }
}

TEST(URLPath, SegmentsThatCannotBeNativeAreRejected)
{
    for (const char* path : {"/a/../b", "/a/./b", "/a/%2E%2E/b", "/a/%2e/b", "/a/.%2E", "/a%2Fb", "/a%00b", "/bad%zz"})
        EXPECT_THROW(URLPath::parse(path).toNativePath(), URLError) << path;
}

TEST(URL, ParsesAndPrints)
{
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::uint16_t port;
        const char* path;
        const char* query;
        const char* printed;
    };
    const Case cases[] = {
        {"file:///home/u/a.jpg", "file", "", 0, "/home/u/a.jpg", "", "file:///home/u/a.jpg"},
        {"file:/x", "file", "", 0, "/x", "", "file:///x"},
        {"HTTP://h:8080/x?y=1#f", "http", "h", 8080, "/x", "y=1", "http://h:8080/x?y=1#f"},
        {"http://h:80/x", "http", "h", 80, "/x", "", "http://h/x"},
        {"https://[::1]:4443/", "https", "::1", 4443, "/", "", "https://[::1]:4443/"},
        {"vfs:/x", "vfs", "", 0, "/x", "", "vfs:/x"},
        {"vfs:/x?3", "vfs", "", 0, "/x", "3", "vfs:/x?3"},
        {"quillo-sync://dev/x", "quillo-sync", "dev", 0, "/x", "", "quillo-sync://dev/x"},
        {"zip+file:///a.zip", "zip+file", "", 0, "/a.zip", "", "zip+file:/a.zip"},
        {"vfs:////a", "vfs", "", 0, "//a", "", "vfs:////a"},
        {"vfs://///", "vfs", "", 0, "///", "", "vfs://///"},
    };
    for (const auto& c : cases) {
        URL url = URL::parse(c.text);
        EXPECT_EQ(url.scheme(), c.scheme) << c.text;
        EXPECT_EQ(url.host(), c.host) << c.text;
        EXPECT_EQ(url.port(), c.port) << c.text;
        EXPECT_EQ(url.path().toString(), c.path) << c.text;
        EXPECT_EQ(url.query(), c.query) << c.text;
        EXPECT_EQ(url.toString(), c.printed) << c.text;
    }
    EXPECT_EQ(URL::parse("user:pw@x").toString(), "user:pw@x");
}

TEST(URL, MalformedTextIsRejected)
{
    for (const char* text : {"", "no scheme", ":x", "1http://h/", "ht tp://h/", "http://[::1/x", "http://h:99999/",
                             "http://h:12a/", "http://a]b/", "http://a[b/", "http://[[::1]/", "x://d:]e:/"})
        EXPECT_THROW(URL::parse(text), URLError) << text;
}

TEST(URL, UserAndPassword)
{
    URL url = URL::parse("sftp://me:secret@host:2222/d");
    EXPECT_EQ(url.user(), "me");
    EXPECT_EQ(url.password(), "secret");
    EXPECT_EQ(url.host(), "host");
    EXPECT_EQ(url.port(), 2222);
    EXPECT_EQ(url.toString(), "sftp://me:secret@host:2222/d");
}

TEST(URL, SegmentsAndNativePaths)
{
    URL folder = URL::fromNativePath("/home/u");
    URL file = folder.withSegment("My Photo#1.jpg");
    EXPECT_EQ(file.toString(), "file:///home/u/My%20Photo%231.jpg");
    EXPECT_EQ(file.name(), "My Photo#1.jpg");
    EXPECT_EQ(file.nativePath().string(), "/home/u/My Photo#1.jpg");
    EXPECT_EQ(file.parent(), folder);
    EXPECT_EQ(folder.withPath(URLPath::parse("a/b")).toString(), "file:///home/u/a/b");
    EXPECT_THROW(URL::parse("http://h/x").nativePath(), URLError);
    EXPECT_THROW(URL::parse("file:///a/../etc").nativePath(), URLError);
    // For messages: a file URL as its path, anything else as its text.
    EXPECT_EQ(file.toDisplayString(), "/home/u/My Photo#1.jpg");
    EXPECT_EQ(URL::parse("quillo-file://h/My%20x").toDisplayString(), "quillo-file://h/My%20x");
    EXPECT_EQ(URL::parse("file:///a/../etc").toDisplayString(), "file:///a/../etc");
}

TEST(URLSchemes, CommonInternetSchemes)
{
    for (const char* scheme : {"file", "tcp", "ftp", "sftp", "http", "https", "http+unix", "https+unix", "spdy", "ws",
                               "wss", "redis", "rtsp", "rtsps", "quillo-sync"})
        EXPECT_TRUE(isCommonInternetScheme(scheme)) << scheme;
    EXPECT_FALSE(isCommonInternetScheme("vfs"));
    EXPECT_EQ(defaultPortOf("quillo-sync"), std::optional<std::uint16_t>(0));
    EXPECT_FALSE(registerCommonInternetScheme("quillo-sync", 0));
}

} // namespace
} // namespace quillo
