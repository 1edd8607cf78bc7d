#pragma once
// Serves the peer API's root over REST: "/get" and "/status", and below
// them the interfaces the device has: "/libraries/", "/libraries/revisions/"
// and "/files/files/". A sub-interface whose accessor fails (a device
// without the feature) is skipped and logged. The pairing routes are
// registered apart (registerPairingRoutes). The object must outlive the
// router's use.
namespace quillo {

class BramoAPI;
class BramoFileAPI;
class HttpRouter;

void registerBramoAPIRoutes(HttpRouter& router, BramoAPI& api);
void registerFileRoutes(HttpRouter& router, BramoFileAPI& api);

} // namespace quillo
