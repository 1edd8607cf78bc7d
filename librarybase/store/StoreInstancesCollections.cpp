// The node store's templates instantiated for groups and collections.
#include "librarybase/store/detail/LibraryTemplates.h"

#define QUILLO_STORE_DECLARING 0
#define QUILLO_STORE_DATA GroupNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA CollectionNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#undef QUILLO_STORE_DECLARING
