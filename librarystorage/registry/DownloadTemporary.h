#pragma once
// The temporary file a download is written to, beside its target, with the
// folders made for it. The download holds no lock while its bytes arrive,
// so the target's folder may be moved or renamed meanwhile; a discarded
// temporary is then looked for below its container's new place too, where
// only the file made here (by device and inode) is removed, and the folders
// made for it go once they are empty. Event-loop thread; the disk work waits
// on workers.
#include <sys/types.h>

#include <optional>
#include <vector>

#include "filesystem/url/URLNode.h"
#include "librarybase/schema/NodeData.h"

namespace quillo::registry {

class DownloadTemporary {
public:
    // Makes the target's folder with its missing ancestors below the library
    // folder and a free temporary sibling of the target.
    DownloadTemporary(Node<FileNodeData> file, URLNode target, URLNode libraryFolder);
    DownloadTemporary(const DownloadTemporary&) = delete;
    DownloadTemporary& operator=(const DownloadTemporary&) = delete;

    URLNode url() const { return m_url; }

    // The temporary was moved into place: nothing is left to remove.
    void placed() { m_url = URLNode{}; }

    // Removes the temporary where it lies now and the folders made for it
    // that are empty. Never throws.
    void discard() noexcept;

private:
    struct Identity {
        dev_t device;
        ino_t inode;
    };

    // Where the temporary made there lies once its container's folder has moved, if it did.
    URLNode relocated(URLNode made) const;
    bool isOurs(URLNode url) const;
    void removeMadeFolders() noexcept;

    URLNode m_url;
    RuntimeNodeID m_container;
    URLNode m_containerFolder;
    std::optional<Identity> m_identity;
    std::vector<URLNode> m_madeFolders; // deepest first
};

} // namespace quillo::registry
