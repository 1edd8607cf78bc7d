#pragma once
// Camera-card clip metadata as virtual XMP files: a "quillo-xavc" URL names
// the XMP made on demand from one clip's XML file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/metadata/XMPWriter.h"
#include "base/storage/StorageHandler.h"
#include "base/storage/StorageNode.h"
#include "base/url/URL.h"

namespace quillo {

inline constexpr std::string_view xavcScheme = "quillo-xavc";

// "quillo-xavc:/<scheme>ap/<path...>/<name>" or, for a nested URL with a
// host, "quillo-xavc:/<scheme>rp/<host>/<path...>/<name>". `xmpFileName` is
// a decoded name.
URL wrapToXAVC(const URL& nested, std::string_view xmpFileName);
// The nested URL. Throws "Invalid quillo-xavc URL" for a relative path and
// "Invalid nested schema: " + URL for a scheme segment too short.
URL unwrapFromXAVC(const URL& xavcURL);

// Card XML files - a card's MEDIAPRO.XML and each clip's XML - are read up
// to this size. The list of a full card (9,999 clips of under 1 KB each)
// stays below 10 MB, and a clip's XML below 100 KB.
inline constexpr std::uint64_t maxCardXMLSize = 16 * 1024 * 1024;

// The text of a card XML file, or nothing when it is larger than
// maxCardXMLSize (logged as refused). Throws when it cannot be read.
std::optional<std::string> readCardXML(const StorageNode& file);

// The XMP fields of a clip's XML file; never throws (an unreadable or
// malformed file gives no fields).
XMPFields readXAVCFields(const StorageNode& xmlFile);

class XAVCStorageHandler : public StorageHandler {
public:
    std::string urlSchema() const override { return std::string(xavcScheme); }
    bool canWrite() const override { return false; }
    StorageNode lookupNode(const URL& url) const override;
    StorageNode createDirectory(const URL&) const override { return {}; }
    StorageNode createFile(const URL&) const override { return {}; }
    FileStream openFile(const URL& url, FileMode mode, IOPriority priority) const override;
    FileStream readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                              IOPriority priority) const override;
    std::string readBinary(const URL& url, IOPriority priority) const override;
    void writeBinary(const URL& url, std::string_view bytes, IOPriority priority) const override;
    void rename(const URL& from, const URL& to) const override;
    bool remove(const URL&) const override { return false; }
    void enumerateChildren(const URL&, const std::function<bool(const StorageNode&)>&) const override {}
    DirectoryWatcherRef watchDirectory(const URL&, bool) const override { return {}; }

    // The XMP text for the URL, made anew from the current XML file; empty
    // when nothing can be made. Never throws.
    static std::string generateXMP(const URL& url);
};

// Registers the one handler; call before the event loop runs. Answers
// whether it was added (false when the scheme is taken).
bool registerXAVCStorageHandler();

} // namespace quillo
