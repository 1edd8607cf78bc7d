/*
 * Checks the tree of URL nodes, in which equal URLs lead to one and the same node and comparing
 * nodes means comparing identity. Parsed URLs, native paths and single child steps all end in this
 * tree, so the tests build a node along one route and compare it with the node from another, or
 * with its text. Nodes are kept for each thread and stay once made, which is why the tests that
 * count nodes use parent names of their own.
 */
#include "filesystem/url/URLNode.h"

#include <map>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/url/URLError.h"

namespace quillo {
namespace {

URLNode node(const char* text) { return parseURLNode(text); }

TEST(URLNode, EqualURLsGiveTheSameNode)
{
    struct Case {
        const char* a;
        const char* b;
    };
    // Doubled and trailing slashes and dot segments disappear, and climbing above the root stays
    // at the root. Port, user info and fragment do not count towards identity, so two URLs that
    // differ only there share a node.
    const Case cases[] = {
        {"file:///a/b", "file:///a//b/"},
        {"file:///a/b", "file:///a/./b"},
        {"file:///a/b", "file:a/b"},
        {"file:///a/c", "file:///a/b/../c"},
        {"file:///a", "file:///../../a"},
        {"http://h/x?y=1", "http://h:8080/x?y=1"},
        {"http://h/x", "http://user:pw@h/x#frag"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(node(c.a), node(c.b)) << c.a << " " << c.b;
    EXPECT_NE(node("file:///a/%41"), node("file:///a/A")); // names are bytes
    EXPECT_NE(node("http://h/x?y"), node("http://h/x/y")); // a query is not a segment
}

TEST(URLNode, TextForms)
{
    struct Case {
        const char* url;
        const char* text;
    };
    // The text comes from the node, not from the input, so whatever normalising removed is
    // missing: the trailing slash of /a/b/ and the port 8080. The root keeps its slash, and a
    // drive such as c: gains one.
    const Case cases[] = {
        {"file:///a/b", "file:///a/b"},
        {"file:///", "file:///"},
        {"file:///a/b/", "file:///a/b"},
        {"file:///c:", "file:///c:/"},
        {"quillo-sync://dev/x", "quillo-sync://dev/x"},
        {"vfs:/x", "vfs:/x"},
        {"http://[fe80::1]/x", "http://[fe80::1]/x"},
        {"http://h:8080/x?y=1", "http://h/x?y=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(node(c.url).toString(), c.text) << c.url;
    EXPECT_EQ(URLNode().toString(), "(null)");
}

TEST(URLNode, PartsAndURL)
{
    URLNode query = node("http://h:8080/x?y=1");
    URLParts parts = getURLParts(query);
    EXPECT_EQ(parts.scheme, "http");
    EXPECT_EQ(parts.host, "h");
    EXPECT_EQ(parts.query, "y=1");
    // Stops the test when the count is wrong, since the next check indexes segment 1.
    ASSERT_EQ(parts.segments.size(), 2u);
    EXPECT_EQ(parts.segments[1].name, "x");
    EXPECT_EQ(query.encodedName(), "y=1");
    EXPECT_EQ(query.head().separator, '?');
    EXPECT_EQ(query.parent(), node("http://h/x"));

    URL url = query.url();
    // The node holds no port, so the URL built from it has none, whatever the input said.
    EXPECT_EQ(url.port(), 0);
    EXPECT_EQ(url.query(), "y=1");
    EXPECT_EQ(url.toString(), "http://h/x?y=1");
    EXPECT_EQ(node("file:///a/b").path().toString(), "/a/b");
    EXPECT_EQ(node("file:///").path().toString(), "/");
    EXPECT_EQ(query.schema(), "http");
    EXPECT_EQ(query.host(), "h");
}

TEST(URLNode, Levels)
{
    URLNode root = node("file:///");
    EXPECT_TRUE(root.isURL());
    // A host node exists even when the host is empty. Above it comes the scheme's node, and three
    // steps up from the host give the null node.
    URLNode host = root.parent();
    EXPECT_FALSE(host.isURL());
    EXPECT_EQ(host.schema(), "file");
    EXPECT_EQ(host.parent().encodedName(), "file");
    EXPECT_FALSE(host.parent().parent().parent());
}

TEST(URLNode, NativePaths)
{
    struct Case {
        const char* native;
        const char* text;
    };
    // Names are encoded byte by byte where needed: the two bytes of an accented letter become
    // %C3%A9, and #, ? and % become %23, %3F and %25. Left as they are, those three would be read
    // as the start of a fragment, a query or an escape when the text is parsed again.
    const Case cases[] = {
        {"/home/u/My Photo.jpg", "file:///home/u/My%20Photo.jpg"},
        {"/", "file:///"},
        {"/a/./b//c/", "file:///a/b/c"},
        {"/a/b/../c", "file:///a/c"},
        {"/../x", "file:///x"},
        {"/d/c:", "file:///d/c:/"},
        {"/x/\xC3\xA9#?%", "file:///x/%C3%A9%23%3F%25"},
    };
    for (const auto& c : cases) {
        URLNode n = urlNode(std::filesystem::path(c.native));
        EXPECT_EQ(n.toString(), c.text) << c.native;
        EXPECT_EQ(n, parseURLNode(c.text)) << c.native;
    }
    EXPECT_EQ(urlNode(std::filesystem::path("/home/u/My Photo.jpg")).toNativePath(), "/home/u/My Photo.jpg");
    EXPECT_EQ(node("file:///").toNativePath(), "/");
    // A relative path has no place in the tree and is refused, not resolved against the current
    // directory.
    EXPECT_THROW(urlNode(std::filesystem::path("relative/x")), URLError);
}

TEST(URLNode, ChildrenAndRelativePaths)
{
    URLNode base = node("file:///lib");
    EXPECT_EQ(base / "a", node("file:///lib/a"));
    EXPECT_EQ(getChild(base, URLPath::parse("a/b")), node("file:///lib/a/b"));
    EXPECT_EQ((base / URLPath::parse("a//b")).toString(), "file:///lib/a//b"); // kept
    // A segment's name is taken as already encoded, so %20 becomes a space in the native path
    // instead of being encoded a second time.
    EXPECT_EQ(getChild(base, URLPathSegment{"My%20Photo.jpg", 0}).toNativePath(), "/lib/My Photo.jpg");
}

TEST(URLNode, PathsFromOutsideCannotLeaveTheirFolder)
{
    URLNode base = node("file:///lib");
    // Dots count as dots when percent-encoded too, in either letter case and mixed with plain
    // ones. A slash is refused because a single name must stay a single level.
    for (const char* segment : {".", "..", "%2E", "%2e%2E", ".%2E", "a/b"})
        EXPECT_THROW(getChild(base, segment), URLError) << segment;
    // Dot segments are refused here, not resolved, even where the result would stay inside as with
    // "./a". A path with a leading slash is refused as well.
    for (const char* path : {"..", "a/../../etc", "./a", "a/%2E%2E/%2E%2E", "/etc/passwd"})
        EXPECT_THROW(getChild(base, URLPath::parse(path)), URLError) << path;
    // A plain ".." in a whole URL is resolved, but an encoded one is an error.
    for (const char* url : {"file:///lib/%2E%2E/etc", "file:///lib/.%2e/x", "file:///%2E"})
        EXPECT_THROW(parseURLNode(url), URLError) << url;
}

TEST(URLNode, MalformedSchemesAreErrors)
{
    EXPECT_THROW(urlNode("", "", URLPath::parse("/a")), URLError);
    // A scheme of a single letter is taken for a Windows drive, as in the path with backslashes
    // below.
    EXPECT_THROW(urlNode("c", "", URLPath::parse("/a")), URLError);
    EXPECT_THROW(urlNode("a b", "", URLPath::parse("/a")), URLError);
    EXPECT_THROW(parseURLNode("c:\\photos\\a.jpg"), URLError);
    // Checks the wording only; if nothing were thrown this block would pass, and the expectations
    // above cover that case.
    try {
        urlNode("c", "", URLPath::parse("/a"));
    } catch (const URLError& e) {
        EXPECT_STREQ(e.what(), "Passing Windows path as URL? c");
    }
}

TEST(URLNode, AncestorsAndCommonPrefix)
{
    URLNode a = node("file:///x/a");
    URLNode ab = node("file:///x/a/b");
    URLNode c = node("file:///x/c");
    EXPECT_TRUE(a.isAncestorOf(ab));
    EXPECT_FALSE(ab.isAncestorOf(a));
    // A node is not its own ancestor, though it is its own common prefix.
    EXPECT_FALSE(a.isAncestorOf(a));
    EXPECT_TRUE(node("file:///").parent().isAncestorOf(a)); // the host node too
    EXPECT_EQ(commonPrefix(ab, c), node("file:///x"));
    EXPECT_EQ(commonPrefix(a, ab), a);
    EXPECT_EQ(commonPrefix(ab, ab), ab);
    // URLs on different hosts have no common prefix, even though both nodes lie below the same
    // scheme node.
    EXPECT_FALSE(commonPrefix(node("http://one/x"), node("http://two/x")));
    EXPECT_FALSE(commonPrefix(node("file:///x"), node("http:///x")));
}

TEST(URLNode, IdentityHashAndJson)
{
    URLNode a = node("file:///h");
    // The hash is computed from the node's address, so it may change from run to run and must not
    // be stored. What lasts is the text, which is also the JSON form.
    EXPECT_EQ(std::hash<URLNode>()(a), reinterpret_cast<std::uintptr_t>(a.node) * 0x916aa5b8adc7b213ULL);
    nlohmann::json json = a;
    EXPECT_EQ(json, "file:///h");
    EXPECT_EQ(json.get<URLNode>(), a);
}

TEST(URLNode, LongNamesAndManyNodes)
{
    std::string longName(5000, 'n');
    URLNode a = node(("file:///" + longName).c_str());
    EXPECT_EQ(a.encodedName(), longName);
    std::vector<URLNode> made;
    // Name lengths vary by up to 49 extra bytes, so the names do not fall into one regular
    // spacing.
    for (int i = 0; i < 20000; ++i)
        made.push_back(node(("file:///many/" + std::to_string(i) + std::string(i % 50, 'x')).c_str()));
    // Looks at every 997th node after all are made, to see that later names did not overwrite
    // earlier ones.
    for (int i = 0; i < 20000; i += 997)
        EXPECT_EQ(made[i].encodedName(), std::to_string(i) + std::string(i % 50, 'x'));
    EXPECT_EQ(a.encodedName(), longName);
}

// Children asked for under fresh parents, in several orders, against a
// reference map: each distinct name gives one node, the same one again.
TEST(URLNode, ChildrenMatchAReferenceMap)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        int parents;
    };
    auto numbered = [](int count, const std::string& prefix) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.push_back(prefix + std::to_string(i));
        return names;
    };
    // The string with a zero byte is given its length, or it would end at "a". Composed and
    // decomposed accents, and escapes in upper and lower case, are different bytes and must stay
    // different nodes.
    const Case cases[] = {
        {"one", {"a"}, 1},
        {"a few", numbered(5, "IMG_"), 1},
        {"some dozens", numbered(40, "IMG_"), 1},
        {"thousands", numbered(5000, "IMG_"), 1},
        {"siblings under parents in turn", numbered(300, "f"), 3},
        {"empty and prefix names", {"", "a", "aa", "aaa", std::string("a\0b", 3), "A"}, 1},
        {"normal forms stay apart", {"\xc3\xa9", "e\xcc\x81", "E\xcc\x81", "%C3%A9", "%c3%a9", "\xc3\x89"}, 1},
        {"repeated names", {"x", "y", "x", "x", "z", "y"}, 1},
    };
    int fresh = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<URLNode> parents;
        // The running number gives unused parents to each case. They are made before the count is
        // taken, so the difference holds children alone.
        for (int p = 0; p < c.parents; ++p)
            parents.push_back(node(("file:///reference/" + std::to_string(fresh++)).c_str()));
        const std::size_t before = urlNodeCount();
        std::map<std::pair<int, std::string>, URLNode> reference;
        // Each name under every parent in turn, so that consecutive asks change parent.
        for (const auto& name : c.names) {
            for (int p = 0; p < c.parents; ++p) {
                const URLNode child = getChild(parents[p], name);
                // try_emplace keeps the node of the first ask, so a repeated name is compared with
                // that one.
                auto [held, added] = reference.try_emplace({p, name}, child);
                EXPECT_EQ(held->second, child) << name;
                EXPECT_EQ(child.parent(), parents[p]);
                EXPECT_EQ(child.encodedName(), name);
            }
        }
        // Six asks with the names x, y, x, x, z, y add three nodes; 300 names under 3 parents add
        // 900.
        EXPECT_EQ(urlNodeCount() - before, reference.size());
        std::unordered_set<URLNode> distinct;
        for (const auto& [key, child] : reference)
            distinct.insert(child);
        EXPECT_EQ(distinct.size(), reference.size());
        // Asks again in reverse key order; each lookup must find its node, and the count must not
        // grow.
        for (auto it = reference.rbegin(); it != reference.rend(); ++it)
            EXPECT_EQ(getChild(parents[it->first.first], it->first.second), it->second) << it->first.second;
        EXPECT_EQ(urlNodeCount() - before, reference.size());
    }
}

// A query and a path segment of the same text under one node are two nodes,
// whichever is made first.
TEST(URLNode, QueryAndSegmentOfOneTextDiffer)
{
    for (bool queryFirst : {true, false}) {
        // Each order needs its own parent, because the nodes of the first round still exist in the
        // second.
        const std::string parent = queryFirst ? "/qs/first" : "/qs/second";
        const URLNode base = urlNode("http", "h", URLPath::parse(parent));
        // Without queryFirst this stays a null node and is not compared; the query node is then
        // first made after the segment.
        const URLNode query = queryFirst ? urlNode("http", "h", URLPath::parse(parent), "x") : URLNode();
        const URLNode segment = base / "x";
        const URLNode queryAfter = urlNode("http", "h", URLPath::parse(parent), "x");
        if (queryFirst) {
            EXPECT_EQ(query, queryAfter);
        }
        EXPECT_NE(segment, queryAfter);
        EXPECT_EQ(segment.toString(), "http://h" + parent + "/x");
        EXPECT_EQ(queryAfter.toString(), "http://h" + parent + "?x");
        EXPECT_EQ(base / "x", segment);
    }
}

TEST(URLNode, EachThreadHasItsOwnTree)
{
    URLNode here = node("file:///shared");
    URLNode there;
    // The thread has ended before its node is used, so the text must stay readable beyond the life
    // of the thread that made it.
    std::thread([&] { there = node("file:///shared"); }).join();
    EXPECT_NE(here, there);
    EXPECT_EQ(there.toString(), "file:///shared"); // readable on any thread
}

TEST(URLNodeDeathTest, MisuseIsAnInternalError)
{
    EXPECT_DEATH(node("http://h/x").toNativePath(), "Attempt to convert http URL to native path\\.");
    // The parent of the root is a host node, which has no path to take apart.
    EXPECT_DEATH(getURLParts(node("file:///").parent()), "above path level");
}

} // namespace
} // namespace quillo
