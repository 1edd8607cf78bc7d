/*
 * Gives the graph-reader tests a filled library to read records into and ways to see what a read
 * did to it. SampleLibrary creates children before the nodes that list them, since a parent's data
 * holds handles of existing nodes, and installs the root last. Tests take records from that
 * library, edit them with nodes, findRecord and removeField, and read them back. storeText renders
 * a store through the serializer's own field writers, so two stores can be compared as text or by
 * a hash of it.
 */
#pragma once
// A library holding every node type, a fingerprint of a whole store, and
// record edits for the graph-reader tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/serialize/NodeGraphWriters.h"
#include "librarybase/store/Library.h"
#include "tests/librarybase/serialize/NodeGraphTestSupport.h"
#include "tests/librarybase/support/LibraryFixture.h"

namespace quillo::test {

// Every slot of every type: NodeID, owner, URL and each stored field.
inline std::string storeText(Library& library)
{
    std::string text;
    // The local scope also writes the fields that shared records leave out, so a change to one of
    // those shows up in the text too.
    const auto& writers = nodeTypeWriters(NodeGraphScope::local);
    forEachNodeType([&](auto type) {
        using T = typename decltype(type)::type;
        // Goes by slot index, so the text depends on the order in which nodes were created. Two
        // libraries compare equal only if their nodes of each type sit in the same slots.
        for (std::uint64_t index = 0; index < library.nodeCount<T>(); ++index) {
            const NodeSlot<T>& slot = library.slot<T>(index);
            // The owner is written as its NodeID, because runtime IDs contain the library's index
            // and would differ between two libraries with equal content. A node without an owner
            // shows "-".
            text += fmt::format("{} {} owner {} url {}\n", NodeTypeTraits<T>::kind, slot.id,
                                slot.owner ? library.getNodeID(slot.owner).toString() : "-", slot.url.toString());
            const NodeTypeWriter* writer = writers[nodeTypeIndex<T>];
            // A type with no writer in this scope adds just its header line.
            if (!writer)
                continue;
            for (const FieldWriter& field : writer->fields) {
                text += fmt::format("  {} ", field.name);
                // References are also written as NodeIDs, in the order the writer reports them.
                if (field.nodeValued()) {
                    std::vector<NodeTarget> targets;
                    field.targets(&slot.data, targets);
                    for (const NodeTarget& target : targets)
                        text += target.id.toString() + " ";
                } else {
                    text += field.convert(&slot.data).toString();
                }
                text += "\n";
            }
        }
    });
    return text;
}

// A checksum of storeText, short enough for a failure message.
inline std::size_t storeFingerprint(Library& library) { return std::hash<std::string>()(storeText(library)); }

// A node-list value of the nodes idN(n).
inline SerializedValue nodes(std::initializer_list<int> ns)
{
    std::vector<NodeID> ids;
    for (int n : ns)
        ids.push_back(idN(n));
    // An empty list still makes a node-list value, which says "no nodes" and is different from a
    // null value.
    return SerializedValue(ids);
}

// The pointer goes straight into the vector, so an insert into records makes it invalid and the
// record must be looked up again. The result is null if no record has the id; callers that
// dereference it at once rely on the id being there.
inline SerializedNode* findRecord(std::vector<SerializedNode>& records, const NodeID& id)
{
    for (SerializedNode& record : records)
        if (record.id == id)
            return &record;
    return nullptr;
}

// Drops the first field of that name.
inline void removeField(SerializedNode& record, std::string_view name)
{
    // Collects the fields to keep and replaces the record's array as a whole. If no field has the
    // name, the record ends up with the same fields in the same order.
    std::vector<SerializedNodeField> fields;
    bool removed = false;
    for (const SerializedNodeField& field : record.fields) {
        // The flag limits this to one removal: a second field of the same name is kept.
        if (!removed && field.name.view() == name) {
            removed = true;
            continue;
        }
        fields.push_back(field);
    }
    record.fields = SharedArray<SerializedNodeField>(fields);
}

// A library with nodes of every stored type, all under fixed NodeIDs idN(n):
// root 1, shoe box 2, folder 3, files 10-19 (10-14 in event 30, 15-17 in
// folder 3, 18-19 in event 31), events 30-31, instance 40 with trash can 41
// and auto-import 42, device 43, import 44, keywords 50 > 51 > 52, group 60
// holding collection 61 (sub-collection 62) and search 63, taxonomy 64,
// export collection 65 with exported file 66, liked 67, hidden 68.
class SampleLibrary : public LibraryFixture {
protected:
    // The number fixes the NodeID, so tests can find the node again with idN(n). Without data the
    // node gets its type's default values.
    template <class T>
    Node<T> make(int n, T data = {})
    {
        return library.create(std::move(data), idN(n));
    }

