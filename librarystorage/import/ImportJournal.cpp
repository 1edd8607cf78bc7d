/*
 * Writes planned imports and later moves as escaped, tab-separated lines of a journal, and reads
 * them back page by page. recordPlans() and recordMove() build their text with lineOf() and hand
 * it over in one durable append per call. read() takes the file in chunks, cuts it at newlines and
 * passes whole lines to parseLine(), which fills the page. Writer and parser spell out the format
 * separately, so field order, field count and flag letters have to change in both together.
 */
#include "librarystorage/import/ImportJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/storage/NativeFiles.h"
#include "base/url/URLEncoding.h"

namespace quillo {
namespace {

// A longer line is none of ours: it is passed over.
constexpr std::size_t maxLineLength = 64 << 10;
// Bytes asked of one pread(). Up to maxLineLength bytes of an unfinished line stay buffered
// between reads, so read() holds at most 64 KiB + 256 KiB = 320 KiB.
constexpr std::size_t readChunk = 256 << 10;

constexpr std::string_view planKind = "plan";
constexpr std::string_view moveKind = "move";

// Fields are separated by tabs and lines end with a newline; both, and the
// escape itself, are escaped inside a field.
void appendEscaped(std::string& line, std::string_view field)
{
    for (const char c : field) {
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c;
        }
    }
}

// Reverses appendEscaped() in one pass; nullopt for a lone backslash at the end or for an escape
// letter that appendEscaped() does not write.
std::optional<std::string> unescaped(std::string_view field)
{
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            text += field[i];
            continue;
        }
        // Steps onto the escape letter, so a decoded backslash is not looked at twice: two
        // backslashes and a t give a backslash and a t, not a tab.
        if (++i == field.size())
            return std::nullopt;
        switch (field[i]) {
        case '\\': text += '\\'; break;
        case 't': text += '\t'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        default: return std::nullopt;
        }
    }
    return text;
}

// An empty field still gets its separator, which keeps the field count of a kind fixed.
std::string lineOf(std::initializer_list<std::string_view> fields)
{
    std::string line;
    bool first = true;
    for (const std::string_view field : fields) {
        if (!first)
            line += '\t';
        first = false;
        appendEscaped(line, field);
    }
    line += '\n';
    return line;
}

// One letter per set flag: keepSource and hidden give "kh". With no flag set the plan line ends in
// a tab, which splitFields() still reads as an empty ninth field.
std::string flagsText(const PlannedImport& plan)
{
    std::string text;
    if (plan.keepSource)
        text += 'k';
    if (plan.removeIfDuplicate)
        text += 'r';
    if (plan.hidden)
        text += 'h';
    if (plan.deduplicatedFilename)
        text += 'd';
    return text;
}

