#include <string>

#include <gtest/gtest.h>

#include "base/text/Hex.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/support/LibraryFixture.h"

namespace quillo {
namespace {

using test::fileURL;

const std::string digits = "00112233445566778899AABBCCDDEEFF00112233445566778899AABB";

StrongChecksum sampleChecksum() { return toStrongChecksum(digits); }

struct Decoded {
    NodeID id;
    StrongChecksum checksum{};
    bool onlyCached = false;
};

Decoded decode(const std::string& text)
{
    Decoded result;
    result.checksum.fill(0xEE);
    result.onlyCached = true;
    decodeQuilloFileURL(URL::parse(text), result.id, result.checksum, result.onlyCached);
    return result;
}

class QuilloFileURLTest : public test::LibraryFixture {
protected:
    Node<FileNodeData> fileWithPath(const char* path)
    {
        FileNodeData data;
        data.path = NodePath(path);
        data.checksum = sampleChecksum();
        return library.create(std::move(data));
    }
};

TEST_F(QuilloFileURLTest, Writing)
{
    struct Case {
        const char* path;
        std::string urlPath;
    };
    const Case cases[] = {
        {"a/IMG_1.JPG", "/" + digits + ".JPG"},
        {"README", "/" + digits},
        {"archive.tar.gz", "/" + digits + ".gz"},
        {".hidden", "/" + digits},
        {"odd.j%20p#g", "/" + digits + ".j%20p%23g"},
        {"q.%3Fx", "/" + digits + ".%3Fx"},
        {"", "/" + digits},
    };
    for (const Case& c : cases) {
        const auto file = fileWithPath(c.path);
        const URL url = getQuilloFileURL(file);
        EXPECT_EQ(url.toString(), "quillo-file://" + id(file).toString() + c.urlPath) << c.path;
        EXPECT_EQ(url.query(), "");
        const Decoded decoded = decode(url.toString());
        EXPECT_EQ(decoded.id, id(file)) << c.path;
        EXPECT_EQ(decoded.checksum, sampleChecksum()) << c.path;
        EXPECT_FALSE(decoded.onlyCached);
    }
    FileNodeData unhashed;
    const auto file = library.create(std::move(unhashed));
    EXPECT_EQ(getQuilloFileURL(file).path().toString(), "/" + std::string(56, '0'));
    // The interned form writes the same text.
    EXPECT_EQ(urlNode(getQuilloFileURL(file)).toString(), getQuilloFileURL(file).toString());
}

TEST_F(QuilloFileURLTest, Decoding)
{
    const std::string host = NodeID::generate().toString();
    const NodeID hostID = NodeID::fromString(host);
    const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabb";
    struct Case {
        std::string url;
        bool validID;
        bool checksumRead;
        bool onlyCached;
    };
    const Case cases[] = {
        {"quillo-file://" + host + "/" + digits + ".jpg", true, true, false},
        {"quillo-file://" + host + "/" + lower + ".jpg", true, true, false},
        {"quillo-file://" + host + "/" + digits, true, true, false},
        {"quillo-file://" + host + "/" + digits + ".tar.gz?only-cached=true", true, true, true},
        {"quillo-file://" + host + "/" + digits + "?only-cached", true, true, false},
        {"quillo-file://" + host + "/" + digits + "?only-cached=", true, true, false},
        {"quillo-file://" + host + "/" + digits + "?only-cached=false", true, true, false},
        {"quillo-file://" + host + "/" + digits + "?only-cached=1", true, true, true},
        {"quillo-file://" + host + "/" + digits + "?a=b&only-cached=yes", true, true, true},
        {"quillo-file://" + host + "/" + digits + "?other=x", true, true, false},
        {"quillo-file://" + host + "/" + digits + "?only-cached=%zz", false, true, false},
        {"quillo-file://" + host.substr(1) + "/" + digits, false, false, false},
        {"quillo-file://" + host + "0/" + digits, false, false, false},
        {"quillo-file://" + host + "/" + digits.substr(1) + ".jpg", false, false, false},
        {"quillo-file://" + host + "/" + digits + "0.jpg", false, false, false},
        {"quillo-file://" + host + "/G" + digits.substr(1), false, false, false},
        {"quillo-file://" + host, false, false, false},
    };
    for (const Case& c : cases) {
        const Decoded decoded = decode(c.url);
        EXPECT_EQ(decoded.id, c.validID ? hostID : NodeID()) << c.url;
        EXPECT_EQ(decoded.checksum, c.checksumRead ? sampleChecksum() : StrongChecksum{}) << c.url;
        EXPECT_EQ(decoded.onlyCached, c.onlyCached) << c.url;
    }
}

TEST_F(QuilloFileURLTest, ReadURLs)
{
    makeRoot();
    createMissingBuiltinNodes(library, nullptr);
    const auto root = library.rootNode();
    const auto event = makeEvent("2020/Trip");
    root.events().add(event);
    const auto addFile = [&](const char* path) {
        const auto file = fileWithPath(path);
        event.files().add(file);
        return file;
    };

    const auto plain = addFile("a.jpg");
    EXPECT_EQ(getReadURLNode(plain), fileURL("/photos/lib/2020/Trip/a.jpg"));
    EXPECT_EQ(getReadURL(plain), fileURL("/photos/lib/2020/Trip/a.jpg").url());

    const auto importing = addFile("b.jpg");
    importing.localFlags(LocalFileFlagSet{LocalFileFlag::importing});
    EXPECT_FALSE(getReadURLNode(importing));
    EXPECT_TRUE(getReadURL(importing).empty());
    importing.importSourceURL(fileURL("/media/card/B.JPG"));
    EXPECT_EQ(getReadURLNode(importing), fileURL("/media/card/B.JPG"));

    const auto cached = addFile("c.jpg");
    cached.localFlags(LocalFileFlagSet{LocalFileFlag::jitCache});
    cached.importSourceURL(fileURL("/media/card/C.JPG"));
    EXPECT_EQ(getReadURLNode(cached), fileURL("/media/card/C.JPG"));

    const auto missing = addFile("d.jpg");
    missing.localFlags(LocalFileFlagSet{LocalFileFlag::missing});
    EXPECT_EQ(getReadURLNode(missing), urlNode(getQuilloFileURL(missing)));
    EXPECT_EQ(getReadURL(missing).scheme(), "quillo-file");

    const auto trashed = addFile("e.jpg");
    root.instance().trashCan().files().add(trashed);
    trashed.localFlags(LocalFileFlagSet{LocalFileFlag::missing});
    trashed.flags(FileFlagSet{FileFlag::inTrash});
    EXPECT_EQ(getReadURLNode(trashed), fileURL(("/photos/lib/.trash/" + id(trashed).toString() + ".jpg").c_str()));

    const auto unowned = fileWithPath("f.jpg");
    EXPECT_EQ(getReadURLNode(unowned), urlNode(getQuilloFileURL(unowned)));
}

using QuilloFileURLDeathTest = QuilloFileURLTest;

TEST_F(QuilloFileURLDeathTest, OtherSchemesAreCallerErrors)
{
    NodeID id;
    StrongChecksum checksum{};
    bool onlyCached = false;
    EXPECT_DEATH(decodeQuilloFileURL(URL::parse("file:///x"), id, checksum, onlyCached),
                 "Unexpected file schema for decoding quillo-file URL: file");
}

} // namespace
} // namespace quillo
