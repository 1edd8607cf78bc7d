#pragma once
// Serves the library and revision interfaces over REST: one route per
// operation of their route tables, below "/libraries/" and
// "/libraries/revisions/". The objects must outlive the router's use.
namespace quillo {

class BramoLibraryAPI;
class BramoRevisionAPI;
class HttpRouter;

void registerLibraryRoutes(HttpRouter& router, BramoLibraryAPI& api);
void registerRevisionRoutes(HttpRouter& router, BramoRevisionAPI& api);

} // namespace quillo
