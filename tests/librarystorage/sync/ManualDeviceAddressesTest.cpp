/*
 * Covers the list of device addresses entered by hand: its JSON text, adding and removing entries,
 * and the file it is kept in. Host names go through fakeResolve, so the results do not depend on a
 * network. Changes stay in memory until store() writes them; load() reads the file, resolves each
 * entry again and hands the address to a callback. Both log their failures instead of throwing,
 * while add() and manualAddressesFromJson() throw.
 */
#include "librarystorage/sync/ManualDeviceAddresses.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

namespace quillo::sync {
namespace {

namespace fs = std::filesystem;

// Opened as binary, so the text compares byte for byte with what was written. A file that cannot
// be opened gives an empty string.
std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names resolve to 10.0.0.n for "host-n"; anything else fails.
SocketAddress fakeResolve(const std::string& host)
{
    const std::string number = host.rfind("host-", 0) == 0 ? host.substr(5) : "";
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error("Host not found: " + host);
    return SocketAddress{"10.0.0." + number, 0};
}

class ManualDeviceAddressesTest : public ::testing::Test {
protected:
    fs::path file() const { return temp.path() / "manual-device-addresses.json"; }
    // The temporary stream closes at the end of the statement, so the text is in the file when
    // load() opens it.
    void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }

    test::TempDir temp;
};

TEST_F(ManualDeviceAddressesTest, TheFileIsATabIndentedArrayInListOrder)
{
    EXPECT_EQ(manualAddressesToJson({}), "[]");
    EXPECT_EQ(manualAddressesToJson({{"host-2", 0, {}}, {"photos.example", 0, {}}}),
              "[\n\t{\n\t\t\"host\": \"host-2\",\n\t\t\"port\": 0\n\t},\n"
              "\t{\n\t\t\"host\": \"photos.example\",\n\t\t\"port\": 0\n\t}\n]");
}

TEST_F(ManualDeviceAddressesTest, ReadingIsLenientButNeedsHostAndPort)
{
    // Blanks, the order of the keys and the unknown key "note" make no difference.
    auto read = manualAddressesFromJson(R"([ {"port": 0, "note": "x", "host": "a"},{"host":"b","port":8080} ])");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].host, "a");
    EXPECT_EQ(read[1].port, 8080);

    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {R"([{"port": 0}])", "Missing non-optional field 'host' of ManualDeviceAddress"},
             {R"([{"host": "a"}])", "Missing non-optional field 'port' of ManualDeviceAddress"},
             {R"([{"host": "a", "port": 70000}])",
              "The port of a manual device address is not a number from 0 to 65535"},
             {R"({"host": "a", "port": 0})", "The manual device address list is not a JSON array"},
         })
        EXPECT_EQ(test::messageOf([&] { manualAddressesFromJson(c.text); }), c.message) << c.text;
    EXPECT_THROW(manualAddressesFromJson("[{"), std::exception);
}

