// The node store's templates instantiated for shoe-box folders and file relations.
#include "librarybase/store/detail/LibraryTemplates.h"

#define QUILLO_STORE_DECLARING 0
#define QUILLO_STORE_DATA ShoeBoxFolderNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA FileRelationNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#undef QUILLO_STORE_DECLARING
