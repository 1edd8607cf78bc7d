/*
 * Keeps a list of row numbers in a file so that it can be read back at the next start. Recording a
 * row only changes memory; sync() appends the waiting entries and forces them to disk, and clear()
 * empties both. m_length is the logical end of the file, waiting entries included, and m_changes
 * tells a sync whether the journal changed while it waited. Apart from sync() and close(), the
 * calls need an open journal.
 */
#include "base/columnstore/RowJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <boost/endian/conversion.hpp>

#include "base/columnstore/Blocking.h"
#include "base/columnstore/CachedFile.h"
#include "base/columnstore/IoTrace.h"
#include "core/Assert.h"

namespace quillo::columnstore {

std::vector<std::uint64_t> RowJournal::open()
{
    QUILLO_ASSERT(!isOpen(), "Row journal is already open");
    std::vector<std::uint64_t> rows;
    blocking([&] {
        Descriptor fd(::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (fd.get() < 0)
            throwSystemError("Failed to open " + m_path.string(), errno);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            throwSystemError("Failed to read file information of " + m_path.string(), errno);
        // Rounds down to whole entries: a file of 20 bytes yields 2 rows and m_length becomes 16,
        // so the next append overwrites the 4 stray bytes.
        auto count = static_cast<std::uint64_t>(st.st_size) / 8;
        rows.resize(static_cast<std::size_t>(count));
        if (count > 0)
            CachedFile::preadAll(fd.get(), 0, rows.data(), static_cast<std::size_t>(count * 8), m_path);
        for (auto& row : rows)
            row = boost::endian::little_to_native(row);
        m_fd = fd.release();
    });
    // The rows are not put into m_modifiedRows, so one that is modified again gets a new entry.
    std::sort(rows.begin(), rows.end());
    m_length = rows.size() * 8;
    m_synced = true;
    return rows;
}

void RowJournal::notifyModifiedRow(std::uint64_t row)
{
    QUILLO_ASSERT(isOpen(), "Row journal is not open");
    // The set outlives sync(), so a row gets one entry until clear(), however often it is written.
    if (!m_modifiedRows.insert(row).second)
        return;
    const std::uint64_t stored = boost::endian::native_to_little(row);
    m_unwritten.append(reinterpret_cast<const char*>(&stored), sizeof stored);
    m_length += 8;
    m_synced = false;
    ++m_changes;
}

void RowJournal::sync()
{
    if (m_synced || !isOpen())
        return;
    // Written here, before any wait: a sync that another task starts
    // meanwhile covers these entries too.
    if (!m_unwritten.empty()) {
        // m_length already counts the waiting bytes. With 24 bytes in the file and 16 waiting it
        // is 40, and the append starts at 24. If the write throws, the entries stay queued for the
        // same position.
        CachedFile::pwriteAll(m_fd, m_length - m_unwritten.size(), m_unwritten.data(), m_unwritten.size(), m_path);
        m_unwritten.clear();
    }
    const int fd = m_fd;
    const std::uint64_t changes = m_changes;
    blocking([&] {
        if (::fdatasync(fd) != 0)
            throwSystemError("Failed to sync " + m_path.string(), errno);
    });
    // Rows recorded while the sync ran still wait for the next one.
    if (m_changes == changes)
        m_synced = true;
    traceIo("sync", m_path);
}

void RowJournal::clear()
{
    QUILLO_ASSERT(isOpen(), "Row journal is not open");
    const int fd = m_fd;
    auto forgotten = std::exchange(m_modifiedRows, {});
    m_unwritten.clear();
    blocking([&] {
        forgotten.clear(); // a large set is freed off the event loop
        if (::ftruncate(fd, 0) != 0)
            throwSystemError("Failed to truncate " + m_path.string(), errno);
        if (::fdatasync(fd) != 0)
            throwSystemError("Failed to sync " + m_path.string(), errno);
    });
    m_length = 0;
    m_synced = true;
    ++m_changes;
    traceIo("truncate", m_path);
}

// Does not sync: waiting entries are dropped, while those already in the file are returned by the
// next open().
void RowJournal::close()
{
    Descriptor closing(std::exchange(m_fd, -1));
    m_modifiedRows.clear();
    m_unwritten.clear();
    m_length = 0;
}

} // namespace quillo::columnstore
