#pragma once
// The records of an export: one planned export, one failure, and progress.
#include <cstdint>
#include <string>

#include "base/image/Reorientation.h"
#include "base/math/Vector.h"
#include "filesystem/url/URLNode.h"
#include "imageio/ImageIOTypes.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

struct ExportedFileInformation {
    Node<FileNodeData> source;
    // Null when the existing export is identical and nothing is to be done.
    URLNode target;
    bool copyVerbatim = false;
    ImageSaveSettings imageSettings; // the encoder settings when rendering
    std::string formatExtension; // without the dot
    GenVector<std::int32_t, 2> outputSize{1, 1};
    ReorientationMode reorientation{}; // keep
    // The XMP packet to embed when rendering; empty for none.
    std::string xmpPacket;
};

struct FileExportError {
    URLNode file; // null when no single file is concerned
    std::string message;

    friend bool operator==(const FileExportError&, const FileExportError&) = default;
};

struct ExportCollectionProgress {
    enum class Stage : std::int32_t { prepare = 0, cleanup = 1, export_ = 2 };
    Stage stage = Stage::prepare;
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;
};

} // namespace quillo