// Cuts at raw tabs first and decodes after, since a tab inside a field was written as an escape. A
// good line yields at least one field, so an empty result means a bad escape; parseLine() then
// matches neither field count and reports damage.
std::vector<std::string> splitFields(std::string_view line)
{
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        const std::string_view raw = line.substr(start, tab == std::string_view::npos ? tab : tab - start);
        const auto field = unescaped(raw);
        if (!field)
            return {};
        fields.push_back(*field);
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

// A path of plain names below the library folder: no empty, "." or ".."
// name, none holding a separator or a zero byte once decoded.
bool isPlainRelativePath(const URLPath& path)
{
    if (path.absolute())
        return false;
    for (const URLPathSegment& segment : path.segments()) {
        // Names are tested decoded: %2E%2E comes out as ".." and a%2Fb as "a/b", and both are
        // refused.
        const std::string name = decodePercent(segment.name); // throws for a bad escape
        if (name.empty() || name == "." || name == ".."
            || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
            return false;
    }
    return true;
}

URLPath placeBelowLibrary(const std::string& text)
{
    URLPath path = URLPath::parse(text);
    // The empty path has to be refused here: with no segments to look at, isPlainRelativePath()
    // would accept it.
    if (path.empty() || !isPlainRelativePath(path))
        throw std::runtime_error("Not a plain path below the library folder: " + text);
    return path;
}

bool isKindOfOurs(std::string_view line)
{
    // Compares the raw text before any decoding, so a foreign line with escapes unknown here
    // counts as other, not as damaged.
    const std::string_view kind = line.substr(0, line.find('\t'));
    return kind == planKind || kind == moveKind;
}

enum class LineRead { record, other, damaged };

// The record of one line.
LineRead parseLine(std::string_view line, ImportJournal::Page& page)
{
    if (!isKindOfOurs(line))
        return LineRead::other;
    const std::vector<std::string> fields = splitFields(line);
    try {
        if (fields.size() == 9 && fields[0] == planKind) {
            PlannedImport plan;
            plan.file = NodeID::fromString(fields[1]);
            if (fields[2] != "e" && fields[2] != "s")
                return LineRead::damaged;
            plan.intoEvent = fields[2] == "e";
            plan.container = NodeID::fromString(fields[3]);
            plan.containerPath = fields[4];
            plan.containerFolder = placeBelowLibrary(fields[5]);
            plan.target = placeBelowLibrary(fields[6]);
            plan.source = fields[7];
            const std::string_view flags = fields[8];
            plan.keepSource = flags.find('k') != std::string_view::npos;
            plan.removeIfDuplicate = flags.find('r') != std::string_view::npos;
            plan.hidden = flags.find('h') != std::string_view::npos;
            plan.deduplicatedFilename = flags.find('d') != std::string_view::npos;
            // Appended once all fields are converted, so a line that fails midway leaves nothing
            // in the page.
            page.plans.push_back(std::move(plan));
            return LineRead::record;
        }
        if (fields.size() == 3 && fields[0] == moveKind) {
            page.moves.push_back(ImportMove{NodeID::fromString(fields[1]), placeBelowLibrary(fields[2])});
            return LineRead::record;
        }
    } catch (const std::exception&) {
    }
    return LineRead::damaged;
}

} // namespace

ImportJournal::ImportJournal(std::filesystem::path libraryFolder) : m_path(std::move(libraryFolder) / importJournalName)
{
}

bool ImportJournal::exists() const { return nativeEntryExists(m_path); }

void ImportJournal::recordPlans(std::span<const PlannedImport> plans) const
{
    std::string text;
    for (const PlannedImport& plan : plans)
        text += lineOf({planKind, plan.file.toString(), plan.intoEvent ? "e" : "s", plan.container.toString(),
                        plan.containerPath, plan.containerFolder.toString(), plan.target.toString(), plan.source,
                        flagsText(plan)});
    appendDurably(m_path, text);
}

void ImportJournal::recordMove(const ImportMove& move) const
{
    appendDurably(m_path, lineOf({moveKind, move.file.toString(), move.target.toString()}));
}

bool ImportJournal::remove() const { return removeFileDurably(m_path); }

ImportJournal::Page ImportJournal::read(std::uint64_t offset, std::size_t limit) const
{
    Page page;
    page.next = offset;
    Descriptor fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno != ENOENT)
            throwSystemError("Failed to open " + m_path.string(), errno);
        // A missing journal is no error: the page is empty, marked as the end, and next stays at
        // the given offset.
        page.end = true;
        return page;
    }
    std::string buffer;
    std::uint64_t position = offset; // of the buffer's first byte
    bool skipping = false;           // inside a line longer than the bound
    std::size_t records = 0;
    for (;;) {
        const std::size_t kept = buffer.size();
        buffer.resize(kept + readChunk);
        ssize_t count;
        // A read interrupted by a signal is asked again. A short count needs no care, as just 0
        // means the end of the file.
        do
            count = ::pread(fd.get(), buffer.data() + kept, readChunk, static_cast<off_t>(position + kept));
        while (count < 0 && errno == EINTR);
        if (count < 0)
            throwSystemError("Failed to read " + m_path.string(), errno);
        buffer.resize(kept + static_cast<std::size_t>(count));
        std::size_t start = 0;
        for (;;) {
            const std::size_t newline = buffer.find('\n', start);
            if (newline == std::string::npos)
                break;
            // The newline found while skipping ends the overlong line: its rest is not parsed, and
            // the line after it is read normally.
            if (!skipping)
                switch (parseLine(std::string_view(buffer).substr(start, newline - start), page)) {
                case LineRead::record: ++records; break;
                case LineRead::damaged: ++page.damaged; break;
                case LineRead::other: break;
                }
            skipping = false;
            start = newline + 1;
            // Moves on at newlines alone, past foreign and damaged lines too, so the next page
            // begins at the start of a line.
            page.next = position + start;
            if (records == limit)
                return page;
        }
        // Keeps the unfinished tail. With offset 0, 100 bytes read and the last newline at byte
        // 89, start is 90: 10 bytes stay, position becomes 90, and the next pread() begins at 90 +
        // 10 = 100.
        buffer.erase(0, start);
        position += start;
        // Past the bound the bytes are dropped but still counted in position. A line of ours is
        // counted as damaged at the first drop alone, because skipping is set from then on.
        if (buffer.size() > maxLineLength) {
            if (!skipping && isKindOfOurs(std::string_view(buffer).substr(0, maxLineLength)))
                ++page.damaged;
            skipping = true;
            position += buffer.size();
            buffer.clear();
        }
        if (count == 0) {
            // What follows the last newline was cut short.
            page.end = true;
            return page;
        }
    }
}

} // namespace quillo
