#pragma once
// Image load requests between the event loop and the load workers. Requests
// for one file merge while queued (up to 8 sizes, any number of requesters),
// so the file is decoded once; every wait is on a condition.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/handles/CountedRef.h"
#include "base/image/ImageTile.h"
#include "base/url/URL.h"
#include "cache/store/ThumbnailData.h"
#include "core/runtime/TaskCondition.h"
#include "filesystem/ULID.h"
#include "filesystem/metadata/ExtendedMetadataFields.h"
#include "filesystem/metadata/Metadata.h"

namespace quillo {

struct ImageLoadRequest {
    ULID id;
    URL url;
    std::array<ThumbnailData, 2> thumbnailData; // a stored thumbnail that may serve
    std::array<bool, 2> needsThumbnail{};       // the store lacks one
    std::vector<Vector2i> requestedResolutions;
    Metadata metadata;
    bool readRecord = false; // no record yet: read it from the file opened for the picture
};

// A file's record as read from it.
struct FileRecord {
    Metadata record;
    ExtendedMetadataFields fields;
};

struct ImageLoadResponse {
    std::array<ThumbnailData, 2> resultThumbnails; // new thumbnails to store
    std::vector<CountedRef<ImageTile>> results;    // one per requested size
    std::optional<FileRecord> record;              // read for readRecord
    bool fileChanged = false;                      // refused: read again later
};

class LoadRequestQueue {
public:
    static constexpr std::size_t channelCapacity = 100;
    static constexpr std::size_t maxSizesPerRequest = 8;

    // Fills a new or merged request under the queue's lock; must not wait.
    using Fill = std::function<void(ImageLoadRequest&)>;

    // Adds or merges a request; waits while the file's request is past
    // merging or full, and while the channel holds its capacity. False,
    // with nothing added, when an earlier request for the file ended while
    // this one waited: its results may now serve from RAM or the stores.
    bool addRequest(const ULID& id, const URL& url, Vector2i size, const Fill& fill);
    // Runs `work` on the next request; false once closed and empty.
    bool consumeRequest(const std::function<void(const ImageLoadRequest&, ImageLoadResponse&)>& work);
    // Waits for the request's response; the first requester to find it
    // runs `finish`, which must not throw. The tile of the size, or null.
    CountedRef<ImageTile> consumeResponse(const ULID& id, Vector2i size,
                                          const std::function<void(ImageLoadResponse&)>& finish);
    void close();

    // Called by the worker on a request it holds: sizes up to `limit` may
    // still join while the picture is decoded at that size...
    void allowJoining(const ULID& id, Vector2i limit);
    // ...until the worker takes the final list of sizes to scale to.
    std::vector<Vector2i> closeJoining(const ULID& id);

    // Requests with a context (for tests).
    std::size_t contextCount();

private:
    enum class Stage { pending, processing, processed, finishing, finished };
    struct Context {
        Stage stage = Stage::pending;
        std::uint64_t requesterCount = 0;
        std::unique_ptr<ImageLoadRequest> request;
        Vector2i joinLimit; // sizes a processing request still takes
        std::unique_ptr<ImageLoadResponse> response;
    };

    std::mutex m_mutex;
    TaskCondition m_changed;
    std::unordered_map<ULID, Context> m_contexts;
    std::deque<ULID> m_channel;
    bool m_closed = false;
};

} // namespace quillo
