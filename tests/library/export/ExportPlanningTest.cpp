// Export planning: the settings checksum, output sizes without overflow,
// pattern names and their counters, target containment and the
// disambiguation of colliding targets.
#include <filesystem>
#include <map>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/export/ExportPlanning.h"
#include "library/relations/RelationWorld.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;

// Two lowercase digits per byte, so a 16 byte digest gives 32 characters in the form that openssl
// prints.
std::string hex(const FixedBytes<16>& bytes)
{
    std::string out;
    for (auto b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

URLNode folderURL(const char* path) { return urlNode(std::filesystem::path(path)); }

TEST(ExportSettingsHashTest, DigestOfTheCatalogTextModeAndFolder)
{
    ExportSettings settings;
    settings.filenamePattern = Text("<yyyy>/<name>");
    const URLNode folder = folderURL("/exports/x y");
    // The hashed text is the settings JSON, a digit for the target mode and, for absolute targets,
    // the folder URL in quotes. Nothing separates the parts.
    const std::string input = exportSettingsHashInput(settings, ExportTargetMode::absolute, folder);
    EXPECT_EQ(input, exportSettingsToJson(settings) + "1" + "\"" + folder.toString() + "\"");
    // openssl md5 over the same bytes.
    EXPECT_EQ(hex(exportSettingsHash(settings, ExportTargetMode::absolute, folder)), "ba10422ab3d343e4e646915b009b9872") << input;

    EXPECT_EQ(exportSettingsHashInput(settings, ExportTargetMode::fileRelative, folder),
              exportSettingsToJson(settings) + "3")
        << "the folder counts only for absolute targets";
    EXPECT_NE(exportSettingsHash(settings, ExportTargetMode::absolute, folder),
              exportSettingsHash(settings, ExportTargetMode::absolute, folderURL("/exports/other")));
}

TEST(ExportOutputSizeTest, Table)
{
    struct Case {
        const char* name;
        ExportSizeMode mode;
        // Goes into both sizeDimensionLimit and sizeDimension, so one column serves the fitting
        // and the exact modes. When fitting, 0 leaves that axis unlimited.
        GenVector<std::int32_t, 2> limit;
        std::uint32_t megapixels;
        // Source sizes are 64-bit so that rows can go past the int range of the result.
        std::int64_t w, h;
        GenVector<std::int32_t, 2> expected; // {0, 0}: refused
    };
    // Fitting rounds to nearest: 4000 * 2000 / 3000 = 2666.7 gives 2667. With no limits the longer
    // side grows to the largest int, and a 1 x 3 source gets 2147483647 / 3 = 715827882 as its
    // width. The pixel limit rounds down: 24 million pixels against 12 million scale by 0.7071, so
    // 6000 x 4000 becomes 4242 x 2828. A strip of 1 x 100000000 against one million scales by 0.1,
    // its width falls to 0, and it is refused.
    const Case cases[] = {
        {"portrait fit to width", ExportSizeMode::limitDimensions, {2000, 0}, 0, 3000, 4000, {2000, 2667}},
        {"enlarged into the box", ExportSizeMode::limitDimensions, {2000, 2000}, 0, 1000, 500, {2000, 1000}},
        {"no limits, square", ExportSizeMode::limitDimensions, {0, 0}, 0, 1, 1, {2147483647, 2147483647}},
        {"no limits, narrow", ExportSizeMode::limitDimensions, {0, 0}, 0, 1, 3, {715827882, 2147483647}},
        {"exactly the pixel limit", ExportSizeMode::limitPixelCount, {}, 12, 4000, 3000, {4000, 3000}},
        {"over the pixel limit", ExportSizeMode::limitPixelCount, {}, 12, 6000, 4000, {4242, 2828}},
        {"pixel limit on an extreme strip", ExportSizeMode::limitPixelCount, {}, 1, 1, 100'000'000, {0, 0}},
        {"pixel limit past 32-bit products", ExportSizeMode::limitPixelCount, {}, 1, 3'000'000'000, 2, {0, 0}},
        {"exact", ExportSizeMode::exact, {7, 9}, 0, 100, 100, {7, 9}},
        {"exact zero", ExportSizeMode::exact, {0, 9}, 0, 100, 100, {0, 0}},
        {"exact negative", ExportSizeMode::exact, {5, -1}, 0, 100, 100, {0, 0}},
        {"original past the int range", ExportSizeMode::original, {}, 0, 3'000'000'000, 1, {0, 0}},
        {"original", ExportSizeMode::original, {}, 0, 1, 1, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSettings settings;
        settings.sizeMode = c.mode;
        settings.sizeDimensionLimit = c.limit;
        settings.sizeDimension = c.limit;
        settings.sizeMegapixelLimit = c.megapixels;
        // A zero width marks a refused row. Such rows must throw, and with the same message
        // whatever the reason.
        if (c.expected[0] == 0) {
            try {
                exportOutputSize(settings, c.w, c.h);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Export output size out of range");
            }
            continue;
        }
        const auto size = exportOutputSize(settings, c.w, c.h);
        EXPECT_EQ(size[0], c.expected[0]);
        EXPECT_EQ(size[1], c.expected[1]);
    }
}

class ExportNamesTest : public ::testing::Test, public test::RelationWorld {
protected:
    // Times count in units of 100 ns, 864000000000 to a day. The offset of 719162 days makes day 0
    // fall on 1970-01-01, and the default day 19797 lies in March 2024. The last term adds one
    // hour, which keeps the time off the day boundary.
    static Metadata capturedOn(int daysSinceEpoch)
    {
        Metadata metadata;
        metadata.captureTime = ZonedTime::utc((719162LL + daysSinceEpoch) * 864'000'000'000LL + 36'000'000'000LL);
        return metadata;
    }
    // The extension is fixed to jpg, whatever the source file has. The parameter hides the
    // inherited file(), hence this->.
    std::string name(const char* file, const char* pattern, const Metadata& metadata = capturedOn(19797))
    {
        return getFilenameForPattern(this->file(file), "jpg", metadata, pattern, [&](const std::string& folder) {
            // A folder seen for the first time starts at zero, so its first number is startCount;
            // each further request for the same folder yields the next one.
            return counters[folder]++ + startCount;
        });
    }
    std::map<std::string, std::uint64_t> counters;
    std::uint64_t startCount = 1;
};

TEST_F(ExportNamesTest, PatternCountersBelongToTheFolder)
{
    addEvent("e", {"a.CR2", "b.JPG", "c.TIF"});
    // The counter is asked for with the expanded folder, "2024/03", so three files of different
    // names and types that land there share one sequence.
    EXPECT_EQ(name("a.CR2", "<yyyy>/<mm>/<name>-<nnn>.<ext>"), "2024/03/a-001.jpg");
    EXPECT_EQ(name("b.JPG", "<yyyy>/<mm>/<name>-<nnn>.<ext>"), "2024/03/b-002.jpg");
    EXPECT_EQ(name("c.TIF", "<yyyy>/<mm>/<name>-<nnn>.<ext>"), "2024/03/c-003.jpg");
    EXPECT_EQ(counters.count("2024/03"), 1u);

    // Start again from 0 with no folder known, so the numbers below do not depend on the calls
    // above.
    startCount = 0;
    counters.clear();
    // Each counter variable makes its own request, so two in one pattern give consecutive numbers
    // in a single name.
    EXPECT_EQ(name("a.CR2", "<nn>_<nn>"), "00_01");
    // The result is an encoded URL path: the space turns into %20, directly followed by the day
    // 01, and the backslash turns into a folder separator.
    EXPECT_EQ(name("a.CR2", "<d>.<m>.<yy> <dd>\\<yyyy>", capturedOn(0)), "1.1.70%2001/1970");
    // Without a capture time the date is the first day of year 1; it is not an error.
    EXPECT_EQ(name("a.CR2", "<yyyy>-<mm>-<dd>", Metadata{}), "0001-01-01");
}

TEST_F(ExportNamesTest, PatternFailures)
{
    addEvent("e", {"a.JPG"});
    // Variable names are case sensitive, and a run of n is accepted only up to a certain length:
    // three work above, seven do not.
    const std::pair<const char*, const char*> cases[] = {
        {"<Name>", "Unsupported variable: Name"},
        {"<name", "Missing closing '>'."},
        {"<nnnnnnn>", "Unsupported variable: nnnnnnn"},
    };
    for (const auto& [pattern, message] : cases) {
        try {
            name("a.JPG", pattern);
            ADD_FAILURE() << pattern;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
}

TEST_F(ExportNamesTest, CaptionsAndNamesStayInsideTheTargetFolder)
{
    auto event = addEvent("e", {"a.JPG"});
    // A caption is free text and must end up as one folder name. The leading dots are dropped and
    // each slash becomes a dash, so "../../x" gives "-..-x".
    event.caption(Text("../../x"));
    const std::string relative = name("a.JPG", "<event>/<name>.<ext>");
    EXPECT_EQ(relative, "-..-x/a.jpg");
    const URLNode folder = folderURL("/exports/T");
    const URLNode target = exportTargetInside(folder, relative);
    EXPECT_TRUE(folder.isAncestorOf(target));

    // Percent-encoded dots and slashes have to be refused like plain ones, in either letter case.
    // Empty segments, a trailing slash and the folder itself are refused too.
    for (const char* bad : {"", "..", "../x.jpg", "a/../../x.jpg", "%2e%2E/x.jpg", "a//b.jpg", ".", "a/", "%2Fetc"}) {
        SCOPED_TRACE(bad);
        try {
            exportTargetInside(folder, bad);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Export target is outside the target folder");
        }
    }
}

TEST_F(ExportNamesTest, Extensions)
{
    addEvent("e", {"IMG_1.CR2", "README", "clip.MOV", "doc.pdf", "p.PNG"});
    // Images take the extension of the export format, raw files included. Other files keep their
    // own extension in its original case, or none.
    EXPECT_EQ(getExtension(file("IMG_1.CR2"), ExportImageFormat::jpeg), "jpg");
    EXPECT_EQ(getExtension(file("p.PNG"), ExportImageFormat::tiff), "tif");
    EXPECT_EQ(getExtension(file("p.PNG"), ExportImageFormat::png), "png");
    EXPECT_EQ(getExtension(file("README"), ExportImageFormat::jpeg), "");
    EXPECT_EQ(getExtension(file("clip.MOV"), ExportImageFormat::jpeg), "MOV");
    EXPECT_EQ(getExtension(file("doc.pdf"), ExportImageFormat::png), "pdf");
}

TEST(DisambiguateTargetsTest, CollidingAndReservedTargets)
{
    const URLNode folder = folderURL("/exports/T");
    // An empty name gives an entry without a target, which names() below shows as "-".
    auto entries = [&](std::vector<const char*> names) {
        std::vector<ExportedFileInformation> result;
        for (const char* n : names) {
            ExportedFileInformation info;
            if (*n)
                info.target = folder / n;
            result.push_back(info);
        }
        return result;
    };
    auto names = [](const std::vector<ExportedFileInformation>& files) {
        std::vector<std::string> result;
        for (const auto& f : files)
            result.push_back(f.target ? std::string(f.target.encodedName()) : "-");
        return result;
    };

    // Earlier entries win. The second and third a.jpg become (1) and (2), so the entry that really
    // is called "a (1).jpg" finds its name taken and gets a further (1). The number goes before
    // the extension, and the entry without a target is passed over.
    auto files = entries({"a.jpg", "", "a.jpg", "a.jpg", "a%20(1).jpg", "README"});
    disambiguateTargets(files);
    EXPECT_THAT(names(files), ElementsAre("a.jpg", "-", "a%20(1).jpg", "a%20(2).jpg", "a%20(1)%20(1).jpg", "README"));

    // A target kept by an identical export is taken.
    files = entries({"a.jpg", "b"});
    disambiguateTargets(files, {folder / "a.jpg", folder / "b"});
    // Without an extension the number goes at the end of the name.
    EXPECT_THAT(names(files), ElementsAre("a%20(1).jpg", "b%20(1)"));
}

} // namespace
} // namespace quillo
