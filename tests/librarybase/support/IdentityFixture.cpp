/*
 * Creates four server identities on the first request and serves each request by copying three
 * files from one of them.
 */
#include "librarybase/support/IdentityFixture.h"

#include <mutex>

#include "core/runtime/EventLoop.h"
#include "librarybase/pairing/PairingStore.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test {

void copyPreparedIdentity(int which, const std::filesystem::path& folder)
{
    static TempDir prepared;
    static std::once_flag once;
    // Callers on other threads wait here until the identities exist.
    std::call_once(once, [] {
        runInLoop([] {
            for (int i = 0; i < 4; ++i)
                PairingStore(prepared.path() / std::to_string(i), DeviceType::server, {DeviceFeature::sync});
        });
    });
    std::filesystem::create_directories(folder);
    // A number outside 0 to 3 names no prepared folder, and copy_file then throws.
    for (const char* name : {"host.json", "key.pem", "cert.pem"})
        std::filesystem::copy_file(prepared.path() / std::to_string(which) / name, folder / name,
                                   std::filesystem::copy_options::overwrite_existing);
}

} // namespace quillo::test
