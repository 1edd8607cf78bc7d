/*
 * Serves the relation computation's metadata reads by handing each one to the SidecarMetadata
 * member, with the field chosen by its Kind at compile time. Weak image and document IDs use the
 * plain load, the edit step's reads the sidecar variants. Nothing is caught here, so a failed read
 * reaches the caller.
 */
#include "library/relations/CachedFileRelationSources.h"

namespace quillo {

using Kind = ExtendedMetadataField::Kind;

std::uint32_t CachedFileRelationSources::loadWeakImageID(Node<FileNodeData> file)
{
    return m_metadata.load<Kind::weakImageID>(file);
}

CachedDocumentIDs CachedFileRelationSources::loadDocumentIDs(Node<FileNodeData> file)
{
    return {m_metadata.load<Kind::documentID>(file), m_metadata.load<Kind::originalDocumentID>(file)};
}

MetadataBytes16 CachedFileRelationSources::loadOriginalDocumentIDWithSidecar(Node<FileNodeData> file)
{
    return m_metadata.loadWithSidecar<Kind::originalDocumentID>(file);
}

EditIdentity CachedFileRelationSources::loadEditIdentityWithSidecar(Node<FileNodeData> file)
{
    // A throw at one of the four reads discards the whole identity, so callers never get a partly
    // filled one.
    EditIdentity identity;
    identity.documentID = m_metadata.loadWithSidecar<Kind::documentID>(file);
    identity.instanceID = m_metadata.loadWithSidecar<Kind::instanceID>(file);
    identity.derivedFrom = m_metadata.loadWithSidecar<Kind::derivedFrom>(file);
    identity.renditionClass = m_metadata.loadWithSidecar<Kind::renditionClass>(file);
    return identity;
}

Metadata CachedFileRelationSources::loadMetadataWithSidecar(Node<FileNodeData> file)
{
    return m_metadata.loadMetadataWithSidecar(file);
}

} // namespace quillo
