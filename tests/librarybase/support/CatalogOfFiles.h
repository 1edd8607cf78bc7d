/*
 * Builds a library in memory, serializes its node graph to SDLang and returns the text, all inside
 * an event loop run for this purpose. Nodes are created from the bottom up, because the data of
 * each parent already holds its children when it is created.
 */
#pragma once
// A library catalog of one event holding files with the given NodeIDs.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/drives/DriveList.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/serialize/sdlang/CatalogWriter.h"
#include "librarybase/store/Library.h"
#include "tests/support/LoopTest.h"

namespace quillo::test {

inline std::string catalogOfFiles(const std::vector<ULID>& ids)
{
    std::string text;
    runInLoop([&] {
        Library library;
        EventNodeData event;
        event.localPath = NodePath("2024/e");
        for (std::size_t i = 0; i < ids.size(); ++i) {
            FileNodeData file;
            // The index gives each file a path of its own, F00000.JPG for the first and F00012.JPG
            // for the thirteenth, so no two files derive the same URL.
            file.path = NodePath(fmt::format("F{:05}.JPG", i));
            event.files.add(library.create(std::move(file), NodeID(ids[i])));
        }
        RootNodeData root;
        root.loadURL = urlNode(std::filesystem::path("/catalog"));
        root.events.add(library.create(std::move(event)));
        root.shoeBox = library.create(ShoeBoxNodeData{});
        library.initializeRootNode(std::move(root));
        StringOutputSink output;
        serializeNodeGraphToSDLang(output, library.rootNode());
        text = output.take();
        shutdownDriveWatcher(); // the catalog summary's volume URLs start it
    });
    return text;
}

} // namespace quillo::test
