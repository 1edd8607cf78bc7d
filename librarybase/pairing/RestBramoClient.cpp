/*
 * Turns each call of the root and file interfaces into one request over a shared transport. A
 * method passes its own interface member pointer to callFile or callRoot, which finds the route in
 * a table and hands it on with the arguments.
 */
#include "librarybase/pairing/RestBramoClient.h"

#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/peer/BramoRoutes.h"
#include "librarybase/peer/RestClientBinding.h"

namespace quillo {

namespace {

// The member pointer is just a key into the route table. No client object is passed along, so the
// override that calls this is not entered again. The arguments must come in the route's order.
template <class Method, class... Args>
auto callFile(RestTransport& transport, Method method, const Args&... args)
{
    return rest::callRoute(transport, fileBasePath, rest::routeOf(fileRoutes, method), args...);
}

template <class Method, class... Args>
auto callRoot(RestTransport& transport, Method method, const Args&... args)
{
    return rest::callRoute(transport, bramoBasePath, rest::routeOf(bramoRoutes, method), args...);
}

} // namespace

FileInfo RestFileClient::getFileInfo(const InternetPath& path)
{
    return callFile(*m_transport, &BramoFileAPI::getFileInfo, path);
}

std::vector<FileInfo> RestFileClient::listDirectory(const InternetPath& path)
{
    return callFile(*m_transport, &BramoFileAPI::listDirectory, path);
}

PeerInputStream RestFileClient::readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t size_limit)
{
    return callFile(*m_transport, &BramoFileAPI::readFile, path, offset, size_limit);
}

std::vector<FileChange> RestFileClient::waitForChanges(std::uint64_t max_wait_msecs)
{
    return callFile(*m_transport, &BramoFileAPI::waitForChanges, max_wait_msecs);
}

AuthInfo RestFileClient::authenticate(const HttpRequest&) { rest::refuseClientAuthenticate(); }
AuthInfo RestFileClient::authenticate(const ConnectionInfo&) { rest::refuseClientAuthenticate(); }

// The transport has to exist before the two sub-clients take their share of it. Members are
// initialised in the order of their declaration, so m_transport must stay declared first.
RestBramoClient::RestBramoClient(SocketAddress address, HttpClientSettings settings)
    : m_transport(std::make_shared<RestTransport>(std::move(address), std::move(settings))),
      m_libraries(m_transport),
      m_files(m_transport)
{
}

// Set on the shared transport, which is why the sub-clients need no call of their own.
void RestBramoClient::setRequestFilter(HttpClient::RequestFilter filter) { m_transport->setRequestFilter(std::move(filter)); }

// Throws std::logic_error before the transport is touched.
PairingAPI& RestBramoClient::pairing()
{
    throw std::logic_error("The pairing interface of a peer is reached through pairWith and pairedDeviceStatus");
}

BramoAPIInformation RestBramoClient::get() { return callRoot(*m_transport, &BramoAPI::get); }

std::string RestBramoClient::status(const BramoAPIAuthInfo& auth_info)
{
    return callRoot(*m_transport, &BramoAPI::status, auth_info);
}

BramoAPIAuthInfo RestBramoClient::authenticate(const HttpRequest&) { rest::refuseClientAuthenticate(); }
BramoAPIAuthInfo RestBramoClient::authenticate(const ConnectionInfo&) { rest::refuseClientAuthenticate(); }

} // namespace quillo
