#pragma once
// The schema of the twenty node data types: one table per type, one row per
// field in declaration order. The row's position is the field index that
// change records carry, so rows are never reordered; the index column is
// checked against it at compile time.
//
// F(index, name, C++ type, role, scope, read, initial value)
//   role:  value, flags, ownedNode, reference, ownedContainer, referenceContainer
//   scope: shared (revisions, peers and catalogs), local (catalogs only), runtime (never stored)
//   read:  required, optional, notRead
//
// Types named here with a comma in them have aliases in NodeData.h
// (GroupItemSet, EventOrShoeBoxFolder).

// The library as a whole; the store's root node, with no owner.
#define QUILLO_FIELDS_RootNodeData(F)                                                                          \
    F(0, loadURL, URLNode, value, runtime, notRead, URLNode())                                                 \
    F(1, name, Text, value, shared, required, Text())                                                          \
    F(2, shoeBoxLocationPattern, Text, value, shared, required, Text("<yyyy>/Individual Photos"))              \
    F(3, eventLocationPattern, Text, value, shared, required, Text("<yyyy>/<MM>-<dd> <event caption>"))        \
    F(4, journalPrefillMode, WorkspacePrefillMode, value, shared, required, WorkspacePrefillMode::unspecified) \
    F(5, shoeBox, Node<ShoeBoxNodeData>, ownedNode, shared, required, {})                                      \
    F(6, events, NodeSet<EventNodeData>, ownedContainer, shared, required, {})                                 \
    F(7, pinnedEvents, NodeSet<EventNodeData>, referenceContainer, shared, required, {})                       \
    F(8, groupItems, GroupItemSet, ownedContainer, shared, required, {})                                       \
    F(9, favorites, GroupItemSet, referenceContainer, shared, required, {})                                    \
    F(10, likedItems, Node<CollectionNodeData>, ownedNode, shared, required, {})                               \
    F(11, hiddenItems, Node<CollectionNodeData>, ownedNode, shared, required, {})                              \
    F(12, fileFamilies, NodeSet<FileFamilyNodeData>, ownedContainer, runtime, notRead, {})                     \
    F(13, fileRelations, NodeMultiMap<FileRelationNodeData>, ownedContainer, runtime, notRead, {})             \
    F(14, instances, NodeSet<InstanceNodeData>, ownedContainer, shared, required, {})                          \
    F(15, instance, Node<InstanceNodeData>, reference, local, required, {})                                    \
    F(16, authorizedDevices, NodeSet<DeviceNodeData>, ownedContainer, shared, required, {})                    \
    F(17, imports, NodeList<ImportNodeData>, ownedContainer, shared, required, {})                             \
    F(18, keywords, NodeSet<KeywordNodeData>, ownedContainer, shared, optional, {})                            \
    F(19, editedFiles, NodeMultiMap<EditedFileNodeData>, ownedContainer, runtime, notRead, {})                 \
    F(20, photoStreamWorkspaceSortingMode, SortingMode, value, runtime, notRead, SortingMode::viewDefined)     \
    F(21, photoStreamAllFilesSortingMode, SortingMode, value, shared, required, SortingMode::viewDefined)      \
    F(22, photoStreamViewState, ViewState, value, runtime, notRead, ViewState())

// The shoe box: files outside events, in shoe-box folders.
#define QUILLO_FIELDS_ShoeBoxNodeData(F)                                              \
    F(0, localFlags, LocalShoeBoxFlagSet, flags, local, required, {})                 \
    F(1, folders, NodeSet<ShoeBoxFolderNodeData>, ownedContainer, shared, required, {})

// One folder of the shoe box, with a catalog file of its own.
#define QUILLO_FIELDS_ShoeBoxFolderNodeData(F)                                              \
    F(0, localPath, NodePath, value, local, required, {})                                   \
    F(1, path, NodePath, value, shared, required, {})                                       \
    F(2, flags, ShoeBoxFolderFlagSet, flags, shared, optional, {})                          \
    F(3, localFlags, LocalShoeBoxFolderFlagSet, flags, local, required, {})                 \
    F(4, runtimeFlags, RuntimeShoeBoxFolderFlagSet, flags, runtime, notRead, {})            \
    F(5, remoteInstances, NodeSet<InstanceNodeData>, referenceContainer, runtime, notRead, {}) \
    F(6, files, NodeSet<FileNodeData>, ownedContainer, shared, required, {})                \
    F(7, lockCounter, std::int32_t, value, runtime, notRead, 0)

