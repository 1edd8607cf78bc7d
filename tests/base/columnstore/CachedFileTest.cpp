#include "base/columnstore/CachedFile.h"

#include <fcntl.h>
#include <random>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace quillo::columnstore {
namespace {

// Small and large writes, small and large reads and write-backs in random
// order, checked against a plain copy of the content.
TEST(CachedFile, AgreesWithAPlainCopyThroughBlocksExtentsAndWriteBacks)
{
    test::TempDir dir;
    auto path = dir.write("file", std::string(10'000, 'a'));
    std::string model(10'000, 'a');
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int writeBacks = 0;
    CachedFile file(fd, path, 4096, 16384);
    file.setBeforeWriteBack([&] { ++writeBacks; });
    std::mt19937 random(5);
    for (int step = 0; step < 3000; ++step) {
        auto action = random() % 10;
        bool large = random() % 3 == 0;
        std::size_t count = large ? CachedFile::directReadSize + random() % 30000 : 1 + random() % 6000;
        std::uint64_t position = random() % (model.size() + 100);
        if (action < 5) {
            std::string bytes(count, static_cast<char>('b' + step % 20));
            file.write(position, bytes.data(), bytes.size());
            if (model.size() < position + count)
                model.resize(position + count, '\0');
            model.replace(position, count, bytes);
        } else if (action < 9) {
            if (position >= model.size())
                continue;
            count = std::min<std::size_t>(count, model.size() - position);
            std::string back(count, '\0');
            file.read(position, back.data(), count);
            ASSERT_EQ(back, model.substr(position, count)) << "step " << step;
        } else {
            file.writeBack();
            EXPECT_FALSE(file.dirty());
        }
        ASSERT_EQ(file.size(), model.size());
    }
    EXPECT_GT(writeBacks, 10);
    std::string past(1, '\0');
    EXPECT_THROW(file.read(model.size(), past.data(), 1), std::runtime_error);
    file.close();
    EXPECT_EQ(test::readNative(path), model);
}

} // namespace
} // namespace quillo::columnstore
