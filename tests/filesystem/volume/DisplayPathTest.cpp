/*
 * Checks how native paths and URLs are turned into text for the user. The tests that depend on
 * drives load a recorded list with useDrives inside runInLoop and end with shutdownDriveWatcher.
 * The language and the device callback are set beyond the reach of a single test body, so the
 * fixture puts them back in TearDown.
 */
#include "filesystem/volume/DisplayPath.h"

#include <gtest/gtest.h>

#include "DriveFixture.h"
#include "base/translation/Locale.h"
#include "base/url/URLSchemes.h"
#include "core/paths/StandardPaths.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"

namespace quillo {
namespace {

using test::machineLsblk;
using test::runInLoop;

// A private-use code point and a U+2004 space. The cases expect it in front of paths shown from
// the home folder, but not in front of paths on a drive.
const std::string icon = "\uF015\u2004";

class DisplayPathTest : public test::DriveFixture {
protected:
    void TearDown() override
    {
        setLanguageLocale(m_savedLanguage);
        // An empty callback brings back the state in which sync URLs show as text, which
        // URLsShowTheirPlaceByScheme expects at its start.
        setDisplayPathDeviceCallback({});
    }

private:
    // Read while the fixture is constructed, so before the test body can change the language.
    std::string m_savedLanguage = getLanguageLocale();
};

TEST_F(DisplayPathTest, NativePathsStartAtTheHomeFolderOrTheDrive)
{
    runInLoop([&] {
        useDrives(machineLsblk);
        const std::filesystem::path home = "/home/u";
        struct Case {
            const char* path;
            DisplayPathMode mode;
            std::string expected;
        };
        // The text starts at the last name of the home folder or at the drive's label:
        // "/home/u/Pictures/Trip" loses "/home/", and "/media/u/CARD/DCIM/100" loses "/media/u/".
        // A trailing slash is dropped, and "e" followed by U+0301 comes out as the single U+00E9.
        const Case cases[] = {
            {"/home/u/Pictures/Trip", DisplayPathMode::plain, "u/Pictures/Trip"},
            {"/home/u/Pictures/Trip", DisplayPathMode::locationIcon, icon + "u/Pictures/Trip"},
            {"/home/u/Pictures/Trip/", DisplayPathMode::plain, "u/Pictures/Trip"},
            {"/home/u", DisplayPathMode::locationIcon, icon + "u"},
            {"/media/u/CARD/DCIM/100", DisplayPathMode::plain, "CARD/DCIM/100"},
            {"/media/u/CARD/DCIM/100", DisplayPathMode::locationIcon, "CARD/DCIM/100"},
            {"/media/u/CARD", DisplayPathMode::plain, "CARD"},
            {"/media/u/My Card/Caf\u0065\u0301", DisplayPathMode::plain, "My Card/Caf\u00e9"},
            // not below the home folder, only beside it; the system disk has no label
            {"/home/user2/x", DisplayPathMode::locationIcon, "home/user2/x"},
            {"", DisplayPathMode::plain, ""},
        };
        for (const auto& c : cases)
            EXPECT_EQ(getDisplayPathWithHome(c.path, c.mode, home), c.expected) << c.path;

        // Without a known home folder, and on no drive at all.
        useDrives(R"({"blockdevices": [{"name": "sdb1", "type": "rom", "mountpoint": "/media/u/CARD", "uuid": "c1", "label": "CARD"}]})");
        // This list has no drive at "/", so nothing contains the path and it keeps its leading
        // slash, unlike "home/user2/x" above.
        EXPECT_EQ(getDisplayPathWithHome("/home/u/x", DisplayPathMode::plain, ""), "/home/u/x");
        EXPECT_EQ(getDisplayPathWithHome("/media/u/CARD/x", DisplayPathMode::plain, ""), "CARD/x");
        shutdownDriveWatcher();
    });
}

TEST_F(DisplayPathTest, DisplayNamesAreLastNamesInNFC)
{
    runInLoop([] {
        // The root has no last name and stands for itself. In the last case three bytes of UTF-8,
        // "e" and U+0301, become the two bytes of U+00E9.
        const std::pair<const char*, const char*> cases[] = {
            {"/", "/"},
            {"/a/b", "b"},
            {"/a/b/", "b"},
            {"/a/Caf\u0065\u0301", "Caf\u00e9"},
        };
        for (const auto& [path, name] : cases)
            EXPECT_EQ(getDisplayName(path), name) << path;
    });
}

TEST_F(DisplayPathTest, URLsShowTheirPlaceByScheme)
{
    registerCommonInternetScheme("quillo-sync", 0);
    runInLoop([&] {
        useDrives(machineLsblk);
        // "Photos Library" below is compared literally, so the test sets the language itself
        // instead of taking the one in force.
        setLanguageLocale("-");
        auto node = [](const char* scheme, const char* host, const char* path) {
            return urlNode(scheme, host, URLPath::parse(path));
        };
        struct Case {
            URLNode url;
            std::string expected;
        };

        // Before the device callback is set, sync URLs show as text.
        EXPECT_EQ(getDisplayPath(node("quillo-sync", "dev", "/x"), DisplayPathMode::plain), "quillo-sync://dev/x");
        // An empty name means an unknown device, so the URL with host "other" keeps its full text.
        setDisplayPathDeviceCallback([](std::string_view host) { return host == "dev" ? "Laptop" : ""; });

        // "/" and "/$" both stand for the whole library, and "$" itself is not shown. Escapes are
        // decoded where a place has a name, as in "Summer Trip". The volume URL stays as text
        // although ABCD-1234 is in the drive list: display does not resolve it.
        const Case cases[] = {
            {urlNode(std::filesystem::path("/media/u/CARD/DCIM")), "CARD/DCIM"},
            {node("quillo-photokit", "", "/"), "Photos Library"},
            {node("quillo-photokit", "", "/$"), "Photos Library"},
            {node("quillo-photokit", "", "/$/Albums/Summer%20Trip"), "Photos Library/Albums/Summer Trip"},
            {node("quillo-sync", "dev", "/"), "Laptop"},
            {node("quillo-sync", "dev", "/Pictures/My%20Trip/a.jpg"), "Laptop/Pictures/My Trip/a.jpg"},
            {node("quillo-sync", "other", "/Pictures"), "quillo-sync://other/Pictures"},
            {node("vfs", "", "/x"), "vfs:/x"},
            {node("quillo-volume", "", "/ABCD-1234/x"), "quillo-volume:/ABCD-1234/x"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(getDisplayPath(c.url, DisplayPathMode::plain), c.expected) << c.url.toString();

        // The user's own home folder, with and without the icon.
        auto home = getStandardPath(StandardPath::home);
        std::string homeName = getDisplayName(home);
        EXPECT_EQ(getDisplayPath(urlNode(home / "Pictures"), DisplayPathMode::plain), homeName + "/Pictures");
        EXPECT_EQ(getDisplayPath(home / "Pictures", DisplayPathMode::locationIcon), icon + homeName + "/Pictures");
        shutdownDriveWatcher();
    });
}

TEST_F(DisplayPathTest, FileURLsWithoutNativePathShowAsText)
{
    runInLoop([] {
        test::LogCapture log;
        // "%2F" is a slash inside one name, which no native path can hold. The conversion
        // therefore fails, and the text keeps the escape.
        URLNode bad = urlNode("file", "", URLPath::parse("/a%2Fb/c"));
        EXPECT_EQ(getDisplayPath(bad, DisplayPathMode::plain), "file:///a%2Fb/c");
        EXPECT_TRUE(log.contains("Failed to convert file URL to native path: "));

        // Without this, the message from getDisplayPath would satisfy the next log check too.
        log.clear();
        EXPECT_FALSE(isPackageDirectory(bad));
        EXPECT_TRUE(log.contains("Failed to convert file URL to native path: "));
        // The ending ".app" alone does not make a package, neither as a URL nor as a native path.
        EXPECT_FALSE(isPackageDirectory(urlNode(std::filesystem::path("/a/b.app"))));
        EXPECT_FALSE(isPackageDirectory(std::filesystem::path("/a/b.app")));
    });
}

} // namespace
} // namespace quillo
