// The node store's templates instantiated for keywords and imports.
#include "librarybase/store/detail/LibraryTemplates.h"

#define QUILLO_STORE_DECLARING 0
#define QUILLO_STORE_DATA KeywordNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA ImportNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#undef QUILLO_STORE_DECLARING
