// The node store's templates instantiated for export collections and exported files.
#include "librarybase/store/detail/LibraryTemplates.h"

#define QUILLO_STORE_DECLARING 0
#define QUILLO_STORE_DATA ExportCollectionNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA ExportedFileNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#undef QUILLO_STORE_DECLARING
