/*
 * Finds the older image an added file was probably edited from, and writes the XMP identity fields
 * that tie the two together. chooseOriginal narrows the container's files through sourceCandidates
 * and matchesPrefix, then takes the oldest. For the fields, a SourceResourceInfo supplies IDs and
 * a relative path to makeNewVariantOf for one source or makeDerivedFrom for several. Apart from
 * the fresh random IDs and the modification times asked of the callback, results depend only on
 * the arguments and the library.
 */
#include "librarystorage/changes/VariantDetection.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include <openssl/evp.h>

#include "base/text/Uuid.h"
#include "filesystem/FileType.h"
#include "librarybase/node/NodeSnapshot.h"
#include "librarybase/store/Library.h"

namespace quillo {
namespace {

constexpr std::string_view documentIDKey = "xmpMM:DocumentID";
constexpr std::string_view instanceIDKey = "xmpMM:InstanceID";
constexpr std::string_view originalDocumentIDKey = "xmpMM:OriginalDocumentID";
constexpr std::string_view derivedFromKey = "xmpMM:DerivedFrom";
constexpr std::string_view ingredientsKey = "xmpMM:Ingredients";

// Cuts at the last dot only: "IMG_1.edit.tif" gives "IMG_1.edit", and a name without a dot stays
// whole.
std::string_view withoutExtension(std::string_view segment)
{
    const auto dot = segment.rfind('.');
    return dot == std::string_view::npos ? segment : segment.substr(0, dot);
}

// The text of a GUID or text value under the key, if any.
std::optional<std::string> textAt(const XMPFields& md, std::string_view key)
{
    const auto it = md.find(key);
    if (it == md.end())
        return std::nullopt;
    if (it->second.is<XMPValueTypes::guid>())
        return it->second.get<XMPValueTypes::guid>();
    if (it->second.is<XMPValueTypes::text>())
        return it->second.get<XMPValueTypes::text>();
    // A value of any other kind counts as absent, so callers use their fallback.
    return std::nullopt;
}

// Walks from the file up to the root, then reverses, so the outermost segment comes first. Names
// stay in their encoded form, and the views point into the URL nodes' text.
std::vector<std::string_view> segmentsOf(URLNode url)
{
    std::vector<std::string_view> segments;
    for (URLNode d = url; d && d.isURL(); d = d.parent())
        segments.push_back(d.encodedName());
    std::reverse(segments.begin(), segments.end());
    return segments;
}

std::string freshID()
{
    return uuidToString(randomUuid());
}

void setID(XMPFields& md, std::string_view key, std::string value)
{
    md.insert_or_assign(std::string(key), XMPValue::guid(std::move(value)));
}

// A source without an instance ID is referred to by its document ID in both places.
XMPResourceRef referenceTo(const SourceResourceInfo& source)
{
    const std::string documentID = source.documentID();
    return {documentID, source.path, textAt(source.md, instanceIDKey).value_or(documentID), ""};
}

} // namespace

bool matchesPrefix(std::string_view baseSegment, std::string_view derivedSegment)
{
    const auto base = withoutExtension(baseSegment);
    const auto derived = withoutExtension(derivedSegment);
    // The strict size comparison keeps files that differ only in extension apart: IMG_1.tif is no
    // edit of IMG_1.CR2, while IMG_1-Edit.tif is.
    return derived.size() > base.size() && derived.starts_with(base);
}

std::string sourcePathRelativeTo(URLNode variant, URLNode source)
{
    const auto from = segmentsOf(variant);
    const auto to = segmentsOf(source);
    std::size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common])
        ++common;
    std::string path;
    // One step up for each remaining segment of the variant, its file name included. From
    // photos/a/IMG_1-Edit.tif to photos/b/IMG_1.CR2 only "photos" is shared, which gives
    // "../../b/IMG_1.CR2".
    for (std::size_t i = common; i < from.size(); ++i)
        path += "../";
    for (std::size_t i = common; i < to.size(); ++i) {
        path += to[i];
        if (i + 1 < to.size())
            path += '/';
    }
    return path;
}

std::string checksumDocumentID(const FixedBytes<28>& checksum)
{
    // The first 16 bytes stay zero as the nil namespace; the checksum fills the other 28.
    std::array<std::uint8_t, 16 + 28> name{};
    std::copy(checksum.begin(), checksum.end(), name.begin() + 16);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("Failed to compute a SHA-1 digest");
    Uuid uuid{};
    // SHA-1 yields 20 bytes, of which a UUID keeps the first 16. The next two lines overwrite the
    // version and variant bits, so 0xAB in byte 6 becomes 0x5B and 0xFF in byte 8 becomes 0xBF.
    std::copy(digest, digest + 16, uuid.begin());
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x50);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    return uuidToString(uuid);
}

// The fallback is deterministic: two variants of the same source without an ID still name the same
// document.
std::string SourceResourceInfo::documentID() const
{
    return textAt(md, documentIDKey).value_or(checksumDocumentID(checksum));
}

