/*
 * Connects each API object to its route table and base path; the registered handlers keep a
 * reference to the object.
 */
#include "librarybase/peer/RestRoutes.h"

#include "librarybase/peer/BramoRoutes.h"
#include "librarybase/peer/RestServerBinding.h"

namespace quillo {

void registerLibraryRoutes(HttpRouter& router, BramoLibraryAPI& api)
{
    rest::addRestRoutes(router, libraryBasePath, api, libraryRoutes);
}

void registerRevisionRoutes(HttpRouter& router, BramoRevisionAPI& api)
{
    rest::addRestRoutes(router, revisionBasePath, api, revisionRoutes);
}

} // namespace quillo
