// The node store's templates instantiated for groups and collections.
#include "librarybase/store/LibraryTemplates.h"

#define QUILLO_STORE_DECLARING 0
#define QUILLO_STORE_DATA GroupNodeData
#include "librarybase/store/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA CollectionNodeData
#include "librarybase/store/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#undef QUILLO_STORE_DECLARING
