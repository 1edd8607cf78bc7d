/*
 * Sets or clears a file's two local flags for absent content, both together so that they never
 * disagree.
 */
#include "librarystorage/storage/FileContentFlags.h"

namespace quillo {

void markAwaitingContent(Node<FileNodeData> file)
{
    file.localFlags().missing(true);
    file.localFlags().notDownloaded(true);
}

void markContentInPlace(Node<FileNodeData> file)
{
    file.localFlags().missing(false);
    file.localFlags().notDownloaded(false);
}

} // namespace quillo
