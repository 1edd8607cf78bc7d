#pragma once
// A revision store that hands every call to the store it wraps; a test
// derives from it and overrides the calls it watches or meddles with.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "librarystorage/revisions/LibraryRevStorage.h"

namespace quillo::test {

// The revision's headers with its "Date" replaced, as a meddling store shows them.
inline SharedArray<RevisionHeader> withDate(const RevisionInfo& info, const std::string& date)
{
    std::vector<RevisionHeader> headers;
    for (const RevisionHeader& header : info.headers)
        if (header.name.view() != "Date")
            headers.push_back(header);
    headers.push_back({Text("Date"), Text(date)});
    return SharedArray<RevisionHeader>(std::move(headers));
}

class ForwardingRevStorage : public LibraryRevStorage {
public:
    explicit ForwardingRevStorage(LibraryRevStorage& inner) : m_inner(inner) {}

    RevisionsChangeSocket revisionsChangeSignal() override { return m_inner.revisionsChangeSignal(); }
    RevisionID head() const override { return m_inner.head(); }
    void resetHead(const RevisionID& revision) override { m_inner.resetHead(revision); }
    std::vector<RevisionInfo> getRevisions() const override { return m_inner.getRevisions(); }
    std::optional<RevisionInfo> getRevision(const RevisionID& revision) const override
    {
        return m_inner.getRevision(revision);
    }
    LibraryRevision loadFullRevision(const RevisionID& revision) override { return m_inner.loadFullRevision(revision); }
    RevisionDiff diffRevisions(const RevisionID& base, const RevisionID& target) override
    {
        return m_inner.diffRevisions(base, target);
    }
    LibraryRevision storeNewHeadRevision(Library& library) override { return m_inner.storeNewHeadRevision(library); }
    bool storeNewHeadRevision(const LibraryRevision& revision, bool skipIfUnchanged) override
    {
        return m_inner.storeNewHeadRevision(revision, skipIfUnchanged);
    }
    void storeRevision(const LibraryRevision& revision, bool skip) override { m_inner.storeRevision(revision, skip); }
    void storeRevision(const RevisionDiff& diff, bool skip) override { m_inner.storeRevision(diff, skip); }
    void deleteRevision(const RevisionID& revision) override { m_inner.deleteRevision(revision); }
    std::uint64_t countFileSizes(const RevisionID& revision) override { return m_inner.countFileSizes(revision); }
    void releaseHeadRevision() override { m_inner.releaseHeadRevision(); }

private:
    LibraryRevStorage& m_inner;
};

} // namespace quillo::test
