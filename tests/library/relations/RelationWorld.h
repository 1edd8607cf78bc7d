/*
 * Gives relation tests an in-memory library whose cached metadata is set by hand, so no image or
 * sidecar has to exist on disk. A test adds events of named files, sets what the fake cache
 * answers for a name, runs code on the library or on the sources, and compares the filed relations
 * as sorted text. Names lead to nodes through one map and nodes to fake metadata through another
 * keyed by runtime ID, so a file must be added before its metadata can be set. Failure flags make
 * single reads throw, which lets tests follow the error paths.
 */
#pragma once
// A library with one root, events of named files, and cached metadata that
// the test sets per file; relations are listed as "from->to kind" lines.
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/relations/FileRelationSources.h"
#include "library/relations/FileRelations.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarybase/support/LibraryFixture.h"

namespace quillo::test {

// Repeats one byte over the whole ID, so equal numbers give equal IDs and different numbers
// different ones. Zero gives the same value as an ID left at its default.
inline MetadataBytes16 bytes16(std::uint8_t value)
{
    MetadataBytes16 result{};
    result.fill(value);
    return result;
}

// What the fake cache answers for one file.
struct FakeFileMetadata {
    std::uint32_t weakImageID = 0;
    MetadataBytes16 documentID{};
    MetadataBytes16 originalDocumentID{};
    MetadataBytes16 instanceID{};
    MetadataBytes16 derivedFrom{};
    std::string renditionClass;
    std::int64_t modified = 0;
    // Each flag makes one load function throw and leaves the others working, so a test can fail
    // one step of the computation for one file.
    bool failWeakImageID = false;
    bool failDocumentIDs = false;
    bool failEdit = false;
};

// Answers from the metadata map instead of a cache. The "WithSidecar" loads look at no sidecar; a
// test that wants a sidecar's values puts them into the media file's own entry.
class FakeRelationSources : public FileRelationSources {
public:
    explicit FakeRelationSources(Library& library) : m_library(library) {}

    Library& library() override { return m_library; }
    DuplicateDetector& duplicateDetector() override { return detector; }

    std::uint32_t loadWeakImageID(Node<FileNodeData> file) override
    {
        // Counted before the possible throw, so failed queries are included in the number tests
        // compare.
        ++weakImageIDQueries;
        const auto& m = at(file);
        if (m.failWeakImageID)
            throw std::runtime_error("cache unavailable");
        return m.weakImageID;
    }
    CachedDocumentIDs loadDocumentIDs(Node<FileNodeData> file) override
    {
        const auto& m = at(file);
        if (m.failDocumentIDs)
            throw std::runtime_error("unreadable");
        return {m.documentID, m.originalDocumentID};
    }
    // Has no failure flag: failDocumentIDs and failEdit leave this read working, so a file can
    // still enter its document group and fail later.
    MetadataBytes16 loadOriginalDocumentIDWithSidecar(Node<FileNodeData> file) override
    {
        return at(file).originalDocumentID;
    }
    EditIdentity loadEditIdentityWithSidecar(Node<FileNodeData> file) override
    {
        const auto& m = at(file);
        if (m.failEdit)
            throw std::runtime_error("unreadable");
        return {m.documentID, m.instanceID, m.derivedFrom, m.renditionClass};
    }
    Metadata loadMetadataWithSidecar(Node<FileNodeData> file) override
    {
        Metadata metadata;
        metadata.modifiedStdTime = at(file).modified;
        return metadata;
    }

    std::map<RuntimeNodeID, FakeFileMetadata> metadata;
    DuplicateDetector detector;
    int weakImageIDQueries = 0;

private:
    // Indexing the map creates a default entry for a file the test never described. Such a file
    // has zero IDs and no failures instead of causing an error.
    const FakeFileMetadata& at(Node<FileNodeData> file) { return metadata[file.runtimeID()]; }

    Library& m_library;
};

class RelationWorld {
public:
    // The shoe box and the hidden items are created first because the root's data refers to them
    // when the root node is initialized.
    RelationWorld()
    {
        RootNodeData data;
        data.loadURL = fileURL("/photos/lib");
        data.shoeBox = library.create(ShoeBoxNodeData{});
        data.hiddenItems = library.create(CollectionNodeData{});
        library.initializeRootNode(std::move(data));
        root = library.rootNode();
    }

    Node<FileNodeData> makeFile(const char* path)
    {
        FileNodeData data;
        data.path = NodePath(path);
        return library.create(std::move(data));
    }

    // Creates the event without filing it under the root; addEvent does that as well.
    Node<EventNodeData> makeEvent(const char* localPath, const std::vector<Node<FileNodeData>>& files)
    {
        EventNodeData data;
        data.localPath = NodePath(localPath);
        for (auto f : files)
            data.files.add(f);
        return library.create(std::move(data));
    }

    void expectConsistent() { EXPECT_THAT(checkStoreInvariants(library), ::testing::IsEmpty()); }

    // The name serves as the file's path and as its key in byName. A name used twice, even in
    // different events, makes the later file replace the earlier one in the map.
    Node<EventNodeData> addEvent(const char* localPath, const std::vector<std::string>& names)
    {
        std::vector<Node<FileNodeData>> files;
        for (const auto& name : names) {
            files.push_back(makeFile(name.c_str()));
            byName[name] = files.back();
        }
        auto event = makeEvent(localPath, files);
        root.events().add(event);
        return event;
    }

    // An unknown name throws std::out_of_range, so a misspelt name stops the test instead of
    // adding an empty entry.
    Node<FileNodeData> file(const std::string& name) const { return byName.at(name); }
    FakeFileMetadata& meta(const std::string& name) { return sources.metadata[file(name).runtimeID()]; }

    // Searches the map by value. The "?" for an unregistered node lets a failing comparison print
    // a readable line.
    std::string nameOf(Node<FileNodeData> node) const
    {
        for (const auto& [name, f] : byName)
            if (f == node)
                return name;
        return "?";
    }

    // Every filed relation as "from->to kind", sorted.
    std::vector<std::string> relations() const
    {
        std::vector<std::string> result;
        root.fileRelations().get().forEach([&](const NodeID&, Node<FileRelationNodeData> relation) {
            result.push_back(nameOf(relation.from()) + "->" + nameOf(relation.to()) + " " +
                             std::string(kindName(relation.relation())));
        });
        // The order in which the store yields relations is no part of what is tested; sorting lets
        // tests compare with fixed lists.
        std::sort(result.begin(), result.end());
        return result;
    }

    static std::string_view kindName(FileRelation kind)
    {
        switch (kind) {
        case FileRelation::materialization: return "materialization";
        case FileRelation::sidecar: return "sidecar";
        case FileRelation::derivedFrom: return "derivedFrom";
        case FileRelation::editSource: return "editSource";
        case FileRelation::export_: return "export";
        default: return "none";
        }
    }

    Library library;
    Node<RootNodeData> root;
    std::map<std::string, Node<FileNodeData>> byName;
    // Declared after library, so it is destroyed first and the reference it holds stays valid as
    // long as it lives.
    FakeRelationSources sources{library};
};

} // namespace quillo::test
