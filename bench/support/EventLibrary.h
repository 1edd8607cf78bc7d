#pragma once
// A library of numbered events ("2020/E0000", …) of numbered files
// ("IMG_0000.jpg", …), each file with a checksum, made in memory.
#include <memory>

#include <fmt/format.h>

#include "librarybase/store/Library.h"

namespace quillo::bench {

// Adds the events to a library that has its root node.
inline void addEventsTo(Library& library, int eventCount, int filesPerEvent)
{
    for (int e = 0; e < eventCount; ++e) {
        EventNodeData eventData;
        eventData.localPath = NodePath(Text(fmt::format("2020/E{:04d}", e)));
        eventData.caption = Text(fmt::format("E{:04d}", e));
        const auto event = library.create(std::move(eventData));
        library.rootNode().events().add(event);
        for (int f = 0; f < filesPerEvent; ++f) {
            FileNodeData fileData;
            fileData.path = NodePath(Text(fmt::format("IMG_{:04d}.jpg", f)));
            fileData.checksum[0] = 1;
            event.files().add(library.create(std::move(fileData)));
        }
    }
}

inline std::unique_ptr<Library> makeEventLibrary(int eventCount, int filesPerEvent)
{
    auto made = std::make_unique<Library>();
    RootNodeData rootData;
    rootData.name = Text("Bench");
    made->initializeRootNode(std::move(rootData));
    made->rootNode().shoeBox(made->create(ShoeBoxNodeData()));
    addEventsTo(*made, eventCount, filesPerEvent);
    return made;
}

} // namespace quillo::bench
