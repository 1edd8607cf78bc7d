/*
 * Tests files by their node and their place in the library, and writes each test as a caption and
 * as plain text. The match methods ignore the prepared context and look up the node, its owner or
 * the library's collections on each call. Captions take node names from the SearchContext and mark
 * them for highlighting, while toString reads them from the nodes themselves. Expressions that
 * refer to a node also work with a null one, which every method using it has to handle first.
 */
#include "librarybase/search/NodeExpressions.h"

#include "core/text/PathText.h"

#include <fmt/format.h>

#include "base/url/URLEncoding.h"
#include "base/url/URLError.h"
#include "filesystem/FileType.h"

namespace quillo {

namespace {

constexpr std::string_view ellipsis = "\u2026";
constexpr std::string_view noEntry = "\U0001F6C7";

// The decoded file name; the encoded one when it holds a bad escape.
std::string fileName(const NodePath& path)
{
    const std::string_view segment = lastSegment(path.view());
    // Without a percent sign there is nothing to decode, so the segment is copied as it is.
    if (segment.find('%') == std::string_view::npos)
        return std::string(segment);
    try {
        return decodePercent(segment);
    } catch (const URLError&) {
        return std::string(segment);
    }
}

// The year at the time's own offset (at UTC when the offset is out of range).
std::int64_t yearOf(const LocalDateTime& time)
{
    const LocalDateTime usable = time.offsetInRange() ? time : LocalDateTime(time.stdTime, 0);
    return usable.toDateTime().year;
}

// "2019" or "2019<separator>2020" for the event's span.
std::string eventYears(Node<EventNodeData> event, std::string_view separator)
{
    const std::int64_t startYear = yearOf(event.startTime());
    const std::int64_t endYear = yearOf(event.endTime());
    return startYear == endYear ? fmt::format("{}", startYear) : fmt::format("{}{}{}", startYear, separator, endYear);
}

} // namespace

// ---- TypeExpression -----------------------------------------------------------

bool TypeExpression::match(const Item& item, const ContextBase*) const
{
    // The type is judged from the file name alone; the content is not opened. The types overlap: a
    // raw image matches both image and raw, and a JPEG both image and jpeg.
    const std::string name = fileName(item.node.path());
    const FileType fileType = getFileType(name);
    switch (type) {
    case Type::image:
        return fileType == FileType::image;
    case Type::video:
        return fileType == FileType::movie;
    case Type::audio:
        return fileType == FileType::audio;
    case Type::document:
        return fileType == FileType::document;
    case Type::data:
        return fileType == FileType::unknown;
    case Type::raw:
        return fileType == FileType::image && getImageFileClass(name) == ImageFileClass::raw;
    case Type::jpeg:
        return fileType == FileType::image && getImageFileClass(name) == ImageFileClass::jpeg;
    }
    // Reached only when type holds a number outside the enum, which then matches no file.
    return false;
}

std::string TypeExpression::getCaptionString(const CaptionInfixes*, const SearchContext&) const
{
    // at() throws std::out_of_range for a number that names no type; checkRead keeps such numbers
    // out of expressions read from JSON.
    return std::string(typeNames.at(static_cast<std::size_t>(type)));
}

void TypeExpression::checkRead(const ExpressionJsonReader& reader) const
{
    // The cast turns a negative number into a very large one, so a single comparison refuses both
    // ends: -1 and 7 fail, while 6 (jpeg) passes.
    if (static_cast<std::size_t>(type) >= typeNames.size())
        reader.fail(fmt::format("{} is no file type.", static_cast<std::int32_t>(type)));
}

std::string TypeExpression::toString() const
{
    return fmt::format("type({})", typeNames.at(static_cast<std::size_t>(type)));
}

// ---- ShoeBoxExpression --------------------------------------------------------

bool ShoeBoxExpression::match(const Item& item, const ContextBase*) const
{
    return isType<ShoeBoxFolderNodeData>(ownerID(item.node));
}

std::string ShoeBoxExpression::getCaptionString(const CaptionInfixes*, const SearchContext&) const
{
    return translateSearchText<"Individual Photos">();
}

// ---- EventExpression ------------------------------------------------------------

bool EventExpression::match(const Item& item, const ContextBase*) const
{
    // The null test comes first, so a file's owner is never compared with the ID of a null event.
    return event && ownerID(item.node) == event.runtimeID();
}

std::string EventExpression::getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const
{
    if (!event)
        return std::string(ellipsis);
    // The years hold no markup characters, so marking the caption alone
    // gives the same text as escaping the whole.
    return fmt::format("{} ({})", markCaptionInfix(infixes, "event", context.getEventCaption(event)),
                       eventYears(event, "\u2013"));
}

std::string EventExpression::toString() const
{
    if (!event)
        return "event(null)";
    return fmt::format("event({} ({}))", event.caption(), eventYears(event, "-"));
}

// ---- CollectionExpression -----------------------------------------------------

bool CollectionExpression::match(const Item& item, const ContextBase*) const
{
    // A null collection holds no file.
    return (collection && inCollection(item.node, collection)) != negated;
}

std::string CollectionExpression::getCategoryID() const
{
    // The category follows the kind of collection held, so it can differ between two expressions
    // that share the kind tag "collection".
    return std::string(collection.kindName());
}

std::string CollectionExpression::getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const
{
    if (!collection)
        return std::string(ellipsis);
    const std::string caption = collection.visit([&](auto node) {
        using T = typename decltype(node)::Data;
        // Each kind of node has its own caption call, and if constexpr compiles only the fitting
        // one. The last branch takes whatever is left, so a new kind in AnyCollection needs its
        // own branch here.
        if constexpr (std::is_same_v<T, CollectionNodeData>)
            return context.getCollectionCaption(node);
        else if constexpr (std::is_same_v<T, TaxonomyCollectionNodeData>)
            return context.getTaxonomyCollectionCaption(node);
        else
            return context.getExportCollectionCaption(node);
    });
    // The negation sign stays outside the marked part, so the infixes apply to the collection's
    // caption alone.
    return fmt::format("{}{}", negated ? fmt::format("{} ", noEntry) : std::string(),
                       markCaptionInfix(infixes, "collection", caption));
}

std::string CollectionExpression::toString() const
{
    if (!collection)
        return "collection(null)";
    return fmt::format("collection({}{})", negated ? "!" : "",
                       collection.visit([](auto node) { return node.caption(); }));
}

// ---- KeywordExpression ------------------------------------------------------------

bool KeywordExpression::match(const Item& item, const ContextBase*) const
{
    // Comparing with invert flips the answer when it is set: a tagged file gives true != true, so
    // it does not match. Only this keyword's own items are consulted, not those of keywords below
    // it.
    if (keyword)
        return keyword.items().get().contains(item.node) != invert;
    // With no keyword the test means "untagged", and invert plays no part. Only top-level keywords
    // are asked, so this relies on their items covering files tagged further down.
    const Node<RootNodeData> root = library(item.node)->rootNode();
    bool tagged = false;
    root.keywords().get().forEach([&](Node<KeywordNodeData> top) {
        // The callback does not stop the walk; once tagged is true, the short circuit merely skips
        // the remaining lookups.
        tagged = tagged || top.items().get().contains(item.node);
    });
    return !tagged;
}

std::string KeywordExpression::getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const
{
    if (!keyword)
        return std::string(noEntry);
    return fmt::format("{}{}", invert ? fmt::format("{} ", noEntry) : std::string(),
                       markCaptionInfix(infixes, "keyword", context.getKeywordCaption(keyword)));
}

std::string KeywordExpression::toString() const
{
    return fmt::format("keyword({}{})", invert ? "!" : "", keyword ? keyword.keyword() : Text("---"));
}

// ---- status expressions ---------------------------------------------------------

bool MissingExpression::match(const Item& item, const ContextBase*) const
{
    // The inequality acts as an exclusive or: a missing file matches when negated is false, and
    // any other file when it is true.
    return item.node.localFlags().get().has(LocalFileFlag::missing) != negated;
}

std::string MissingExpression::getCaptionString(const CaptionInfixes*, const SearchContext&) const
{
    return negated ? translateSearchText<"not missing">() : translateSearchText<"missing">();
}

bool HiddenExpression::match(const Item& item, const ContextBase*) const
{
    // The hidden-items collection is a built-in node; without it nothing is hidden.
    const Node<CollectionNodeData> hidden = library(item.node)->rootNode().hiddenItems();
    // The null test guards the lookup. Without the collection isHidden is false, so "not hidden"
    // matches every file.
    const bool isHidden = hidden && hidden.items().get().contains(item.node);
    return isHidden != negated;
}

std::string HiddenExpression::getCaptionString(const CaptionInfixes*, const SearchContext&) const
{
    return negated ? translateSearchText<"not hidden">() : translateSearchText<"hidden">();
}

bool AnyCollectionExpression::match(const Item& item, const ContextBase*) const
{
    const auto holdsFile = [&](const GroupItem& groupItem) {
        return groupItem.visit([&](auto node) {
            using T = typename decltype(node)::Data;
            // Group items of other kinds count as not holding the file. The test is made at
            // compile time because inCollection is called only for the three collection types.
            if constexpr (std::is_same_v<T, CollectionNodeData> || std::is_same_v<T, TaxonomyCollectionNodeData>
                          || std::is_same_v<T, ExportCollectionNodeData>)
                return inCollection(item.node, node);
            else
                return false;
        });
    };
    // A false result from the walk is taken to mean that holdsFile returned true for some group
    // item, hence the negation.
    const bool found = !iterateAllGroupItems(holdsFile, library(item.node)->rootNode());
    return found != negated;
}

std::string AnyCollectionExpression::getCaptionString(const CaptionInfixes*, const SearchContext&) const
{
    return negated ? translateSearchText<"in no collection">() : translateSearchText<"in any collection">();
}

} // namespace quillo
