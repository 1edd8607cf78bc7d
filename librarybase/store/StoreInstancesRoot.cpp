// The node store's templates instantiated for the root (but its container writes) and the runtime records below it.
#include "librarybase/store/LibraryTemplates.h"

#define QUILLO_STORE_DECLARING 0
#define QUILLO_STORE_DATA RootNodeData
#define QUILLO_STORE_PART 1
#include "librarybase/store/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA ShoeBoxNodeData
#include "librarybase/store/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA FileFamilyNodeData
#include "librarybase/store/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA FileRelationNodeData
#include "librarybase/store/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA EditedFileNodeData
#include "librarybase/store/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#undef QUILLO_STORE_DECLARING
