#pragma once
// A library file's cached metadata read with its XMP sidecar's values
// taking precedence. The sidecar of "IMG_1.CR2" is a file "IMG_1.xmp"
// (exact case, lower-case extension) that a sidecar relation links to;
// other related names are ignored. Reads go through the library's image
// cache under the files' NodeIDs and may throw its errors.
#include <algorithm>
#include <string>
#include <string_view>

#include "core/bytes/AllZero.h"
#include "filesystem/metadata/ExtendedMetadataField.h"
#include "filesystem/metadata/Metadata.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

class ImageCache;

// The last related file named like the file's sidecar, or null. Never
// creates anything.
Node<FileNodeData> findXMPSidecar(Node<FileNodeData> file);

// The user's keywords decided by the sidecar's text, the suggested ones
// (after the file's first double NUL) by the file's own text.
std::string mergeSidecarKeywords(std::string_view fileKeywords, std::string_view sidecarKeywords);

class SidecarMetadata {
public:
    explicit SidecarMetadata(ImageCache& cache) : m_cache(cache) {}

    ImageCache& cache() { return m_cache; }

    // The file's own cached records (loaded from its read URL when missing).
    Metadata loadMetadata(Node<FileNodeData> file);
    ExtendedMetadataFields loadExtendedMetadata(Node<FileNodeData> file);
    ExtendedMetadataField loadExtendedField(Node<FileNodeData> file, ExtendedMetadataField::Kind kind);

    // One field of the file's own entry; zero or empty when nothing is known.
    template <ExtendedMetadataField::Kind K>
    ExtendedMetadataField::Type<K> load(Node<FileNodeData> file)
    {
        ExtendedMetadataField field = loadExtendedField(file, K);
        if (field.kind() != K)
            return {};
        return std::get<static_cast<std::size_t>(K)>(std::move(field.value));
    }

    // The file's record with the sidecar's laid over it.
    Metadata loadMetadataWithSidecar(Node<FileNodeData> file);

    // An identity or text field: the sidecar's value when it has one that
    // is not all zero (not empty), else the file's, which is read only then.
    template <ExtendedMetadataField::Kind K>
    ExtendedMetadataField::Type<K> loadWithSidecar(Node<FileNodeData> file)
    {
        if (const auto sidecar = findXMPSidecar(file)) {
            auto value = load<K>(sidecar);
            if (!isEmptyValue(value))
                return value;
        }
        return load<K>(file);
    }

    // The keyword text: see mergeSidecarKeywords.
    std::string loadKeywordsWithSidecar(Node<FileNodeData> file);

private:
    static bool isEmptyValue(const std::string& text) { return text.empty(); }
    static bool isEmptyValue(const MetadataBytes16& bytes) { return isAllZero(bytes); }

private:
    ImageCache& m_cache;
};

} // namespace quillo