    void buildSample()
    {
        // Holds files 10 to 19 at positions 0 to 9, so file n is files[n - 10]: file 15 is
        // files[5], for example.
        std::vector<Node<FileNodeData>> files;
        for (int n = 10; n < 20; ++n) {
            FileNodeData data;
            data.path = NodePath(fmt::format("img{}.jpg", n));
            data.caption = Text(fmt::format("File {}", n));
            // Gives each file a checksum of its own that a test can recognise: that of file 12
            // starts with 12.
            data.checksum[0] = static_cast<std::uint8_t>(n);
            files.push_back(make(n, std::move(data)));
        }
        ShoeBoxFolderNodeData folderData;
        folderData.localPath = NodePath("box/2020");
        folderData.path = NodePath("2020");
        for (int n = 15; n < 18; ++n)
            folderData.files.add(files[n - 10]);
        const auto folder = make(3, std::move(folderData));
        ShoeBoxNodeData boxData;
        boxData.folders.add(folder);
        const auto box = make(2, std::move(boxData));

        EventNodeData first;
        first.localPath = NodePath("2020/Trip");
        first.caption = Text("Trip");
        for (int n = 10; n < 15; ++n)
            first.files.add(files[n - 10]);
        // File 10 is the header image as well as a listed file. Only the files list makes the
        // event its owner: a read that drops 10 from the list releases it, even though the header
        // image still names it.
        first.headerImage = files[0];
        const auto event30 = make(30, std::move(first));
        EventNodeData second;
        second.localPath = NodePath("2021/Home");
        second.caption = Text("Home");
        second.files.add(files[8]);
        second.files.add(files[9]);
        const auto event31 = make(31, std::move(second));

        TrashCanNodeData trashData;
        trashData.localPath = NodePath(".trash");
        const auto trash = make(41, std::move(trashData));
        AutoImportNodeData autoData;
        autoData.volumeName = Text("CARD");
        autoData.url = urlNode(std::filesystem::path("/media/card"));
        const auto autoImport = make(42, std::move(autoData));
        DeviceNodeData deviceData;
        deviceData.hostName = Text("laptop");
        // The instance below gets the same host name and host ID as this device.
        deviceData.hostID[0] = 7;
        const auto device = make(43, std::move(deviceData));
        InstanceNodeData instanceData;
        instanceData.hostName = Text("laptop");
        instanceData.hostID[0] = 7;
        instanceData.device = device;
        instanceData.trashCan = trash;
        instanceData.autoImports.add(autoImport);
        // A value a test can recognise, to see whether a shared read overwrites this local field.
        instanceData.lastSyncRev[0] = 9;
        const auto instance = make(40, std::move(instanceData));
        ImportNodeData importData;
        importData.autoImport = autoImport;
        importData.instance = instance;
        // File 10 is in event 30 already and stays owned by it; the import only refers to it.
        importData.files.add(files[0]);
        const auto import = make(44, std::move(importData));

        // Built from the leaf up, because each keyword's data needs the handle of its child.
        KeywordNodeData leafData;
        leafData.keyword = Text("leaf");
        leafData.items.add(files[1]);
        const auto leaf = make(52, std::move(leafData));
        KeywordNodeData midData;
        midData.keyword = Text("mid");
        midData.children.add(leaf);
        const auto mid = make(51, std::move(midData));
        KeywordNodeData topData;
        topData.keyword = Text("top");
        topData.children.add(mid);
        const auto top = make(50, std::move(topData));

        CollectionNodeData subData;
        subData.caption = Text("sub");
        const auto sub = make(62, std::move(subData));
        CollectionNodeData collectionData;
        collectionData.caption = Text("best");
        collectionData.items.add(files[2]);
        collectionData.subCollections.add(sub);
        const auto collection = make(61, std::move(collectionData));
        SearchResultNodeData searchData;
        searchData.caption = Text("search");
        // The query is an empty JSON object, the least that is still a JSON value.
        searchData.query = JsonString(nlohmann::json::object());
        const auto search = make(63, std::move(searchData));
        GroupNodeData groupData;
        groupData.caption = Text("group");
        groupData.items.add(collection);
        groupData.items.add(search);
        const auto group = make(60, std::move(groupData));
        TaxonomyCollectionNodeData taxonomyData;
        taxonomyData.caption = Text("taxonomy");
        const auto taxonomy = make(64, std::move(taxonomyData));
        ExportedFileNodeData exportedData;
        // An exported file refers to both its source, file 13, and the event it was exported for.
        exportedData.source = files[3];
        exportedData.targetContainer = event30;
        exportedData.targetPath = NodePath("out/img13.jpg");
        const auto exported = make(66, std::move(exportedData));
        ExportCollectionNodeData exportData;
        exportData.caption = Text("export");
        exportData.exportedItems.add(exported);
        exportData.targetDirectory = urlNode(std::filesystem::path("/exports"));
        const auto exportCollection = make(65, std::move(exportData));
        CollectionNodeData likedData;
        likedData.caption = Text("liked");
        const auto liked = make(67, std::move(likedData));
        CollectionNodeData hiddenData;
        hiddenData.caption = Text("hidden");
        const auto hidden = make(68, std::move(hiddenData));

        RootNodeData root;
        root.name = Text("sample");
        root.loadURL = libraryURL;
        root.shoeBox = box;
        root.events.add(event30);
        root.events.add(event31);
        // Event 31 is listed twice, as an event and as a pinned one. The events list is the one
        // that owns it.
        root.pinnedEvents.add(event31);
        root.groupItems.add(group);
        root.groupItems.add(taxonomy);
        root.groupItems.add(exportCollection);
        // Collection 61 is also an item of group 60, so it is reached from the root by two ways.
        root.favorites.add(collection);
        root.likedItems = liked;
        root.hiddenItems = hidden;
        root.instances.add(instance);
        root.instance = instance;
        root.authorizedDevices.add(device);
        root.imports.append(import);
        root.keywords.add(top);
        // Has to come last, since the root's data names nodes created above.
        library.initializeRootNode(std::move(root), idN(1));
    }

    // Records as a revision carries them, without the fields that belong to this installation.
    std::vector<SerializedNode> sharedRecords()
    {
        std::vector<SerializedNode> records;
        serializeNodeGraph(records, library.rootNode());
        return records;
    }
    // Records with the local fields too, enough to rebuild the library in an empty one.
    std::vector<SerializedNode> localRecords() { return serialize<NodeGraphScope::local>(library.rootNode()); }
};

} // namespace quillo::test
