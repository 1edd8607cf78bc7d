// The node store's templates instantiated for taxonomy collections, saved searches, the shoe box and the trash.
#include "librarybase/store/detail/LibraryTemplates.h"

#define QUILLO_STORE_DECLARING 0
#define QUILLO_STORE_DATA TaxonomyCollectionNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA SearchResultNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA ShoeBoxNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA TrashCanNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#undef QUILLO_STORE_DECLARING
