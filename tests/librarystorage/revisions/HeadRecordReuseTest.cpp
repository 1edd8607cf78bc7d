// A new HEAD revision reuses the records of the nodes that did not change
// since the HEAD before it: after random edit sequences each revision, and
// each file written, is byte for byte what a full serialisation gives.
// QUILLO_TEST_SEED=<n> repeats a run; the seed is printed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "librarybase/revision/RevisionPatch.h"
#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/store/Library.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/revisions/RevisionFile.h"
#include "librarystorage/revisions/RevisionFileNames.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// The variable is read as a decimal number; text that is no number gives seed 0. Without the
// variable each run gets a new seed.
unsigned reuseTestSeed()
{
    if (const char* given = std::getenv("QUILLO_TEST_SEED"))
        return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    return std::random_device{}();
}

// Reads the file in binary, as the comparison is byte for byte. A file that cannot be opened gives
// an empty string, which then fails the comparison.
std::string storedBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a full serialisation of the library makes with the revision's info.
LibraryRevision fullSerialisation(Library& library, const RevisionInfo& info)
{
    // Walks the whole graph from the root without using the store, so no record can come from an
    // earlier revision.
    std::vector<SerializedNode> nodes;
    serializeNodeGraph(nodes, library.rootNode());
    LibraryRevision revision;
    revision.nodes = SharedArray<SerializedNode>(std::move(nodes));
    revision.info = info;
    // Cleared so that the id compared later is worked out from these nodes and not carried over
    // from the info passed in.
    revision.info.hash = RevisionID();
    revision.finalize(library.getNodeID(library.rootNode().runtimeID()));
    return revision;
}

// A library of events with files, keywords naming files, and random edits of it.
class EditedLibrary {
public:
    explicit EditedLibrary(unsigned seed) : m_random(seed)
    {
        RootNodeData root;
        root.name = Text("photos");
        root.loadURL = urlNode(fs::path("/photos/lib"));
        for (int e = 0; e < 6; ++e)
            root.events.add(makeEvent());
        for (int k = 0; k < 3; ++k) {
            KeywordNodeData keyword;
            keyword.keyword = Text("keyword " + std::to_string(k));
            const auto node = library.create(std::move(keyword));
            m_keywords.push_back(node);
            root.keywords.add(node);
        }
        const auto instance = library.create(InstanceNodeData{});
        root.instances.add(instance);
        root.instance = instance;
        // Comes last: events, keywords and the instance are created first and only gathered in
        // root, which is then moved into the library.
        library.initializeRootNode(std::move(root));
    }

    // One random edit; says which.
    std::string edit()
    {
        const auto root = library.rootNode();
        const auto event = m_events[pick(m_events.size())];
        // 0 to 8 choose an edit and 9 does nothing. An edit can also find nothing to work on, such
        // as an event without files, and still returns its name, so the trace tells what was
        // tried.
        switch (pick(10)) {
        case 0:
            event.caption(Text("caption " + std::to_string(m_next++)));
            return "event caption";
        case 1:
            if (auto file = anyFile(event))
                file.caption(Text("file caption " + std::to_string(m_next++)));
            return "file caption";
        case 2:
            event.files().add(makeFile());
            return "new file";
        case 3:
            if (auto file = anyFile(event)) {
                event.files().remove(file);
                // The node is kept here while no event holds it, so case 4 can put the same node
                // back later, perhaps into another event.
                m_loose.push_back(file);
            }
            return "file out";
        case 4:
            if (!m_loose.empty()) {
                event.files().add(m_loose.back());
                m_loose.pop_back();
            }
            return "loose file back";
        case 5:
            root.events().add(makeEvent());
            return "new event";
        case 6:
            // The file may belong to another event, and it is a null node when that event has no
            // files.
            event.headerImage(anyFile(m_events[pick(m_events.size())]));
            return "header image";
        case 7:
            if (auto file = anyFile(event))
                m_keywords[pick(m_keywords.size())].items().add(file);
            return "keyword item";
        case 8:
            if (auto file = anyFile(event)) {
                // Changed while out of the graph, then back.
                event.files().remove(file);
                file.caption(Text("moved " + std::to_string(m_next++)));
                m_events[pick(m_events.size())].files().add(file);
            }
            return "file moved";
        default:
            return "nothing";
        }
    }

    Library library;

private:
    // Both bounds are inclusive, hence the minus one. The count must not be zero, or it would wrap
    // round to the largest value; callers with a list that can be empty check first.
    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(m_random); }

    Node<FileNodeData> makeFile()
    {
        FileNodeData file;
        file.path = NodePath("IMG_" + std::to_string(m_next) + ".JPG");
        // The number goes up only here, after the path has used it. The checksum byte repeats
        // after 256 numbers, but the path stays different.
        file.checksum[0] = static_cast<std::uint8_t>(m_next++);
        return library.create(std::move(file));
    }

    Node<EventNodeData> makeEvent()
    {
        EventNodeData event;
        event.caption = Text("event " + std::to_string(m_next));
        // Events and files draw on one counter. The first event takes 0 and its files 1 to 4, so
        // the second event is number 5 and no two paths are the same.
        event.localPath = NodePath("2020/event" + std::to_string(m_next++));
        for (int f = 0; f < 4; ++f)
            event.files.add(makeFile());
        const auto node = library.create(std::move(event));
        // Events are only ever added to this list, so it is never empty once the constructor has
        // run.
        m_events.push_back(node);
        return node;
    }

    Node<FileNodeData> anyFile(Node<EventNodeData> event)
    {
        std::vector<Node<FileNodeData>> files;
        event.files().get().forEach([&](Node<FileNodeData> file) { files.push_back(file); });
        // An event without files gives a null node, which callers test for before they use it.
        return files.empty() ? Node<FileNodeData>() : files[pick(files.size())];
    }

    std::mt19937 m_random;
    int m_next = 0;
    std::vector<Node<EventNodeData>> m_events;
    std::vector<Node<KeywordNodeData>> m_keywords;
    std::vector<Node<FileNodeData>> m_loose;
};

