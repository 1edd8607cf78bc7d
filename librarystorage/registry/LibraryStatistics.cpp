/*
 * Walks a library's files and sums up the size and count shown for it. computeLibraryStats feeds
 * the files one by one to a StatsWalk, which keeps the running totals, and updateLibraryStats runs
 * such a walk and stores its result. The walk gives way to other tasks as it goes, so the library
 * can close under it and the walk then ends by throwing.
 */
#include "librarystorage/registry/LibraryStatistics.h"

#include <stdexcept>

#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/text/PathText.h"
#include "filesystem/FileType.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/RegistryNodes.h"

namespace quillo::registry {

namespace {

constexpr LogChannel logger("bramo.server.app");

class StatsWalk {
public:
    StatsWalk(const LibraryStatsSources& sources) : m_sources(sources) {}

    void addFile(Node<FileNodeData> file)
    {
        // Sizes are added before the hidden check, so hidden files count towards the bytes but not
        // towards the images.
        if (!file.localFlags().missing() && m_sources.fileSize)
            m_stats.size += m_sources.fileSize(file);
        if (file.flags().hidden())
            return;
        if (++m_visited % 1000 == 0) {
            yield();
            if (m_sources.libraryOpen && !m_sources.libraryOpen())
                throw std::runtime_error("Library is no longer open");
        }
        if (isMediaFile(lastSegment(file.path().view())))
            ++m_stats.numberOfImages;
    }

    LibraryStats result() const { return m_stats; }

private:
    const LibraryStatsSources& m_sources;
    LibraryStats m_stats;
    std::int64_t m_visited = 0;
};

} // namespace

LibraryStats computeLibraryStats(Library& library, const LibraryStatsSources& sources)
{
    StatsWalk walk(sources);
    for (Node<FileNodeData> file : filesOf(library))
        walk.addFile(file);
    return walk.result();
}

void updateLibraryStats(LibraryStats& record, const std::function<LibraryStats()>& walk)
{
    try {
        // The assignment happens after the walk has returned, so a throw leaves the old numbers
        // whole.
        record = walk();
    } catch (const InterruptedException&) {
        // An interruption must reach the task being ended, so it is not logged as a failure.
        throw;
    } catch (const std::exception& e) {
        logger.error("Failed to update library stats: {}", e.what());
        logger.debug("Full error: {}", e.what());
    }
}

} // namespace quillo::registry
