/*
 * Turns difference records into the byte blocks of a history and walks such bytes back into
 * records. Both directions share one rule: the sizes stored in headers and records are logical and
 * count 32 bytes for a record even when it occupies 8. The walker therefore tracks its position in
 * the data and the logical bytes left in the block separately. It hands out views into the
 * caller's data and reports a misfit through its result instead of throwing.
 */
#include "base/history/FileHistoryFormat.h"

namespace quillo {
namespace {

template <class T>
void putLE(std::string& out, T value)
{
    // The unsigned type keeps the right shift below from dragging in sign bits when a size is
    // negative.
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<char>(bits & 0xFF));
        bits = static_cast<std::make_unsigned_t<T>>(bits >> 8);
    }
}

// Reads sizeof(T) bytes from "at" without a bounds check, so callers must compare the remaining
// length first.
template <class T>
T getLE(std::string_view data, std::size_t at)
{
    std::make_unsigned_t<T> bits = 0;
    for (std::size_t i = sizeof(T); i-- > 0;)
        bits = static_cast<std::make_unsigned_t<T>>((bits << 8) | static_cast<unsigned char>(data[at + i]));
    return static_cast<T>(bits);
}

} // namespace

bool fitsCompactDifference(const ByteDifference& d)
{
    // The first limit is the tightest on insertions: 95 bytes give 127 and fit, 96 give 128 and
    // take the full form.
    return FileDifference::recordSize + d.inserted.size() < 128 && d.offset < (std::uint64_t(1) << 32) &&
           d.deletions < 256 && d.inserted.size() < 256;
}

std::string encodeRevisionBlock(const std::vector<ByteDifference>& differences)
{
    // A record that inserts 5 bytes adds up to 24 + 32 + 5 = 61 here, though in compact form the
    // block fills only 24 + 8 + 5 = 37 bytes.
    std::uint64_t logicalSize = FileRevision::headerSize;
    for (const ByteDifference& d : differences)
        logicalSize += FileDifference::recordSize + d.inserted.size();

    std::string out;
    putLE<std::uint64_t>(out, logicalSize);
    putLE<std::uint32_t>(out, 0); // descriptionSize
    putLE<std::uint32_t>(out, 0); // parentRevision
    putLE<std::uint64_t>(out, 0); // time
    for (const ByteDifference& d : differences) {
        const auto size = static_cast<std::int64_t>(FileDifference::recordSize + d.inserted.size());
        if (fitsCompactDifference(d)) {
            putLE<std::uint32_t>(out, static_cast<std::uint32_t>(d.offset));
            putLE<std::uint8_t>(out, static_cast<std::uint8_t>(d.deletions));
            putLE<std::uint8_t>(out, static_cast<std::uint8_t>(d.inserted.size()));
            putLE<std::uint8_t>(out, 0);
            // Sizes here run from 32 to 127, so this byte is negative (-37 for 5 insertions).
            // Being the highest of the first eight bytes, it makes them read as a negative number,
            // while a full record starts with a positive size; the walker tells the two forms
            // apart by that sign.
            putLE<std::int8_t>(out, static_cast<std::int8_t>(-size));
        } else {
            putLE<std::int64_t>(out, size);
            putLE<std::uint64_t>(out, d.offset);
            putLE<std::uint64_t>(out, d.deletions);
            putLE<std::uint64_t>(out, d.inserted.size());
        }
        out.append(d.inserted);
    }
    return out;
}

HistoryWalk walkHistory(std::string_view data, const RevisionCallback& onRevision, const DifferenceCallback& onDiff)
{
    HistoryWalk walk;
    // The returned copy keeps the count of blocks completed before the misfit.
    const auto corrupt = [&walk] {
        walk.corrupt = true;
        return walk;
    };
    std::size_t pos = 0;
    for (std::uint64_t revision = 0; pos < data.size(); ++revision) {
        if (data.size() - pos < FileRevision::headerSize)
            return corrupt();
        FileRevision header;
        header.size = getLE<std::uint64_t>(data, pos);
        header.descriptionSize = getLE<std::uint32_t>(data, pos + 8);
        header.parentRevision = getLE<std::uint32_t>(data, pos + 12);
        header.time = getLE<std::uint64_t>(data, pos + 16);
        pos += FileRevision::headerSize;
        if (header.descriptionSize > data.size() - pos)
            return corrupt();
        const std::string_view description = data.substr(pos, header.descriptionSize);
        // A stop asked for by a callback leaves "corrupt" false and the current block uncounted.
        if (!onRevision(revision, header, description))
            return walk;
        // The records follow the description.
        pos += header.descriptionSize;
        // Keeps the subtraction below from wrapping around to a huge remainder.
        if (header.size < FileRevision::headerSize + header.descriptionSize)
            return corrupt();
        std::uint64_t remaining = header.size - FileRevision::headerSize - header.descriptionSize;

        for (std::uint64_t index = 0; remaining >= FileDifference::recordSize; ++index) {
            if (data.size() - pos < compactDifferenceSize)
                return corrupt();
            FileDifference d;
            std::size_t recordLength;
            const auto first = getLE<std::int64_t>(data, pos);
            if (first < 0) {
                d.offset = getLE<std::uint32_t>(data, pos);
                d.deletions = static_cast<unsigned char>(data[pos + 4]);
                d.insertions = static_cast<unsigned char>(data[pos + 5]);
                d.size = -static_cast<std::int64_t>(getLE<std::int8_t>(data, pos + 7));
                recordLength = compactDifferenceSize;
            } else {
                if (data.size() - pos < FileDifference::recordSize)
                    return corrupt();
                d.size = first;
                d.offset = getLE<std::uint64_t>(data, pos + 8);
                d.deletions = getLE<std::uint64_t>(data, pos + 16);
                d.insertions = getLE<std::uint64_t>(data, pos + 24);
                recordLength = FileDifference::recordSize;
            }
            pos += recordLength;
            // The insertion count is bounded by the real data first, so adding 32 to it cannot
            // overflow. The subtraction cannot wrap either, as the loop runs only with at least 32
            // logical bytes left.
            if (d.insertions > data.size() - pos || d.insertions > remaining - FileDifference::recordSize ||
                static_cast<std::uint64_t>(d.size) != FileDifference::recordSize + d.insertions)
                return corrupt();
            if (!onDiff(index, d, data.substr(pos, d.insertions)))
                return walk;
            pos += d.insertions;
            remaining -= FileDifference::recordSize + d.insertions;
        }
        // A rest of 1 to 31 logical bytes is too short for a record.
        if (remaining != 0)
            return corrupt();
        ++walk.completeBlocks;
    }
    return walk;
}

} // namespace quillo
