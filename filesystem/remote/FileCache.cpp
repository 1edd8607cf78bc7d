/*
 * Finds or makes the one shared copy for a URL. The URL text is hashed on the calling thread, then
 * the lookup, any eviction and the creation run as one step on the executor's thread. Each open
 * wraps the resulting handle in a new stream, so readers share the bytes but not the position.
 */
#include "filesystem/remote/FileCache.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include <openssl/evp.h>

namespace quillo {

FileCache::FileCache()
    : m_threadExecutor(std::make_shared<ThreadExecutor>()),
      m_folder(std::make_shared<CacheFolder>("quillo-filecache-"))
{
    m_files.reserve(m_maxFiles);
    m_threadExecutor->initialize();
}

FileCache::~FileCache()
{
    // Files that streams still hold live on; they keep the executor and folder.
    m_files.clear();
}

CachedFile::Hash FileCache::hashOf(const URL& url)
{
    const std::string text = url.toString();
    CachedFile::Hash hash{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), hash.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != hash.size())
        throw std::runtime_error("Failed to compute SHA-256 digest");
    return hash;
}

CachedFileStream FileCache::openFile(const URL& url, const Opener& opener)
{
    return CachedFileStream(getCachedFile(url, opener));
}

AutoCloseStream FileCache::readFile(const URL& url, const Opener& opener)
{
    return AutoCloseStream(CachedFileStream(getCachedFile(url, opener)));
}

std::size_t FileCache::fileCount()
{
    return m_threadExecutor->execute([this] { return m_files.size(); });
}

void FileCache::dispose()
{
    m_threadExecutor->execute([this] {
        std::lock_guard lock(m_mutex);
        m_files.clear();
    });
    m_folder->remove();
}

CountedRef<CachedFile> FileCache::getCachedFile(const URL& url, const Opener& opener)
{
    const CachedFile::Hash hash = hashOf(url);
    return m_threadExecutor->execute([&]() -> CountedRef<CachedFile> {
        // Held while the opener runs, so two tasks asking for one new URL cannot both miss and
        // make two copies.
        std::lock_guard lock(m_mutex);
        for (const auto& file : m_files) {
            if (file->hash() == hash)
                return file;
        }
        while (m_files.size() >= m_maxFiles) {
            // The limit is soft: with 32 files all held by streams, the 33rd is added anyway.
            if (!dropOneUnusedFile())
                break;
        }
        // An opener that throws leaves the list without an entry, so the next request tries again.
        auto file = CountedRef<CachedFile>::create(m_threadExecutor, m_folder, hash, opener());
        if (m_files.size() == m_files.capacity())
            m_files.reserve(m_files.capacity() * 2);
        m_files.push_back(file);
        return file;
    });
}

bool FileCache::dropOneUnusedFile()
{
    // A unique handle is the list's own, so no stream holds that file.
    auto idle = std::find_if(m_files.rbegin(), m_files.rend(), [](const auto& file) { return file.unique(); });
    if (idle == m_files.rend())
        return false;
    // Swapping with the last entry avoids shifting the others, but changes their order.
    std::swap(*idle, m_files.back());
    m_files.pop_back();
    return true;
}

} // namespace quillo
