#pragma once
// While alive, every change of a file record marks the catalog file of the
// event or shoe-box folder holding it for writing, so that the folder's own
// catalog file says what the library file says. Changes of fields that are
// never stored mark nothing. A record joining or leaving a container
// changes the container's list of files, which the storage marks itself.
#include "core/signal/Signal.h"

namespace quillo {

class Library;

class ContainerFileMarker {
public:
    explicit ContainerFileMarker(Library& library);
    ContainerFileMarker(const ContainerFileMarker&) = delete;
    ContainerFileMarker& operator=(const ContainerFileMarker&) = delete;

private:
    ConnectionContainer m_connections;
};

} // namespace quillo
