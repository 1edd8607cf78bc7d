#pragma once
// Events of a sample library, one a day through 2020, each with its folder
// on disk.
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "librarybase/schema/NodeData.h"

namespace quillo::bench {

struct DayEvent {
    EventNodeData data;
    std::filesystem::path folder;
};

// The index-th event ("Day index") of a library in base, its folder made.
inline DayEvent makeDayEvent(const std::filesystem::path& base, int index)
{
    DayEvent event;
    const DateTime day{2020, static_cast<std::uint8_t>(1 + index % 12), static_cast<std::uint8_t>(1 + index % 28),
                       12, 0, 0};
    event.data.caption = Text(fmt::format("Day {}", index));
    event.data.keyTime = day;
    event.data.localPath = NodePath(Text(fmt::format("2020/{:02}-{:02}%20Day%20{}", day.month, day.day, index)));
    event.folder = base / fmt::format("2020/{:02}-{:02} Day {}", day.month, day.day, index);
    std::filesystem::create_directories(event.folder);
    return event;
}

} // namespace quillo::bench
