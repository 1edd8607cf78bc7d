/*
 * Forwards the file calls and the caller checks to a LocalBramoFileAPI that serve() creates.
 * Before that, each of them ends in the 503 thrown by api(), so the object can be handed out
 * early.
 */
#include "SharedFolders.h"

#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/peer/PeerValues.h"
#include "librarystorage/files/LocalBramoFileAPI.h"

namespace quillo {

SharedFolders::SharedFolders(std::vector<std::filesystem::path> roots) : m_roots(std::move(roots)) {}

// Defined here, where LocalBramoFileAPI is a complete type, as the unique_ptr needs in order to
// delete it.
SharedFolders::~SharedFolders() = default;

void SharedFolders::serve(const PairingStore& pairingStore)
{
    // If the construction throws, m_api is left as it was.
    m_api = std::make_unique<files::LocalBramoFileAPI>(pairingStore, m_roots);
}

files::LocalBramoFileAPI& SharedFolders::api()
{
    if (!m_api)
        throw HttpStatusError(503, "API has been shut down");
    return *m_api;
}

FileInfo SharedFolders::getFileInfo(const InternetPath& path) { return api().getFileInfo(path); }

std::vector<FileInfo> SharedFolders::listDirectory(const InternetPath& path) { return api().listDirectory(path); }

PeerInputStream SharedFolders::readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t size_limit)
{
    return api().readFile(path, offset, size_limit);
}

std::vector<FileChange> SharedFolders::waitForChanges(std::uint64_t max_wait_msecs)
{
    return api().waitForChanges(max_wait_msecs);
}

AuthInfo SharedFolders::authenticate(const HttpRequest& request) { return api().authenticate(request); }

AuthInfo SharedFolders::authenticate(const ConnectionInfo& rpcPeer) { return api().authenticate(rpcPeer); }

} // namespace quillo
