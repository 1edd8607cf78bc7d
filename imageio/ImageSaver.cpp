/*
 * Encodes an image through the first adapter that accepts the extension and puts the outcome in
 * place of a target file. Output goes to a temporary sibling through a stream that owns its
 * descriptor; only after a successful write, sync and close is the sibling renamed over the
 * target. A false return or an exception removes the temporary file instead.
 */
#include "imageio/ImageSaver.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/storage/NativeFiles.h"
#include "core/log/Log.h"
#include "imageio/ImageLoader.h"

namespace quillo {

namespace {

constexpr LogChannel logger("nurvel.imaging.imageio");

// Output into a descriptor the stream owns.
class DescriptorOutputStream final : public ImageOutputStream {
public:
    explicit DescriptorOutputStream(int fd) : m_fd(fd) {}
    ~DescriptorOutputStream() override
    {
        // Closes the descriptor on paths that never reached syncAndClose, which leaves -1 behind.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    DescriptorOutputStream(const DescriptorOutputStream&) = delete;
    DescriptorOutputStream& operator=(const DescriptorOutputStream&) = delete;

    void write(std::span<const std::uint8_t> bytes) override
    {
        // pwrite may take fewer bytes than offered. With 10 bytes at position 100 and a count of
        // 6, the loop goes on with 4 bytes at 106.
        while (!bytes.empty()) {
            const ssize_t count = ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(m_position));
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                throw std::system_error(errno, std::generic_category(), "Failed to write image file");
            }
            bytes = bytes.subspan(static_cast<std::size_t>(count));
            m_position += static_cast<std::uint64_t>(count);
            // The size is the furthest position written: after 100 bytes, a seek to 10 and 4 more
            // bytes, the position is 14 and the size still 100.
            m_size = std::max(m_size, m_position);
        }
    }
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::uint64_t tell() const override { return m_position; }
    std::uint64_t size() const override { return m_size; }

    void syncAndClose()
    {
        syncDescriptor(m_fd);
        const int fd = m_fd;
        // Cleared before the close, so the destructor doesn't close the number again if close
        // fails and this throws.
        m_fd = -1;
        if (::close(fd) != 0)
            throw std::system_error(errno, std::generic_category(), "Failed to close image file");
    }

private:
    int m_fd;
    std::uint64_t m_position = 0;
    std::uint64_t m_size = 0;
};

} // namespace

bool saveImage(CountedRef<const ImageBuffer> image, ImageOutputStream& stream, std::string_view extension,
               const ImageSaveSettings& settings, const MetadataMap& metadata)
{
    if (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    logger.debug("Attempt to save image ({})", extension);
    for (const ImageFormatEntry& format : imageFormatChain()) {
        const ImageIOStatus status = format.save(image, stream, extension, settings, metadata);
        // Nothing is rewound between adapters, unlike in loading; this relies on a declining
        // adapter leaving the stream untouched.
        if (status == ImageIOStatus::unsupportedFormat)
            continue;
        logger.debug("Saved with {}: {}", format.name, imageIOStatusName(status));
        if (status != ImageIOStatus::ok)
            logger.error("{} handler failed to save image", format.name);
        return status == ImageIOStatus::ok;
    }
    logger.error("Found no handler to save {} image", extension);
    return false;
}

bool replaceFileWith(const std::filesystem::path& target, const std::function<bool(ImageOutputStream&)>& writer)
{
    const TemporaryFile temporary = createTemporarySibling(target);
    const auto removeTemporary = [&] {
        // The error_code overload doesn't report a failed removal by throwing, so it can't
        // displace the exception being handled below.
        std::error_code ignored;
        std::filesystem::remove(temporary.path, ignored);
    };
    try {
        DescriptorOutputStream stream(temporary.fd);
        if (!writer(stream)) {
            removeTemporary();
            return false;
        }
        stream.syncAndClose();
        renameReplacing(temporary.path, target);
    } catch (...) {
        // The stream has been destroyed by now, so the descriptor is closed before the file is
        // removed.
        removeTemporary();
        throw;
    }
    return true;
}

bool saveImageFile(CountedRef<const ImageBuffer> image, const std::filesystem::path& target,
                   std::string_view extension, const ImageSaveSettings& settings, const MetadataMap& metadata)
{
    // Kept in a local because the extension may be a view into it until saving ends.
    const std::string targetName = target.filename().string();
    if (extension.empty())
        extension = fileNameExtension(targetName);
    return replaceFileWith(target, [&](ImageOutputStream& stream) {
        // Moving the image out is possible because replaceFileWith calls the writer only once; a
        // second call would find it gone.
        return saveImage(std::move(image), stream, extension, settings, metadata);
    });
}

} // namespace quillo