TEST(HeadRecordReuseTest, RandomEditSequencesGiveTheRevisionsAndFilesOfAFullSerialisation)
{
    const unsigned seed = reuseTestSeed();
    std::cout << "QUILLO_TEST_SEED=" << seed << std::endl;
    std::mt19937 random(seed);
    for (int run = 0; run < 4; ++run) {
        test::TempDir temp;
        const fs::path folder = temp.path() / ".revs";
        test::runInLoop([&] {
            // Seeded from the test's own generator, so the one printed seed fixes the edits of all
            // four runs.
            EditedLibrary edited(random());
            auto store = openRevStorage(folder);
            LibraryRevision previous = store->storeNewHeadRevision(edited.library);
            ASSERT_FALSE(previous.info.hash.isZero());
            for (int step = 0; step < 30; ++step) {
                std::string edits;
                // Zero edits is a wanted outcome: it leads to the case below where nothing is
                // stored.
                const int count = std::uniform_int_distribution<int>(0, 3)(random);
                for (int e = 0; e < count; ++e)
                    edits += edited.edit() + "; ";
                SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) + ", step " +
                             std::to_string(step) + ": " + edits);
                const RevisionID parent = store->head();
                const LibraryRevision head = store->storeNewHeadRevision(edited.library);
                // A zero id says that no revision was made. This can also follow real edits, for
                // instance a caption changed on a file that has been taken out of the graph.
                if (head.info.hash.isZero()) {
                    // Nothing changed: HEAD stays and holds the library as it is.
                    EXPECT_EQ(store->head(), parent);
                    // Serialising the library afresh with the last info must give the last id
                    // again, which shows that no change was overlooked.
                    EXPECT_EQ(fullSerialisation(edited.library, previous.info).info.hash, previous.info.hash);
                    continue;
                }
                // Borrows the info of the new HEAD, since parents and headers cannot be worked out
                // from the nodes. Only the nodes and the id are made independently.
                const LibraryRevision expected = fullSerialisation(edited.library, head.info);
                ASSERT_EQ(head.info.hash, expected.info.hash);
                ASSERT_EQ(head.nodes, expected.nodes);
                const fs::path file = revisionFilePath(folder, head.info.hash);
                // The store chooses the form, so the expected bytes follow its choice: a diff
                // against the HEAD before this one, or the whole revision.
                if (store->isStoredAsDiff(head.info.hash))
                    EXPECT_EQ(storedBytes(file), serializeRevisionFile(diffRevisions(previous, expected)));
                else
                    EXPECT_EQ(storedBytes(file), serializeRevisionFile(expected));
                // The store's own copy of HEAD stays unshared, so its records change in place.
                previous = expected;
            }
        });
    }
}

TEST(HeadRecordReuseTest, AnEditKeepsTheRecordsOfUnchangedNodes)
{
    test::TempDir temp;
    test::runInLoop([&] {
        EditedLibrary edited(1);
        auto store = openRevStorage(temp.path() / ".revs");
        const LibraryRevision first = store->storeNewHeadRevision(edited.library);
        Node<EventNodeData> event;
        // Takes the first event in the list; the test needs just one node to change.
        edited.library.rootNode().events().get().forEach([&](Node<EventNodeData> each) {
            if (!event)
                event = each;
        });
        const NodeID eventID = edited.library.getNodeID(event.runtimeID());
        event.caption(Text("Renamed"));
        const LibraryRevision second = store->storeNewHeadRevision(edited.library);
        // Equal sizes, and the same id at each index below, allow the two revisions to be compared
        // position by position.
        ASSERT_EQ(second.nodes.size(), first.nodes.size());
        std::size_t fresh = 0;
        for (std::size_t i = 0; i < first.nodes.size(); ++i) {
            ASSERT_EQ(second.nodes[i].id, first.nodes[i].id);
            // Counts records that do not share storage with the earlier revision. Comparing
            // content would not do, as a record serialised again can hold equal bytes.
            fresh += second.nodes[i].fields.sharesWith(first.nodes[i].fields) ? 0 : 1;
            if (second.nodes[i].id == eventID) {
                EXPECT_FALSE(second.nodes[i].fields.sharesWith(first.nodes[i].fields));
            }
        }
        // Only the renamed event gets a new record. The root and the event's files keep theirs,
        // because the caption is part of neither.
        EXPECT_EQ(fresh, 1u);
        EXPECT_EQ(store->diffRevisions(first.info.hash, second.info.hash).nodes.size(), 1u);
    });
}

} // namespace
} // namespace quillo
