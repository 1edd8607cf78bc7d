#pragma once
// Where events and shoe-box folders go: the root's location patterns
// expanded into relative, encoded paths below the library folder.
#include <string>
#include <string_view>

#include "librarybase/node/DateTime.h"
#include "librarybase/store/Library.h"

namespace quillo {

struct EventMetadata {
    std::string caption;
    DateTime keyTime;
};

// Segments split at '/' and '\', variables <M> <d> <MM> <dd> <yy> <year>
// <yyyy> and, for events, <caption> and <event caption>; each segment made
// safe as a name. Throws "Unsupported variable: " + name and "Missing closing '>'.".
std::string getEventLocation(const EventMetadata& metadata, std::string_view pattern);
// A null event stands for the placeholder "---" on 2019-01-01 12:00.
std::string getEventLocation(Node<EventNodeData> event, std::string_view pattern);
std::string getShoeBoxMediaLocation(const DateTime& captureDate, std::string_view pattern);

} // namespace quillo
