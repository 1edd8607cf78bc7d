#pragma once
// The check of a file a change added: when its name extends that of an
// older image of its container, it becomes a variant of that image: fresh
// document IDs and a reference to its source in its XMP sidecar, a
// derived-from relation, and a place in every collection that holds the
// source. An added variant never hides its source.
#include <functional>

#include "librarystorage/changes/VariantDetection.h"

namespace quillo {

class LibraryFeatures;

// `replaced(source, variant)` is called when the variant takes its
// source's place in the workspace. Failures of XMP reading and writing
// propagate.
void checkAddedFileForVariant(LibraryFeatures& features, Node<FileNodeData> file, const ModifiedTimeOf& modifiedTime,
                              const std::function<void(Node<FileNodeData>, Node<FileNodeData>)>& replaced);

// The variant joins the workspace and the collections of the file it is
// derived from, whose place it takes when `hideSource` is set.
void addSourceReferences(Node<FileNodeData> variant, bool hideSource,
                         const std::function<void(Node<FileNodeData>, Node<FileNodeData>)>& replaced);

} // namespace quillo
