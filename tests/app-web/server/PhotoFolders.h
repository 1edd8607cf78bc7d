#pragma once
// Real photos for the server's tests, written by our own JPEG encoder, and
// looks at the catalog files of a library folder the server keeps.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "imageio/jpeg/JPEGEncoder.h"
#include "tests/app-web/server/ServerProcess.h"

namespace quillo::test {

// A small JPEG at `path`, its colours made from `shade`: photos of
// different shades differ.
inline void writePhoto(const std::filesystem::path& path, int shade)
{
    auto bytes = encodeJPEG(
        16, 16, 3,
        [shade](int y, std::span<std::uint8_t> row) {
            for (std::size_t x = 0; x < row.size(); ++x)
                row[x] = static_cast<std::uint8_t>((shade * 7 + y * 13 + static_cast<int>(x) * (1 + shade / 256)) & 0xFF);
        },
        {});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Small JPEGs, each with a colour of its own so that no two are equal;
// named prefix + number + ".jpg", the numbers from `first` on.
inline std::vector<std::string> writePhotos(const std::filesystem::path& folder, int count,
                                            const std::string& prefix = "photo-", int first = 0)
{
    std::filesystem::create_directories(folder);
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i) {
        names.push_back(prefix + std::to_string(i) + ".jpg");
        writePhoto(folder / names.back(), i);
    }
    return names;
}

// Dates a photo without a date inside it by its modification time: `day`
// at noon UTC.
inline void datePhoto(const std::filesystem::path& path, std::chrono::year_month_day day)
{
    using namespace std::chrono;
    std::filesystem::last_write_time(path, file_clock::from_sys(sys_seconds(sys_days(day)) + hours(12)));
}

// Every catalog file of the library, one after the other.
// Read while the server moves folders: a walk that meets a vanished folder
// ends with what it read so far, and the caller's next poll reads again.
inline std::string catalogText(const std::filesystem::path& library)
{
    namespace fs = std::filesystem;
    std::string text;
    std::error_code error;
    for (fs::recursive_directory_iterator it(library, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        if (it->is_directory(ignored) && name.front() == '.')
            it.disable_recursion_pending();
        else if (it->is_regular_file(ignored) && it->path().extension() == ".quillonode")
            text += readFile(it->path());
    }
    return text;
}

// The folder of an event made today, by the default location pattern.
inline std::filesystem::path todaysEventFolder(const std::string& caption)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d/%02d-%02d ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return std::filesystem::path(text + caption);
}

} // namespace quillo::test
