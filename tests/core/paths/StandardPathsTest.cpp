/*
 * Checks where the standard folders are looked for. getStandardPathFor() takes the home folder as
 * an argument, so tests can pass a made-up or temporary one; getStandardPath() takes it from the
 * password database. Documents, pictures and desktop come from the list in .config/user-dirs.dirs
 * below home, with an English default name when the list has no usable entry.
 */
#include "core/paths/StandardPaths.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

TEST(StandardPathsTest, FixedFoldersBelowTheHomeFolder)
{
    const fs::path home = "/home/ann";
    const std::pair<StandardPath, fs::path> cases[] = {
        {StandardPath::userConfig, "/home/ann/.config"},
        {StandardPath::userData, "/home/ann/.local/lib"},
        {StandardPath::userCacheData, "/home/ann/.cache"},
        {StandardPath::tempData, "/tmp"},
        {StandardPath::home, "/home/ann"},
        {StandardPath::programs, "/usr/local/bin"},
    };
    for (const auto& [kind, expected] : cases)
        EXPECT_EQ(getStandardPathFor(kind, home), expected) << static_cast<int>(kind);
}

class UserDirectoriesTest : public ::testing::Test {
protected:
    // Writes the list before asking, so each call answers from the text just given.
    fs::path pictures(const std::string& userDirs)
    {
        dir.write(".config/user-dirs.dirs", userDirs);
        return getStandardPathFor(StandardPath::pictures, dir.path());
    }

    test::TempDir dir;
};

TEST_F(UserDirectoriesTest, PicturesFromTheList)
{
    struct Case {
        const char* name;
        std::string userDirs;
        // An empty path here stands for the home folder itself.
        std::optional<fs::path> belowHome; // else an absolute result
        fs::path absolute = {};
    };
    // An entry counts if its line, with outer white space removed, starts with the exact key and
    // has a quoted, non-empty value; the first such entry wins. "$HOME//etc" must lose both
    // slashes, since joining home with "/etc" in std::filesystem would give "/etc".
    const Case cases[] = {
        {"below home", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "Bilder"},
        {"absolute", "XDG_PICTURES_DIR=\"/srv/photos\"\n", std::nullopt, "/srv/photos"},
        {"exactly $HOME/", "XDG_PICTURES_DIR=\"$HOME/\"\n", ""},
        {"comment ignored", "# XDG_PICTURES_DIR=\"/srv/photos\"\n#XDG_PICTURES_DIR=\"/x\"\n", "Pictures"},
        {"no matching line", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_PICTURESX_DIR=\"/x\"\n", "Pictures"},
        {"empty list", "", "Pictures"},
        {"white space around", "\n  \t XDG_PICTURES_DIR=\"$HOME/Fotos\"  \r\n", "Fotos"},
        {"first match wins", "XDG_PICTURES_DIR=\"$HOME/one\"\nXDG_PICTURES_DIR=\"$HOME/two\"", "one"},
        {"missing closing quote", "XDG_PICTURES_DIR=\"$HOME/open\n", "Pictures"},
        {"prefix only", "XDG_PICTURES_DIR=\"\n", "Pictures"},
        {"empty value names no folder", "XDG_PICTURES_DIR=\"\"\nXDG_PICTURES_DIR=\"$HOME/next\"", "next"},
        {"extra slashes stay below home", "XDG_PICTURES_DIR=\"$HOME//etc\"", "etc"},
        {"nested folder", "XDG_PICTURES_DIR=\"$HOME/Media/Photos\"", "Media/Photos"},
    };
    for (const auto& c : cases) {
        // Joining with an empty path would add a trailing slash, and std::filesystem compares
        // "/a/" and "/a" as different paths.
        const fs::path expected = c.belowHome ? (c.belowHome->empty() ? dir.path() : dir.path() / *c.belowHome)
                                              : c.absolute;
        EXPECT_EQ(pictures(c.userDirs), expected) << c.name;
    }
}

TEST_F(UserDirectoriesTest, EachFolderHasItsNameAndDefault)
{
    dir.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(getStandardPathFor(StandardPath::documents, dir.path()), dir.path() / "Dokumente");
    EXPECT_EQ(getStandardPathFor(StandardPath::pictures, dir.path()), dir.path() / "Pictures");
    EXPECT_EQ(getStandardPathFor(StandardPath::desktop, dir.path()), dir.path() / "Desktop");

    dir.write(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/desk\"\n");
    EXPECT_EQ(getStandardPathFor(StandardPath::documents, dir.path()), dir.path() / "Documents");
    EXPECT_EQ(getStandardPathFor(StandardPath::desktop, dir.path()), "/desk");
}

TEST_F(UserDirectoriesTest, UnreadableListIsAnError)
{
    // This test writes no list. A missing file throws, whereas an empty one gives the default;
    // userConfig does not need the list and still works.
    EXPECT_THROW(getStandardPathFor(StandardPath::pictures, dir.path()), std::runtime_error);
    EXPECT_EQ(getStandardPathFor(StandardPath::userConfig, dir.path()), dir.path() / ".config");
}

// Restores an environment variable when it goes.
class ScopedEnv {
public:
    // Keeps the pointer to the name, so the name must outlive this object; string literals do.
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        // The old value is copied, because setenv() may make the pointer from getenv() invalid.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        // A variable that was not set is removed again, which differs from setting it to empty
        // text.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(StandardPathsTest, HomeComesFromThePasswordDatabaseNotFromHOME)
{
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // The copy is needed because getpwuid() may reuse its storage on a later call.
    const fs::path home = entry->pw_dir;

    test::TempDir other;
    // Both variables point elsewhere, so a lookup that used either would give a path below that
    // folder.
    ScopedEnv env("HOME", other.path().string());
    ScopedEnv xdg("XDG_CONFIG_HOME", other.path().string());

    EXPECT_EQ(getStandardPath(StandardPath::home), home);
    EXPECT_EQ(getStandardPath(StandardPath::userConfig), home / ".config");
    EXPECT_EQ(getStandardPath(StandardPath::userData), home / ".local/lib");
    EXPECT_EQ(getStandardPath(StandardPath::tempData), "/tmp");
}

} // namespace
} // namespace quillo