// One installation of the library on one device.
#define QUILLO_FIELDS_InstanceNodeData(F)                                                                      \
    F(0, device, Node<DeviceNodeData>, reference, shared, optional, {})                                        \
    F(1, hostName, Text, value, shared, required, Text())                                                      \
    F(2, hostID, FixedBytes<32>, value, shared, required, {})                                                   \
    F(3, publicKeyHash, FixedBytes<32>, value, shared, required, {})                                            \
    F(4, deviceType, DeviceType, value, shared, optional, DeviceType::pc)                                      \
    F(5, flags, InstanceFlagSet, flags, shared, optional, {})                                                  \
    F(6, runtimeFlags, RuntimeInstanceFlagSet, flags, runtime, notRead, {})                                    \
    F(7, storageDeviceName, Text, value, shared, optional, Text())                                             \
    F(8, storageDeviceType, DriveKind, value, shared, optional, DriveKind::hardDisk)                           \
    F(9, storageDeviceIsSystemPartition, bool, value, shared, optional, false)                                 \
    F(10, lastSyncRev, FixedBytes<64>, value, local, optional, {})                                              \
    F(11, lastSyncMergeRev, FixedBytes<64>, value, local, optional, {})                                         \
    F(12, syncLimitMode, SyncLimitMode, value, shared, optional, SyncLimitMode::manual)                        \
    F(13, syncSizeLimit, std::uint64_t, value, shared, optional, std::numeric_limits<std::uint64_t>::max())    \
    F(14, syncMaxDays, std::uint64_t, value, shared, optional, std::numeric_limits<std::uint64_t>::max())      \
    F(15, syncMinDate, DateTime, value, shared, optional, DateTime::smallest())                                \
    F(16, syncMaxDate, DateTime, value, shared, optional, DateTime::largest())                                 \
    F(17, trashCan, Node<TrashCanNodeData>, ownedNode, shared, required, {})                                   \
    F(18, autoImports, NodeSet<AutoImportNodeData>, ownedContainer, shared, required, {})

// A device that may synchronise the library.
#define QUILLO_FIELDS_DeviceNodeData(F)                             \
    F(0, hostName, Text, value, shared, required, Text())           \
    F(1, hostID, FixedBytes<32>, value, shared, required, {})        \
    F(2, publicKeyHash, FixedBytes<32>, value, shared, required, {}) \
    F(3, deviceType, DeviceType, value, shared, required, DeviceType::pc)

// The library trash of one instance.
#define QUILLO_FIELDS_TrashCanNodeData(F)                   \
    F(0, localPath, NodePath, value, local, required, {}) \
    F(1, files, NodeSet<FileNodeData>, referenceContainer, shared, required, {})

// One media file (or sidecar) of the library.
#define QUILLO_FIELDS_FileNodeData(F)                                                \
    F(0, localFlags, LocalFileFlagSet, flags, local, optional, {})                   \
    F(1, flags, FileFlagSet, flags, shared, optional, {})                            \
    F(2, path, NodePath, value, shared, optional, {})                                \
    F(3, family, Node<FileFamilyNodeData>, reference, runtime, notRead, {})          \
    F(4, caption, Text, value, shared, optional, Text())                             \
    F(5, checksum, FixedBytes<28>, value, shared, required, {})                       \
    F(6, weakChecksum, FixedBytes<16>, value, runtime, notRead, {})                   \
    F(7, weakImageID, std::uint32_t, value, runtime, notRead, 0)                     \
    F(8, importSourceURL, URLNode, value, local, optional, URLNode())

// A family of related files: an identity only.
#define QUILLO_FIELDS_FileFamilyNodeData(F)

// A source the auto-importer watches.
#define QUILLO_FIELDS_AutoImportNodeData(F)                                 \
    F(0, flags, AutoImportFlagsSet, flags, shared, required, {})            \
    F(1, url, URLNode, value, shared, required, URLNode())                  \
    F(2, volumeName, Text, value, shared, required, Text())                 \
    F(3, lastKnownPath, URLNode, value, shared, required, URLNode())        \
    F(4, driveKind, DriveKind, value, shared, required, DriveKind::hardDisk)