void makeNewVariantOf(XMPFields& target, const SourceResourceInfo& source)
{
    const std::string documentID = source.documentID();
    // The original ID is handed down the chain. If B was made from A, and C from B, then C carries
    // A's original ID while its reference points to B.
    const std::string original = textAt(source.md, originalDocumentIDKey).value_or(documentID);
    const std::string fresh = freshID();
    setID(target, documentIDKey, fresh);
    setID(target, instanceIDKey, fresh);
    setID(target, originalDocumentIDKey, original);
    target.insert_or_assign(std::string(derivedFromKey),
                            XMPValue::of<XMPValueTypes::resourceRef>(referenceTo(source)));
    // A file has either one parent or a list of ingredients; makeDerivedFrom drops the opposite
    // field.
    target.erase(std::string(ingredientsKey));
}

void makeDerivedFrom(XMPFields& target, const std::vector<SourceResourceInfo>& sources)
{
    // Checked before the target is touched, so a refused call leaves its fields as they were.
    if (sources.empty())
        throw std::invalid_argument("A derived file needs at least one source");
    const std::string fresh = freshID();
    // A composite starts a history of its own, so its original ID is the fresh one and not that of
    // a source.
    setID(target, originalDocumentIDKey, fresh);
    setID(target, documentIDKey, fresh);
    setID(target, instanceIDKey, fresh);
    target.erase(std::string(derivedFromKey));
    std::vector<XMPResourceRef> ingredients;
    for (const auto& source : sources)
        ingredients.push_back(referenceTo(source));
    target.insert_or_assign(std::string(ingredientsKey),
                            XMPValue::of<XMPValueTypes::resourceRefs>(std::move(ingredients)));
}

bool isEmptyXMPValue(const XMPValue& value)
{
    return std::visit(
        [](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            // These kinds must be sorted out before the general comparison at the end, which would
            // call 0.0 empty.
            if constexpr (std::is_same_v<T, double> || std::is_same_v<T, XMPGPSCoord>)
                return false;
            else if constexpr (std::is_same_v<T, std::monostate>)
                return true;
            else if constexpr (std::is_same_v<T, XMPUnknownNode>)
                return payload.node() == nullptr;
            else if constexpr (std::is_same_v<T, std::optional<XMPLocation>>)
                return !payload || *payload == XMPLocation{};
            else
                return payload == T{};
        },
        value.payload());
}

// With an integer field at 0 in the edit and 3 in the source, the result holds 3; a text the edit
// has filled in is left out. Source values are not tested for emptiness, so an empty one is passed
// on too.
XMPFields missingFields(const XMPFields& edit, const XMPFields& source)
{
    XMPFields missing;
    for (const auto& [key, value] : source) {
        // Orientation describes how the source's own pixels are stored, which need not hold for
        // the edit's pixels.
        if (key == "tiff:Orientation")
            continue;
        const auto own = edit.find(key);
        if (own != edit.end() && !isEmptyXMPValue(own->second))
            continue;
        missing.emplace(key, value);
    }
    return missing;
}

std::vector<Node<FileNodeData>> sourceCandidates(Library& library, Node<FileNodeData> file,
                                                 const ModifiedTimeOf& modifiedTime)
{
    std::vector<Node<FileNodeData>> candidates;
    const URLNode url = file.tryGetURL();
    if (!url)
        return candidates;
    const FileType type = getFileType(url.encodedName());
    const auto fileTime = modifiedTime(file);
    std::vector<Node<FileNodeData>> members;
    library.getOwner(file).visit([&](auto owner) {
        // Resolved at compile time per owner type: an owner without files() leaves the member list
        // empty, and so there are no candidates.
        if constexpr (requires { owner.files(); })
            if (owner)
                members = filesOf(owner);
    });
    for (const auto candidate : members) {
        if (candidate == file)
            continue;
        const URLNode place = candidate.tryGetURL();
        if (!place || getFileType(place.encodedName()) != type || candidate.flags().inTrash() ||
            !matchesPrefix(place.encodedName(), url.encodedName()))
            continue;
        const auto time = modifiedTime(candidate);
        // An unknown time on either side rules the candidate out; equal times are accepted.
        if (!time || !fileTime || *time > *fileTime)
            continue;
        candidates.push_back(candidate);
    }
    return candidates;
}

Node<FileNodeData> chooseOriginal(Library& library, Node<FileNodeData> file, const ModifiedTimeOf& modifiedTime)
{
    const auto candidates = sourceCandidates(library, file, modifiedTime);
    if (candidates.empty())
        return {};
    // The times are dereferenced unchecked because sourceCandidates dropped files without one, so
    // the callback must still know them on this second call. Of candidates at 100 and 200 the one
    // at 100 wins; on a tie, the first in the container's order.
    return *std::min_element(candidates.begin(), candidates.end(), [&](auto a, auto b) {
        return *modifiedTime(a) < *modifiedTime(b);
    });
}

} // namespace quillo
