// The node store's templates instantiated for instances, shoe-box folders, auto-imports and saved searches.
#include "librarybase/store/LibraryTemplates.h"

#define QUILLO_STORE_DECLARING 0
#define QUILLO_STORE_DATA InstanceNodeData
#include "librarybase/store/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA ShoeBoxFolderNodeData
#include "librarybase/store/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA AutoImportNodeData
#include "librarybase/store/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA SearchResultNodeData
#include "librarybase/store/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#undef QUILLO_STORE_DECLARING
