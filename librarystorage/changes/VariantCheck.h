#pragma once
// The variant checks of the files a change added or modified.
//
// An added file whose name extends that of an older image of its container
// becomes a variant of that image: fresh document IDs and a reference to
// its source in its XMP sidecar, a derived-from relation, and a place in
// every collection that holds the source. An added variant never hides its
// source.
//
// A temporary edit copy (flagged, hidden, with an edited-file entry naming
// its sources) that was modified becomes a lasting variant: of its one
// source, whose fields it takes over where it lacks them and whose place it
// takes in the workspace when it is the source's only variant; or a
// composite of its several sources.
#include <functional>

#include "librarystorage/changes/VariantDetection.h"
#include "librarystorage/changes/VariantStorage.h"

namespace quillo {

// Called with (source, variant) when the variant takes its source's place
// in the workspace.
using VariantReplaced = std::function<void(Node<FileNodeData>, Node<FileNodeData>)>;

// Failures of XMP reading and writing propagate; "Failed to create XMP
// sidecar for new variant" when the variant gets no sidecar.
void checkAddedFileForVariant(VariantStorage& storage, Node<FileNodeData> file, const VariantReplaced& replaced);

// Nothing happens to a file that is no temporary edit copy. The copy loses
// its flag and becomes visible before anything can fail; one without an
// edited-file entry is checked as an added file. "Failed to create XMP
// sidecar for derived file" when the copy gets no sidecar.
void checkModifiedFileForVariant(VariantStorage& storage, Node<FileNodeData> file, const VariantReplaced& replaced);

// Whether no file but this one is derived from its source (true without source).
bool isLeafDerived(Node<FileNodeData> variant);

// The variant joins the workspace and the collections of the file it is
// derived from, whose place it takes when `hideSource` is set.
void addSourceReferences(Node<FileNodeData> variant, bool hideSource, const VariantReplaced& replaced);

} // namespace quillo
