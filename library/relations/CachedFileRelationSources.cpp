#include "library/relations/CachedFileRelationSources.h"

#include <optional>

namespace quillo {

namespace {

bool isZero(const MetadataBytes16& bytes)
{
    for (const auto b : bytes)
        if (b != 0)
            return false;
    return true;
}

} // namespace

std::uint32_t CachedFileRelationSources::loadWeakImageID(Node<FileNodeData> file)
{
    return m_metadata.loadExtendedMetadata(file).weakImageID;
}

CachedDocumentIDs CachedFileRelationSources::loadDocumentIDs(Node<FileNodeData> file)
{
    const ExtendedMetadataFields fields = m_metadata.loadExtendedMetadata(file);
    return {fields.documentID, fields.originalDocumentID};
}

MetadataBytes16 CachedFileRelationSources::loadOriginalDocumentIDWithSidecar(Node<FileNodeData> file)
{
    return m_metadata.loadWithSidecar(file, &ExtendedMetadataFields::originalDocumentID);
}

EditIdentity CachedFileRelationSources::loadEditIdentityWithSidecar(Node<FileNodeData> file)
{
    // Each record is read once; the file's only when the sidecar leaves a field open.
    std::optional<ExtendedMetadataFields> sidecar;
    if (const auto node = findXMPSidecar(file))
        sidecar = m_metadata.loadExtendedMetadata(node);
    std::optional<ExtendedMetadataFields> own;
    const auto ownFields = [&]() -> const ExtendedMetadataFields& {
        if (!own)
            own = m_metadata.loadExtendedMetadata(file);
        return *own;
    };
    const auto pick = [&](MetadataBytes16 ExtendedMetadataFields::*field) {
        if (sidecar && !isZero((*sidecar).*field))
            return (*sidecar).*field;
        return ownFields().*field;
    };
    EditIdentity identity;
    identity.documentID = pick(&ExtendedMetadataFields::documentID);
    identity.instanceID = pick(&ExtendedMetadataFields::instanceID);
    identity.derivedFrom = pick(&ExtendedMetadataFields::derivedFrom);
    identity.renditionClass =
        sidecar && !sidecar->renditionClass.empty() ? sidecar->renditionClass : ownFields().renditionClass;
    return identity;
}

Metadata CachedFileRelationSources::loadMetadataWithSidecar(Node<FileNodeData> file)
{
    return m_metadata.loadMetadataWithSidecar(file);
}

} // namespace quillo
