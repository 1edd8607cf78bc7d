/*
 * Checks how file names are sorted by their extension into a broad type, an image class and media
 * or not. Two tables list extensions as words parted by blanks, and each word is tried in lower
 * and upper case. A third table holds whole names with unusual dots, blanks and lengths. The
 * functions get bare names, and no file is created for them.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "filesystem/FileType.h"

namespace quillo {
namespace {

// Gives views into the caller's text, which must outlive the result; the tables pass string
// literals. Two blanks in a row would give an empty word, and the counts in the tables would then
// be off.
std::vector<std::string_view> split(std::string_view list)
{
    std::vector<std::string_view> words;
    while (!list.empty()) {
        const std::size_t blank = list.find(' ');
        words.push_back(list.substr(0, blank));
        // The last word has no blank after it. It needs its own branch, since npos + 1 wraps to 0
        // and the loop would take the same word forever.
        list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
    }
    return words;
}

// Changes ASCII letters only and does not depend on the locale: "cr2" becomes "CR2", with the
// digit as it was.
std::string upper(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

TEST(FileTypeTest, EveryExtensionOfTheTypeTable)
{
    struct Row {
        FileType type;
        const char* extensions;
        std::size_t count;
    };
    // Neighbouring literals join without a separator, so a piece that is continued ends in a
    // blank. Without it "fff" and "gpr" would become one word.
    const Row rows[] = {
        {FileType::image,
         "3fr afphoto ari arw bay bmp bmq cap cine cr2 cr3 crw cs1 data dc2 dcr dcs dds dng drf dsc eip erf exr fff "
         "gpr hdp hdr heic hif ia iiq jpeg jpg jxl jxr k25 kdc kra mdc mef mos mrw nef nrw obm orf pef png psb psd ptx "
         "pxd pxn r3d raf raw rdc rw2 rwl rwz sr2 srf srw sti tga tif tiff wdp webp x3f xcf",
         72},
        {FileType::movie, "avi divx flv gif h264 hevc jng m2ts m4v mkv mng mov mp4 mpeg mpg mts mxf ts webm wmv", 20},
        {FileType::audio, "aac mp3 wav", 3},
        {FileType::document, "pdf", 1},
        {FileType::xmp, "xmp", 1},
    };
    for (const Row& row : rows) {
        const auto extensions = split(row.extensions);
        // The count catches a word that was lost, added or joined to its neighbour, which the loop
        // below could not tell from a shorter table.
        EXPECT_EQ(extensions.size(), row.count);
        for (std::string_view extension : extensions) {
            const std::string name = "file." + std::string(extension);
            EXPECT_EQ(getFileType(name), row.type) << name;
            EXPECT_EQ(getFileType("FILE." + upper(extension)), row.type) << name;
            // Images and movies count as media; audio, documents and xmp do not.
            EXPECT_EQ(isMediaFile(name), row.type == FileType::image || row.type == FileType::movie) << name;
        }
    }
}

TEST(FileTypeTest, EveryExtensionOfTheImageClassTable)
{
    struct Row {
        ImageFileClass imageClass;
        const char* extensions;
        std::size_t count;
    };
    // Only some image extensions have a class of their own. Others, such as "webp", are images of
    // class other, as the cases in the next test show.
    const Row rows[] = {
        {ImageFileClass::raw,
         "3fr ari arw bay cap cr2 cr3 crw data dcr dcs dng drf eip erf fff gpr iiq k25 kdc mdc mef mos mrw nef nrw obm "
         "orf pef ptx pxn r3d raf raw rw2 rwl rwz sr2 srf srw x3f",
         41},
        {ImageFileClass::jpeg, "jpeg jpg", 2},
        {ImageFileClass::tiff, "tif tiff", 2},
        {ImageFileClass::photoshop, "psb psd", 2},
    };
    for (const Row& row : rows) {
        const auto extensions = split(row.extensions);
        EXPECT_EQ(extensions.size(), row.count);
        for (std::string_view extension : extensions) {
            const std::string name = "file." + std::string(extension);
            EXPECT_EQ(getImageFileClass(name), row.imageClass) << name;
            EXPECT_EQ(getImageFileClass("x." + upper(extension)), row.imageClass) << name;
            // Ties the two tables together: a name with one of these classes must also be of type
            // image.
            EXPECT_EQ(getFileType(name), FileType::image) << name;
        }
    }
}

TEST(FileTypeTest, Names)
{
    struct Case {
        std::string name;
        FileType type;
        ImageFileClass imageClass;
        bool media;
    };
    // Only the part after the last dot decides, so "photo.jpg.txt" is unknown and "notes.txt.jpg"
    // is a jpeg. A dot at the very start begins a hidden name and no extension: ".jpg" is unknown,
    // ".hidden.jpg" an image. The text is taken literally: "%67" is not decoded to "g", and a
    // blank at the end is not trimmed. Extensions of 63, 64 and 200 characters must simply be
    // unknown.
    const Case cases[] = {
        {"IMG_0001.JPG", FileType::image, ImageFileClass::jpeg, true},
        {"img_0001.jpg", FileType::image, ImageFileClass::jpeg, true},
        {"clip.MOV", FileType::movie, ImageFileClass::other, true},
        {"song.mp3", FileType::audio, ImageFileClass::other, false},
        {"IMG_0001.XMP", FileType::xmp, ImageFileClass::other, false},
        {"scan.pdf", FileType::document, ImageFileClass::other, false},
        {"animation.gif", FileType::movie, ImageFileClass::other, true},
        {"photo.heic", FileType::image, ImageFileClass::other, true},
        {"photo.webp", FileType::image, ImageFileClass::other, true},
        {"DSC_1.NEF", FileType::image, ImageFileClass::raw, true},
        {"archive.tar.gz", FileType::unknown, ImageFileClass::other, false},
        {"photo.jpg.txt", FileType::unknown, ImageFileClass::other, false},
        {"notes.txt.jpg", FileType::image, ImageFileClass::jpeg, true},
        {"archive", FileType::unknown, ImageFileClass::other, false},
        {".hidden", FileType::unknown, ImageFileClass::other, false},
        {".jpg", FileType::unknown, ImageFileClass::other, false},
        {".hidden.jpg", FileType::image, ImageFileClass::jpeg, true},
        {"name.", FileType::unknown, ImageFileClass::other, false},
        {"", FileType::unknown, ImageFileClass::other, false},
        {"a.jp%67", FileType::unknown, ImageFileClass::other, false},
        {"a.jpg ", FileType::unknown, ImageFileClass::other, false},
        {"a." + std::string(63, 'x'), FileType::unknown, ImageFileClass::other, false},
        {"a." + std::string(64, 'x'), FileType::unknown, ImageFileClass::other, false},
        {"a." + std::string(200, 'j'), FileType::unknown, ImageFileClass::other, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getFileType(c.name), c.type) << c.name;
        EXPECT_EQ(getImageFileClass(c.name), c.imageClass) << c.name;
        EXPECT_EQ(isMediaFile(c.name), c.media) << c.name;
    }
}

} // namespace
} // namespace quillo