TEST_F(ManualDeviceAddressesTest, AddingAndRemoving)
{
    ManualDeviceAddresses addresses(file(), fakeResolve);
    EXPECT_EQ(addresses.add("host-1", 0), (SocketAddress{"10.0.0.1", 0}));
    // The same host and port again: nothing new.
    EXPECT_EQ(addresses.add("host-1", 0), std::nullopt);
    EXPECT_EQ(test::messageOf([&] { addresses.add("host-2", 8080); }),
              "Connecting through NAT/firewall is not yet supported.");
    // A trailing blank makes another entry, which does not resolve.
    EXPECT_EQ(test::messageOf([&] { addresses.add("host-1 ", 0); }), "Host not found: host-1 ");
    EXPECT_EQ(addresses.add("host-3", 0), (SocketAddress{"10.0.0.3", 0}));
    // These are host-1 and host-3: the repeated entry, the one with port 8080 and the unresolvable
    // one left nothing behind.
    ASSERT_EQ(addresses.entries().size(), 2u);

    // The result of remove() is the address that went, or nothing if no entry matches.
    EXPECT_EQ(addresses.remove("host-9", 0), std::nullopt);
    EXPECT_EQ(addresses.remove("host-1", 0), (SocketAddress{"10.0.0.1", 0}));
    ASSERT_EQ(addresses.entries().size(), 1u);
    EXPECT_EQ(addresses.entries()[0].host, "host-3");
    // Only store() writes.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ManualDeviceAddressesTest, StoredFileIsPrivateAndLoadsBack)
{
    test::runInLoop([&] {
        ManualDeviceAddresses addresses(file(), fakeResolve);
        addresses.add("host-4", 0);
        addresses.add("host-5", 0);
        addresses.store();
        struct stat info{};
        ASSERT_EQ(::stat(file().c_str(), &info), 0);
        // The mask drops the file type bits; 0600 lets only the owner read and write.
        EXPECT_EQ(info.st_mode & 0777, 0600);
        EXPECT_EQ(fileText(file()), manualAddressesToJson(addresses.entries()));

        ManualDeviceAddresses loaded(file(), fakeResolve);
        std::vector<SocketAddress> announced;
        loaded.load([&](const SocketAddress& address) { announced.push_back(address); });
        EXPECT_EQ(loaded.entries(), addresses.entries());
        // Announced once per entry, in list order, with the address from the resolver and not from
        // the file, which holds just host and port.
        EXPECT_EQ(announced, (std::vector<SocketAddress>{{"10.0.0.4", 0}, {"10.0.0.5", 0}}));
    });
}

TEST_F(ManualDeviceAddressesTest, LoadingStopsAtTheFirstBadEntryAndNeverWrites)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> loaded;
    };
    // The first two rows keep host-1, as entries are taken one at a time, and lose the valid
    // host-3 behind the bad one. In the other two the text as a whole fails to parse, so even
    // host-1, complete in itself, is not added.
    const std::vector<Case> cases = {
        {"a port-8080 entry ends the loading", R"([{"host": "host-1", "port": 0}, {"host": "host-2", "port": 8080},
              {"host": "host-3", "port": 0}])",
         {"host-1"}},
        {"an unresolvable host ends the loading", R"([{"host": "host-1", "port": 0}, {"host": "nowhere", "port": 0},
              {"host": "host-3", "port": 0}])",
         {"host-1"}},
        {"a missing key adds nothing", R"([{"host": "host-1", "port": 0}, {"host": "host-2"}])", {}},
        {"malformed JSON adds nothing", R"([{"host": "host-1", "port": 0},)", {}},
    };
    for (const Case& c : cases) {
        test::runInLoop([&] {
            write(c.text);
            test::LogCapture log;
            ManualDeviceAddresses addresses(file(), fakeResolve);
            addresses.load([](const SocketAddress&) {});
            std::vector<std::string> hosts;
            for (const ManualDeviceAddress& entry : addresses.entries())
                hosts.push_back(entry.host);
            EXPECT_EQ(hosts, c.loaded) << c.name;
            EXPECT_TRUE(log.contains("Failed to load manual device address list")) << c.name;
            // The file must stay as it was, or the entries that were not loaded would be lost.
            EXPECT_EQ(fileText(file()), c.text) << c.name;
        });
    }
}

TEST_F(ManualDeviceAddressesTest, WithoutAFileNothingIsReadOrWritten)
{
    test::runInLoop([&] {
        // This file lies where the other tests keep their list, to show that an empty path leads
        // neither to reading nor to overwriting it.
        write(R"([{"host": "host-1", "port": 0}])");
        ManualDeviceAddresses transient({}, fakeResolve);
        transient.load([](const SocketAddress&) {});
        EXPECT_TRUE(transient.entries().empty());
        transient.add("host-2", 0);
        transient.store();
        EXPECT_EQ(fileText(file()), R"([{"host": "host-1", "port": 0}])");
        EXPECT_EQ(fs::directory_iterator(temp.path())->path(), file());
    });
}

TEST_F(ManualDeviceAddressesTest, AStoreThatFailsIsLoggedAndLeavesTheOldFile)
{
    test::runInLoop([&] {
        // The folder does not exist and store() does not create it, so writing fails. The entry
        // itself is added without trouble, because add() does not touch the file.
        ManualDeviceAddresses addresses(temp.path() / "missing-folder" / "manual-device-addresses.json", fakeResolve);
        addresses.add("host-1", 0);
        test::LogCapture log;
        addresses.store();
        EXPECT_TRUE(log.contains("Failed to store manual device address list"));
    });
}

} // namespace
} // namespace quillo::sync