// An event: a folder of files with a caption and a time span.
#define QUILLO_FIELDS_EventNodeData(F)                                                           \
    F(0, localPath, NodePath, value, local, required, {})                                        \
    F(1, localFlags, LocalEventFlagSet, flags, local, required, {})                              \
    F(2, flags, EventFlagSet, flags, shared, required, {})                                       \
    F(3, runtimeFlags, RuntimeEventFlagSet, flags, runtime, notRead, {})                         \
    F(4, remoteInstances, NodeSet<InstanceNodeData>, referenceContainer, runtime, notRead, {})   \
    F(5, caption, Text, value, shared, required, Text())                                         \
    F(6, description, Text, value, shared, optional, Text())                                     \
    F(7, userProperties, JsonString, value, shared, optional, JsonString())                      \
    F(8, country, Text, value, shared, required, Text())                                         \
    F(9, startTime, LocalDateTime, value, shared, required, LocalDateTime())                     \
    F(10, endTime, LocalDateTime, value, shared, required, LocalDateTime())                      \
    F(11, keyTime, DateTime, value, shared, required, DateTime())                                \
    F(12, headerStyle, Text, value, shared, required, Text("Default"))                           \
    F(13, headerImage, Node<FileNodeData>, reference, shared, required, {})                      \
    F(14, headerImageScale, float, value, shared, required, 1.0f)                                \
    F(15, headerImageOffset, float, value, shared, required, 0.5f)                               \
    F(16, files, NodeSet<FileNodeData>, ownedContainer, shared, required, {})                    \
    F(17, journalSortingMode, SortingMode, value, shared, required, SortingMode::viewDefined)    \
    F(18, allFilesSortingMode, SortingMode, value, shared, required, SortingMode::viewDefined)   \
    F(19, viewState, ViewState, value, runtime, notRead, ViewState())

// A group of organisation items.
#define QUILLO_FIELDS_GroupNodeData(F)                              \
    F(0, caption, Text, value, shared, required, Text())            \
    F(1, items, GroupItemSet, ownedContainer, shared, required, {}) \
    F(2, localFlags, LocalGroupFlagSet, flags, local, optional, {})

// A collection of files chosen by the user.
#define QUILLO_FIELDS_CollectionNodeData(F)                                                      \
    F(0, caption, Text, value, shared, required, Text())                                         \
    F(1, description, Text, value, shared, optional, Text())                                     \
    F(2, userProperties, JsonString, value, shared, optional, JsonString())                      \
    F(3, items, NodeSet<FileNodeData>, referenceContainer, shared, required, {})                 \
    F(4, subCollections, NodeSet<CollectionNodeData>, ownedContainer, shared, required, {})      \
    F(5, shortcut, Text, value, shared, required, Text())                                        \
    F(6, journalSortingMode, SortingMode, value, shared, required, SortingMode::viewDefined)     \
    F(7, allFilesSortingMode, SortingMode, value, shared, required, SortingMode::viewDefined)    \
    F(8, viewState, ViewState, value, runtime, notRead, ViewState())                             \
    F(9, localFlags, LocalCollectionFlagSet, flags, local, optional, {})                         \
    F(10, autoAppliedXMPData, Text, value, shared, optional, Text())

// A collection of a taxonomy: shortcut before subCollections.
#define QUILLO_FIELDS_TaxonomyCollectionNodeData(F)                                                     \
    F(0, caption, Text, value, shared, required, Text())                                                \
    F(1, description, Text, value, shared, optional, Text())                                            \
    F(2, userProperties, JsonString, value, shared, optional, JsonString())                             \
    F(3, items, NodeSet<FileNodeData>, referenceContainer, shared, required, {})                        \
    F(4, shortcut, Text, value, shared, required, Text())                                               \
    F(5, subCollections, NodeSet<TaxonomyCollectionNodeData>, ownedContainer, shared, required, {})     \
    F(6, journalSortingMode, SortingMode, value, shared, required, SortingMode::viewDefined)            \
    F(7, allFilesSortingMode, SortingMode, value, shared, required, SortingMode::viewDefined)           \
    F(8, viewState, ViewState, value, runtime, notRead, ViewState())                                    \
    F(9, localFlags, LocalCollectionFlagSet, flags, local, optional, {})                                \
    F(10, autoAppliedXMPData, Text, value, shared, optional, Text())

// A collection whose files are exported to a target folder.
#define QUILLO_FIELDS_ExportCollectionNodeData(F)                                                  \
    F(0, caption, Text, value, shared, required, Text())                                           \
    F(1, description, Text, value, shared, optional, Text())                                       \
    F(2, userProperties, JsonString, value, shared, optional, JsonString())                        \
    F(3, items, NodeSet<FileNodeData>, referenceContainer, shared, required, {})                   \
    F(4, shortcut, Text, value, shared, required, Text())                                          \
    F(5, journalSortingMode, SortingMode, value, shared, required, SortingMode::viewDefined)       \
    F(6, allFilesSortingMode, SortingMode, value, shared, required, SortingMode::viewDefined)      \
    F(7, viewState, ViewState, value, runtime, notRead, ViewState())                               \
    F(8, exportedItems, NodeSet<ExportedFileNodeData>, ownedContainer, shared, optional, {})       \
    F(9, targetMode, ExportTargetMode, value, shared, optional, ExportTargetMode::disabled)        \
    F(10, targetDirectory, URLNode, value, local, optional, URLNode())                             \
    F(11, exportToWorkspace, bool, value, shared, optional, false)                                 \
    F(12, exportSettings, ExportSettings, value, shared, optional, ExportSettings())

