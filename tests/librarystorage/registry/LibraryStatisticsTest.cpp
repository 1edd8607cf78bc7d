#include "librarystorage/registry/LibraryStatistics.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "librarybase/store/Library.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo::registry {
namespace {

struct FileSample {
    const char* path;
    std::int64_t size;
    bool hidden = false;
    bool missing = false;
};

// A library with one shoe-box folder and one event; file sizes are kept in the caption.
std::unique_ptr<Library> libraryWith(const std::vector<FileSample>& inFolder, const std::vector<FileSample>& inEvent)
{
    auto library = std::make_unique<Library>();
    library->initializeRootNode(RootNodeData{});
    auto makeFile = [&](const FileSample& sample) {
        FileNodeData data;
        data.path = NodePath(Text(sample.path));
        data.caption = Text(std::to_string(sample.size));
        auto file = library->create(std::move(data));
        file.flags().hidden(sample.hidden);
        file.localFlags().missing(sample.missing);
        return file;
    };
    ShoeBoxFolderNodeData folderData;
    for (const FileSample& sample : inFolder)
        folderData.files.add(makeFile(sample));
    ShoeBoxNodeData boxData;
    boxData.folders.add(library->create(std::move(folderData)));
    library->rootNode().shoeBox(library->create(std::move(boxData)));
    EventNodeData eventData;
    for (const FileSample& sample : inEvent)
        eventData.files.add(makeFile(sample));
    library->rootNode().events().add(library->create(std::move(eventData)));
    return library;
}

LibraryStatsSources captionSizes(std::function<bool()> open = {})
{
    return {[](Node<FileNodeData> file) { return std::stoll(std::string(file.caption().view())); }, std::move(open)};
}

TEST(LibraryStatisticsTest, CountsVisibleMediaFilesAndTheSizeOfEveryPresentFile)
{
    test::runInLoop([] {
        auto library = libraryWith({{"a.jpg", 100}, {"b.MP4", 1000}, {"b.xmp", 7}, {"gone.jpg", 50, false, true}},
                                   {{"c.nef", 10}, {"hidden.jpg", 5, true}});
        LibraryStats stats = computeLibraryStats(*library, captionSizes());
        EXPECT_EQ(stats.numberOfImages, 4);  // a, b, gone and c
        EXPECT_EQ(stats.size, 100 + 1000 + 7 + 10 + 5);

        auto empty = libraryWith({}, {});
        EXPECT_EQ(computeLibraryStats(*empty, captionSizes()), LibraryStats{});
    });
}

TEST(LibraryStatisticsTest, AWalkWhoseLibraryClosesKeepsTheEarlierNumbers)
{
    test::runInLoop([] {
        test::LogCapture log;
        std::vector<FileSample> many(2500, FileSample{"x.jpg", 1});
        auto library = libraryWith(many, {});
        LibraryStats record{3, 4};
        bool open = true;
        updateLibraryStats(record, [&] { return computeLibraryStats(*library, captionSizes([&] { return open; })); });
        EXPECT_EQ(record, (LibraryStats{2500, 2500}));
        open = false;
        record = {3, 4};
        updateLibraryStats(record, [&] { return computeLibraryStats(*library, captionSizes([&] { return open; })); });
        EXPECT_EQ(record, (LibraryStats{3, 4}));
        EXPECT_TRUE(log.contains("Failed to update library stats: Library is no longer open"));
    });
}

TEST(LibraryStatisticsTest, TheWalkYieldsEveryThousandVisibleFiles)
{
    test::runInLoop([] {
        struct Case {
            int visible;
            int hidden;
            int yields;
        };
        for (Case c : {Case{999, 0, 0}, Case{2500, 0, 2}, Case{2500, 600, 2}, Case{3000, 0, 3}}) {
            std::vector<FileSample> files(c.visible, FileSample{"x.jpg", 1});
            files.insert(files.end(), c.hidden, FileSample{"h.jpg", 1, true});
            auto library = libraryWith(files, {});
            int asked = 0;
            LibraryStats stats = computeLibraryStats(*library, captionSizes([&] {
                ++asked;
                return true;
            }));
            EXPECT_EQ(asked, c.yields) << c.visible << " visible, " << c.hidden << " hidden";
            EXPECT_EQ(stats, (LibraryStats{c.visible, c.visible + c.hidden}));
        }
    });
}

TEST(LibraryStatisticsTest, AFileWhoseSizeCannotBeReadEndsTheRunAndKeepsTheShownNumbers)
{
    test::runInLoop([] {
        test::LogCapture log;
        auto library = libraryWith({{"a.jpg", 100}, {"broken.jpg", -1}}, {{"c.jpg", 10}});
        LibraryStatsSources sources{[](Node<FileNodeData> file) -> std::int64_t {
                                        if (file.path().view() == "broken.jpg")
                                            throw std::runtime_error("metadata unreadable");
                                        return std::stoll(std::string(file.caption().view()));
                                    },
                                    {}};
        for (LibraryStats shown : {LibraryStats{}, LibraryStats{5, 6}}) {
            LibraryStats record = shown;
            updateLibraryStats(record, [&] { return computeLibraryStats(*library, sources); });
            EXPECT_EQ(record, shown);
        }
        EXPECT_TRUE(log.contains("Failed to update library stats: metadata unreadable"));
    });
}

} // namespace
} // namespace quillo::registry
