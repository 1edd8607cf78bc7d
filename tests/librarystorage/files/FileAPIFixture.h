#pragma once
// What the file interface tests share: one pairing store for the test run
// (making its key takes about a second), a shared folder with a file, a
// folder, hidden and linked items next to a folder that is not shared, and
// reading a stream to its end.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/net/Http.h"

#include "librarybase/pairing/PairingStore.h"
#include "librarystorage/files/FilePaths.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::files::test {

inline const PairingStore& sharedPairingStore()
{
    static quillo::test::TempDir folder;
    static std::unique_ptr<PairingStore> store;
    const auto make = [] {
        store = std::make_unique<PairingStore>(folder.path() / "identity", DeviceType::pc,
                                               DeviceFeatures{DeviceFeature::sync, DeviceFeature::browse});
    };
    if (!store) {
        if (inTask())
            make();
        else
            quillo::test::runInLoop(make);
    }
    return *store;
}

// <temp>/share: digits.txt ("0123456789"), .hidden, sub/inner.txt, in-link
// -> digits.txt, out-link -> ../outside/secret.txt, out-folder -> ../outside
// <temp>/outside/secret.txt, <temp>/share2/x.txt (a name that extends the share's)
struct SharedTree {
    SharedTree()
    {
        temp.write("share/digits.txt", "0123456789");
        temp.write("share/.hidden", "h");
        temp.write("share/sub/inner.txt", "inner");
        temp.write("outside/secret.txt", "secret");
        temp.write("share2/x.txt", "x");
        std::filesystem::create_symlink("digits.txt", share() / "in-link");
        std::filesystem::create_symlink("../outside/secret.txt", share() / "out-link");
        std::filesystem::create_directory_symlink("../outside", share() / "out-folder");
    }

    std::filesystem::path share() const { return temp.path() / "share"; }
    // The internet path of a native path below the temporary folder.
    std::string pathOf(const std::string& relative) const { return internetPathOf(temp.path() / relative); }
    InternetPath at(const std::string& relative) const { return InternetPath{pathOf(relative)}; }

    quillo::test::TempDir temp;
};

// Reads pieces of at most "piece" bytes until the stream ends.
inline std::string readToEnd(const PeerInputStream& stream, std::size_t piece = 64)
{
    std::string bytes;
    std::string buffer(piece, '\0');
    while (std::size_t count = stream(buffer.data(), buffer.size()))
        bytes.append(buffer.data(), count);
    return bytes;
}

// The status and message a call fails with; 0 when it succeeds, -1 for a
// failure without status (the file system's own).
inline std::pair<int, std::string> refusalOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const HttpStatusError& e) {
        return {e.status(), e.what()};
    } catch (const std::exception&) {
        return {-1, ""};
    }
    return {0, ""};
}

} // namespace quillo::files::test