// The record of one file that an export collection has written.
#define QUILLO_FIELDS_ExportedFileNodeData(F)                                                  \
    F(0, source, Node<FileNodeData>, reference, shared, required, {})                          \
    F(1, targetContainer, EventOrShoeBoxFolder, reference, shared, required, {})               \
    F(2, targetPath, NodePath, value, shared, required, {})                                    \
    F(3, sourceFileChecksum, FixedBytes<16>, value, shared, required, {})                       \
    F(4, exportedFileChecksum, FixedBytes<16>, value, shared, required, {})                     \
    F(5, exportSettingsChecksum, FixedBytes<16>, value, shared, required, {})

// A saved search.
#define QUILLO_FIELDS_SearchResultNodeData(F)            \
    F(0, caption, Text, value, shared, required, Text()) \
    F(1, query, JsonString, value, shared, required, JsonString())

// One relation between two files of a family; rebuilt at run time.
#define QUILLO_FIELDS_FileRelationNodeData(F)                           \
    F(0, from, Node<FileNodeData>, reference, runtime, required, {})    \
    F(1, to, Node<FileNodeData>, reference, runtime, required, {})      \
    F(2, relation, FileRelation, value, runtime, notRead, FileRelation::none)

// One import run.
#define QUILLO_FIELDS_ImportNodeData(F)                                              \
    F(0, autoImport, Node<AutoImportNodeData>, reference, shared, required, {})      \
    F(1, date, LocalDateTime, value, shared, required, LocalDateTime())              \
    F(2, instance, Node<InstanceNodeData>, reference, shared, required, {})          \
    F(3, sourceDirectory, URLNode, value, shared, required, URLNode())               \
    F(4, flags, ImportFlagsSet, flags, shared, required, {})                         \
    F(5, files, NodeSet<FileNodeData>, referenceContainer, shared, required, {})

// One keyword of the keyword tree.
#define QUILLO_FIELDS_KeywordNodeData(F)                                                      \
    F(0, flags, KeywordFlagSet, flags, shared, optional, {})                                  \
    F(1, keyword, Text, value, shared, required, Text())                                      \
    F(2, children, NodeSet<KeywordNodeData>, ownedContainer, shared, optional, {})            \
    F(3, items, NodeSet<FileNodeData>, referenceContainer, shared, optional, {})              \
    F(4, suggestedItems, NodeSet<FileNodeData>, referenceContainer, shared, optional, {})

// The record of an edited file; rebuilt at run time.
#define QUILLO_FIELDS_EditedFileNodeData(F)                                           \
    F(0, sourceFiles, NodeSet<FileNodeData>, referenceContainer, runtime, required, {}) \
    F(1, sidecarFile, Node<FileNodeData>, reference, runtime, required, {})           \
    F(2, unchangedChecksum, FixedBytes<28>, value, runtime, required, {})

// The types that may own a node of each type, in the order of the typed
// owner result. The root has no owner.
#define QUILLO_OWNERS_RootNodeData
#define QUILLO_OWNERS_ShoeBoxNodeData RootNodeData
#define QUILLO_OWNERS_ShoeBoxFolderNodeData ShoeBoxNodeData
#define QUILLO_OWNERS_InstanceNodeData RootNodeData
#define QUILLO_OWNERS_DeviceNodeData RootNodeData
#define QUILLO_OWNERS_TrashCanNodeData InstanceNodeData
#define QUILLO_OWNERS_FileNodeData EventNodeData, ShoeBoxFolderNodeData
#define QUILLO_OWNERS_FileFamilyNodeData RootNodeData
#define QUILLO_OWNERS_AutoImportNodeData InstanceNodeData
#define QUILLO_OWNERS_EventNodeData RootNodeData
#define QUILLO_OWNERS_GroupNodeData GroupNodeData, RootNodeData
#define QUILLO_OWNERS_CollectionNodeData CollectionNodeData, RootNodeData, GroupNodeData
#define QUILLO_OWNERS_TaxonomyCollectionNodeData TaxonomyCollectionNodeData, RootNodeData, GroupNodeData
#define QUILLO_OWNERS_ExportCollectionNodeData RootNodeData, GroupNodeData
#define QUILLO_OWNERS_ExportedFileNodeData ExportCollectionNodeData
#define QUILLO_OWNERS_SearchResultNodeData GroupNodeData, RootNodeData
#define QUILLO_OWNERS_FileRelationNodeData RootNodeData
#define QUILLO_OWNERS_ImportNodeData RootNodeData
#define QUILLO_OWNERS_KeywordNodeData RootNodeData, KeywordNodeData
#define QUILLO_OWNERS_EditedFileNodeData RootNodeData
