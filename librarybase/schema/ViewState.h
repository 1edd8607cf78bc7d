#pragma once
// The remembered position of a file view; kept in memory only.
#include "librarybase/node/NodeID.h"

namespace quillo {

struct ViewState {
    RuntimeNodeID scrollReferenceItem; // the item the view is scrolled to
    bool inJournal = true;
    double scrollPos = 0.0;

    friend bool operator==(const ViewState&, const ViewState&) = default;
};

} // namespace quillo
