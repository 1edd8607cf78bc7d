/*
 * Binds the objects of the peer API to REST routes by means of route tables. The library part and
 * the file part each have their own try block, so that an accessor throwing in one leaves the
 * other and the root routes served.
 */
#include "librarybase/pairing/BramoAPIRoutes.h"

#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/pairing/PeerAuthentication.h"
#include "librarybase/peer/BramoRoutes.h"
#include "librarybase/peer/RestRoutes.h"
#include "librarybase/peer/RestServerBinding.h"

namespace quillo {

namespace {

constexpr LogChannel logger("quillo.peer.rest");

} // namespace

void registerFileRoutes(HttpRouter& router, BramoFileAPI& api)
{
    rest::addRestRoutes(router, fileBasePath, api, fileRoutes);
}

void registerBramoAPIRoutes(HttpRouter& router, BramoAPI& api)
{
    try {
        BramoLibraryAPI& libraries = api.libraries().api();
        registerLibraryRoutes(router, libraries);
        registerRevisionRoutes(router, libraries.revisions(NodeID()));
    } catch (const std::exception& error) {
        logger.diagnostic("BramoAPI.libraries is not served: {}", error.what());
    }
    try {
        registerFileRoutes(router, api.files());
    } catch (const std::exception& error) {
        logger.diagnostic("BramoAPI.files is not served: {}", error.what());
    }
    // Outside the try blocks: a failure to register the root routes reaches the caller.
    rest::addRestRoutes(router, bramoBasePath, api, bramoRoutes);
}

} // namespace quillo
