// Failures of the storage underneath the safe replacement of files, injected
// step by step with the memory handler.
#include <array>
#include <cerrno>
#include <utility>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "base/storage/Storage.h"
#include "filesystem/io/FileCopy.h"
#include "support/LoopTest.h"
#include "support/MemoryStorage.h"

namespace quillo {
namespace {

using test::MemoryStorage;
using test::runInLoop;
using test::StorageStep;

URLNode mem(const std::string& path) { return parseURLNode("mem:" + path); }

std::string content(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

const char* stepName(StorageStep step)
{
    switch (step) {
    case StorageStep::read: return "read";
    case StorageStep::write: return "write";
    case StorageStep::sync: return "sync";
    case StorageStep::rename: return "rename";
    case StorageStep::remove: return "remove";
    }
    return "?";
}

// Where a copy through a temporary sibling fails: reading the source,
// writing or syncing the temporary file, or renaming it onto the target. A
// fault that no step of the copy reaches (no message) lets it succeed.
struct CopyFault {
    const char* name;
    StorageStep step;
    bool byBytes;
    std::uint64_t after; // calls or bytes
    int error;
    std::string message; // empty: the copy succeeds
};

class CopyThroughTemporary : public testing::TestWithParam<CopyFault> {};

TEST_P(CopyThroughTemporary, FailureKeepsTheTargetWholeAndLeavesNoTemporary)
{
    const CopyFault& c = GetParam();
    const std::string source = content(300 * 1024);
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "existing target" : "new target");
        runInLoop([&] {
            MemoryStorage& storage = MemoryStorage::fresh();
            storage.put("/d/src", source);
            if (targetExists)
                storage.put("/d/dst", "the good old content");
            if (c.byBytes)
                storage.failAfterBytes(c.step, c.after, c.error);
            else
                storage.failAfterCalls(c.step, c.after, c.error);
            try {
                copyFile(mem("/d/src"), mem("/d/dst"), true);
                EXPECT_TRUE(c.message.empty()) << "no failure";
            } catch (const std::system_error& e) {
                EXPECT_EQ(e.code(), std::error_code(c.error, std::generic_category()));
                EXPECT_EQ(std::string(e.what()), c.message);
            }
            if (c.message.empty()) {
                ASSERT_TRUE(storage.get("/d/dst"));
                EXPECT_EQ(storage.get("/d/dst")->content, source);
                EXPECT_EQ(storage.paths(), (std::vector<std::string>{"/d/dst", "/d/src"}));
            } else if (targetExists) {
                ASSERT_TRUE(storage.get("/d/dst"));
                EXPECT_EQ(storage.get("/d/dst")->content, "the good old content");
                EXPECT_EQ(storage.paths(), (std::vector<std::string>{"/d/dst", "/d/src"}));
            } else {
                EXPECT_EQ(storage.paths(), std::vector<std::string>{"/d/src"});
            }
            EXPECT_EQ(storage.get("/d/src")->content, source);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(
    FailurePoints, CopyThroughTemporary,
    testing::Values(
        CopyFault{"sourceUnreadable", StorageStep::read, false, 0, EIO, "Failed to read file: Input/output error"},
        CopyFault{"sourceBreaksMidway", StorageStep::read, true, 100 * 1024, EIO,
                  "Failed to read file: Input/output error"},
        CopyFault{"diskFullAtOnce", StorageStep::write, true, 0, ENOSPC,
                  "Failed to write file: No space left on device"},
        CopyFault{"diskFullMidway", StorageStep::write, true, 123457, ENOSPC,
                  "Failed to write file: No space left on device"},
        CopyFault{"firstWriteFails", StorageStep::write, false, 0, EIO, "Failed to write file: Input/output error"},
        CopyFault{"syncFails", StorageStep::sync, false, 0, EIO, "Failed to sync file: Input/output error"},
        CopyFault{"renameFails", StorageStep::rename, false, 0, EIO,
                  "Failed to rename /d/.dst.tmp to /d/dst: Input/output error"},
        // The disk fills up right after the temporary file: putting it in
        // place writes nothing more.
        CopyFault{"diskFullOnceTheTemporaryIsWritten", StorageStep::write, true, 300 * 1024, ENOSPC, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Every call of every step of a fault-free copy or move, tried one by one as
// the failure point: the operation fails, the source stays, the target is
// either as it was or absent, and no temporary file remains.
TEST(CopyAndMoveThroughTemporary, FailingAtAnyStepBeforeThePlacementChangesNothing)
{
    const std::string source = content(200 * 1024);
    using Operation = void (*)(URLNode, URLNode, bool);
    const std::pair<const char*, Operation> operations[] = {{"copy", &copyFile}, {"move", &moveFile}};
    runInLoop([&] {
        int tried = 0;
        for (const auto& [operationName, operation] : operations) {
            for (bool targetExists : {true, false}) {
                auto prepare = [&] {
                    MemoryStorage& storage = MemoryStorage::fresh();
                    storage.put("/d/src", source);
                    if (targetExists)
                        storage.put("/d/dst", "the good old content");
                    return &storage;
                };
                MemoryStorage* counting = prepare();
                operation(mem("/d/src"), mem("/d/dst"), true);
                ASSERT_EQ(counting->get("/d/dst")->content, source) << operationName;
                std::array<std::size_t, 4> calls{};
                const StorageStep steps[] = {StorageStep::read, StorageStep::write, StorageStep::sync,
                                             StorageStep::rename};
                for (std::size_t i = 0; i < calls.size(); ++i)
                    calls[i] = counting->calls(steps[i]);
                for (std::size_t i = 0; i < calls.size(); ++i) {
                    for (std::size_t call = 0; call < calls[i]; ++call) {
                        SCOPED_TRACE(std::string(operationName) + (targetExists ? ", existing target, " : ", new target, ") +
                                     stepName(steps[i]) + " call " + std::to_string(call));
                        MemoryStorage& storage = *prepare();
                        storage.failAfterCalls(steps[i], call);
                        EXPECT_THROW(operation(mem("/d/src"), mem("/d/dst"), true), std::system_error);
                        ASSERT_TRUE(storage.get("/d/src"));
                        EXPECT_EQ(storage.get("/d/src")->content, source);
                        if (targetExists) {
                            ASSERT_TRUE(storage.get("/d/dst"));
                            EXPECT_EQ(storage.get("/d/dst")->content, "the good old content");
                            EXPECT_EQ(storage.paths(), (std::vector<std::string>{"/d/dst", "/d/src"}));
                        } else {
                            EXPECT_EQ(storage.paths(), std::vector<std::string>{"/d/src"});
                        }
                        ++tried;
                    }
                }
            }
        }
        EXPECT_GE(tried, 16);
    });
}

// writeBinary of the memory handler replaces files as the "file" handler
// does, so tests of code above it can fail each step of a save. Every call of
// every step of a fault-free save is tried as the failure point.
TEST(MemoryStorage, WriteBinaryFailingAtAnyStepKeepsTheOldFile)
{
    runInLoop([] {
        const std::string bytes = content(5000);

        int tried = 0;
        for (StorageStep step : {StorageStep::write, StorageStep::sync, StorageStep::rename}) {
            MemoryStorage& counting = MemoryStorage::fresh();
            counting.put("/catalog", "old");
            lookupStorageNode(mem("/catalog").url()).writeBinary(bytes, IOPriority{0});
            ASSERT_EQ(counting.get("/catalog")->content, bytes);
            ASSERT_EQ(counting.paths(), std::vector<std::string>{"/catalog"});
            const std::size_t calls = counting.calls(step);
            for (std::size_t call = 0; call < calls; ++call) {
                SCOPED_TRACE(std::string(stepName(step)) + " call " + std::to_string(call));
                MemoryStorage& storage = MemoryStorage::fresh();
                storage.put("/catalog", "old");
                storage.failAfterCalls(step, call);
                EXPECT_THROW(lookupStorageNode(mem("/catalog").url()).writeBinary(bytes, IOPriority{0}),
                             std::system_error);
                EXPECT_EQ(storage.get("/catalog")->content, "old");
                EXPECT_EQ(storage.paths(), std::vector<std::string>{"/catalog"});
                ++tried;
            }
        }
        EXPECT_GE(tried, 3);
    });
}

} // namespace
} // namespace quillo
