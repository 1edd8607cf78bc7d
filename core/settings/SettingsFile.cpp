#include "core/settings/SettingsFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/bytes/ReadOnlyFile.h"
#include "core/bytes/SmallFile.h"

namespace quillo {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view lineBlanks = " \t\r\n\v\f";

const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    return "something else";
}

// Refuses what is not a regular file of at most the bound.
void checkReadable(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        throw SettingsFileRefused(fmt::format("is not a regular file but {}", kindOf(info.st_mode)));
    if (static_cast<std::uintmax_t>(info.st_size) > maxSettingsFileBytes)
        throw SettingsFileRefused(
            fmt::format("is {} bytes, larger than the {} bytes (1 MiB) a settings file may hold", info.st_size,
                        maxSettingsFileBytes));
}

} // namespace

std::optional<std::string> readSettingsFile(const std::filesystem::path& file)
{
    // Looked at before it is opened: opening a device or a pipe may block or act.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw readFailure(file, errno);
    }
    checkReadable(info);

    ReadOnlyFile in(file, O_NOCTTY | O_NONBLOCK);
    // What was opened may have replaced what was looked at.
    if (::fstat(in.descriptor(), &info) != 0)
        throw in.failure(errno);
    checkReadable(info);

    // Its size said, read to its end: some files report none, others grow.
    std::optional<std::string> content = readSmallFile(in, maxSettingsFileBytes);
    if (!content)
        throw SettingsFileRefused(fmt::format(
            "grew past the {} bytes (1 MiB) a settings file may hold while it was read", maxSettingsFileBytes));
    return content;
}

std::string settingsJsonText(std::string_view fileText)
{
    if (fileText.starts_with(byteOrderMark))
        fileText.remove_prefix(byteOrderMark.size());
    std::string result;
    result.reserve(fileText.size());
    for (std::size_t start = 0;;) {
        const std::size_t end = fileText.find('\n', start);
        const std::string_view line =
            fileText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::size_t firstNonBlank = line.find_first_not_of(lineBlanks);
        const bool comment = firstNonBlank != std::string_view::npos && line.substr(firstNonBlank).starts_with("//");
        if (!comment)
            result.append(line);
        if (end == std::string_view::npos)
            break;
        result += '\n';
        start = end + 1;
    }
    return result;
}

} // namespace quillo
