/*
 * Answers the library requests that leave a trace in the server's log. Each one logs, changes no
 * library and returns at once without waiting for a person.
 */
#include "librarystorage/registry/LocalLibraryUI.h"

#include "core/log/Log.h"

namespace quillo::registry {

namespace {
constexpr LogChannel logger("bramo.server.webpairingui");
}

void ServerLibraryUI::cloneLibraryAfterInvite(const PairedDevice&, const NodeID&, const NodeID&,
                                              const std::string& libraryName)
{
    // Cloning needs instance synchronisation, which this server does not offer yet.
    logger.warn("Cannot clone library {}: synchronisation is not available", libraryName);
}

NodeID ServerLibraryUI::showCloneRequest(const PairedDevice&)
{
    logger.info("Recived request showCloneRequest.");
    // The empty id means that no instance is offered; notifyRequestInvitation hands it on
    // unchanged.
    return NodeID{};
}

bool ServerLibraryUI::showReauthorizationRequest(Library&, const PairedDevice&)
{
    logger.info("Recived request showReauthorizationRequest.");
    return false;
}

} // namespace quillo::registry
