#pragma once
// Splits the rows of an image operation into bands run on the shared worker
// pool. The calling thread works too and claims bands until none is left,
// so a caller on a busy worker thread never waits for queued jobs.
#include <functional>

namespace quillo {

// Calls work(begin, end) for consecutive bands covering rows 0 to rowCount - 1,
// on up to "threads" threads (1: all on the calling thread, in one call).
// The first failure of a band is raised here once all started bands ended.
void forEachRowBand(int rowCount, unsigned threads, const std::function<void(int begin, int end)>& work);

// The number of threads of the shared worker pool plus the caller.
unsigned availableImageThreads();

} // namespace quillo
