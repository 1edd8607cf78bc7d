#pragma once
// One library as the library list shows it.
#include <cstdint>
#include <string>
#include "librarybase/node/NodeID.h"
#include "librarystorage/registry/LibraryPayload.h"

namespace quillo {

struct LibraryInfo {
    NodeID instanceID;
    std::string name;
    std::string url;
    registry::PayloadState state = registry::PayloadState::open;
    std::int64_t numberOfImages = 0;
    std::int64_t size = 0;
    bool isSynchronizing = false;
};

} // namespace quillo
