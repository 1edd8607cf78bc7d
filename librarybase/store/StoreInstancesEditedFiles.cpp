// The node store's templates instantiated for edited-file records.
#include "librarybase/store/LibraryTemplates.h"

#define QUILLO_STORE_DECLARING 0
#define QUILLO_STORE_DATA EditedFileNodeData
#include "librarybase/store/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#undef QUILLO_STORE_DECLARING
