#pragma once
// A library for one test, with helpers to build small node graphs and to
// check the store's invariants.
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/StoreInvariants.h"

namespace quillo::test {

inline URLNode fileURL(const char* path) { return urlNode(std::filesystem::path(path)); }

// Runs f on a new thread, whose table of libraries starts empty.
template <class F>
void onFreshThread(F&& f)
{
    std::thread thread(std::forward<F>(f));
    thread.join();
}

class LibraryFixture : public ::testing::Test {
protected:
    // A root whose library folder is /photos/lib.
    Node<RootNodeData> makeRoot(RootNodeData data = {})
    {
        if (!data.loadURL)
            data.loadURL = libraryURL;
        library.initializeRootNode(std::move(data));
        return library.rootNode();
    }

    Node<FileNodeData> makeFile(const char* path = "", NodeID id = {})
    {
        FileNodeData data;
        data.path = NodePath(path);
        return library.create(std::move(data), id);
    }

    Node<EventNodeData> makeEvent(const char* localPath, std::vector<Node<FileNodeData>> files = {})
    {
        EventNodeData data;
        data.localPath = NodePath(localPath);
        for (auto file : files)
            data.files.add(file);
        return library.create(std::move(data));
    }

    // Records the owner changes of type T in "changes".
    template <class T>
    void recordOwnerChanges()
    {
        m_connections += library.ownerChangeSignal<T>().connect([this](const NodeOwnerChange& change) {
            changes.push_back(change);
        });
    }

    void expectConsistent() { EXPECT_THAT(checkStoreInvariants(library), ::testing::IsEmpty()); }

    Library library;
    URLNode libraryURL = fileURL("/photos/lib");
    std::vector<NodeOwnerChange> changes;

private:
    ConnectionContainer m_connections;
};

} // namespace quillo::test
