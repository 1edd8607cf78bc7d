#pragma once
// What the two revision-graph harnesses share: a fresh small library per
// input, the revision applied to it, and the checks after: the store's
// invariants always hold, and a refused revision leaves the store as it was.
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/serialize/SerializedNodeWire.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/StoreInvariants.h"
#include "support/FuzzSupport.h"

namespace {

// NodeIDs whose text is n in 26 digits.
quillo::NodeID fuzzID(int n)
{
    std::string text = std::to_string(n);
    return quillo::NodeID::fromString(std::string(26 - text.size(), '0') + text);
}

// Root 1 with shoe box 2, folder 3 (files 12, 13), event 30 (files 10, 11),
// instance 40 with trash can 41, keywords 50 > 51, group 60 holding
// collection 61, liked collection 67.
void buildFuzzLibrary(quillo::Library& library)
{
    using namespace quillo;
    std::vector<Node<FileNodeData>> files;
    for (int n = 10; n < 14; ++n) {
        FileNodeData file;
        file.path = NodePath("f" + std::to_string(n) + ".jpg");
        files.push_back(library.create(std::move(file), fuzzID(n)));
    }
    ShoeBoxFolderNodeData folder;
    folder.localPath = NodePath("box");
    folder.files.add(files[2]);
    folder.files.add(files[3]);
    ShoeBoxNodeData box;
    box.folders.add(library.create(std::move(folder), fuzzID(3)));
    EventNodeData event;
    event.localPath = NodePath("2020/e");
    event.files.add(files[0]);
    event.files.add(files[1]);
    InstanceNodeData instance;
    instance.trashCan = library.create(TrashCanNodeData{}, fuzzID(41));
    KeywordNodeData child;
    child.keyword = Text("child");
    KeywordNodeData top;
    top.keyword = Text("top");
    top.children.add(library.create(std::move(child), fuzzID(51)));
    GroupNodeData group;
    group.items.add(library.create(CollectionNodeData{}, fuzzID(61)));
    RootNodeData root;
    root.loadURL = urlNode(std::filesystem::path("/fuzz/lib"));
    root.shoeBox = library.create(std::move(box), fuzzID(2));
    root.events.add(library.create(std::move(event), fuzzID(30)));
    root.instances.add(library.create(std::move(instance), fuzzID(40)));
    root.keywords.add(library.create(std::move(top), fuzzID(50)));
    root.groupItems.add(library.create(std::move(group), fuzzID(60)));
    root.likedItems = library.create(CollectionNodeData{}, fuzzID(67));
    library.initializeRootNode(std::move(root), fuzzID(1));
}

class CollectingSink final : public quillo::SerializedNodeSink {
public:
    void put(quillo::SerializedNode record) override { text += quillo::serializedNodeToJson(record).dump(); }
    std::string text;
};

// The library as its local-scope records from the root, and its node count.
std::string snapshotOf(quillo::Library& library)
{
    CollectingSink sink;
    quillo::serializeNodeGraphFrom<quillo::NodeGraphScope::local>(sink, library.rootNode().runtimeID());
    return sink.text + std::to_string(library.idMap().size());
}

// Runs the job on a worker thread. A thread has 1,024 library indices, so
// after 1,000 jobs a new worker takes over; the old one stays parked, which
// keeps its thread-local URL tree alive rather than leaking it.
void runOnLibraryThread(const std::function<void()>& job)
{
    constexpr int jobsPerThread = 1000;
    // Never destroyed: a parked worker waits on them until the process ends.
    static std::mutex& mutex = *new std::mutex;
    static std::condition_variable& changed = *new std::condition_variable;
    static const std::function<void()>* pending = nullptr;
    static bool finished = false;
    static int jobsOnThread = jobsPerThread;
    std::unique_lock lock(mutex);
    if (jobsOnThread++ == jobsPerThread) {
        jobsOnThread = 1;
        std::thread([] {
            std::unique_lock workerLock(mutex);
            for (int done = 0; done < jobsPerThread; ++done) {
                changed.wait(workerLock, [] { return pending != nullptr; });
                const std::function<void()>* next = std::exchange(pending, nullptr);
                workerLock.unlock();
                (*next)();
                workerLock.lock();
                finished = true;
                changed.notify_all();
            }
            auto& parked = *new std::condition_variable;
            parked.wait(workerLock, [] { return false; });
        }).detach();
    }
    pending = &job;
    finished = false;
    changed.notify_all();
    changed.wait(lock, [] { return finished; });
}

void applyRevision(const std::vector<quillo::SerializedNode>& records)
{
    runOnLibraryThread([&] {
        quillo::fuzz::runInLoop([&] {
            quillo::Library library;
            buildFuzzLibrary(library);
            const std::string before = snapshotOf(library);
            try {
                quillo::deserializeNodeGraph(records, library);
            } catch (const std::runtime_error&) {
                if (snapshotOf(library) != before)
                    std::abort();
            }
            if (!quillo::checkStoreInvariants(library).empty())
                std::abort();
        });
    });
}

} // namespace
