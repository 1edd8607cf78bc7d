#include "librarybase/search/TextExpression.h"

#include <memory>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>
#include <utf8proc.h>

namespace quillo {

namespace {

thread_local std::unique_ptr<CachedStemmer> s_stemmer;

// Unicode simple case folding of one code point.
char32_t simpleFold(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    utf8proc_int32_t folded[4];
    int boundary = 0;
    const auto length = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), folded, 4, UTF8PROC_CASEFOLD,
                                                &boundary);
    if (length == 1)
        return static_cast<char32_t>(folded[0]);
    // Full folding expands it; the simple folding is the lower case.
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

// The text with every code point simply case-folded; invalid bytes are kept.
std::string foldCase(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            result += static_cast<char>(simpleFold(byte));
            ++i;
            continue;
        }
        utf8proc_int32_t c = 0;
        const auto size = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                           static_cast<utf8proc_ssize_t>(text.size() - i), &c);
        if (size <= 0) {
            result += text[i++];
            continue;
        }
        utf8proc_uint8_t buffer[4];
        const auto written = utf8proc_encode_char(static_cast<utf8proc_int32_t>(simpleFold(static_cast<char32_t>(c))),
                                                  buffer);
        result.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
        i += static_cast<std::size_t>(size);
    }
    return result;
}

std::size_t codePointCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Whether a stem equals a case-folded search word under simple case
// folding. Stems are mostly lower-case ASCII, which needs no folded copy.
bool sameFoldedStem(std::string_view stem, std::string_view foldedWord)
{
    bool ascii = true;
    for (const char c : stem)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii)
        return foldCase(stem) == foldedWord;
    if (stem.size() != foldedWord.size())
        return false;
    for (std::size_t i = 0; i < stem.size(); ++i)
        if (static_cast<char>(simpleFold(static_cast<unsigned char>(stem[i]))) != foldedWord[i])
            return false;
    return true;
}

// Calls f(stem) for every token of two code points or more whose stem has
// two code points or more; stops when f returns true.
template <class F>
bool anyStem(std::string_view text, F&& f)
{
    CachedStemmer& stemmer = TextExpression::getStemmer();
    for (auto tokens = stemmer.clean(text); !tokens.empty(); tokens.popFront()) {
        if (tokens.frontLength() < 2)
            continue;
        const std::string& stem = stemmer.get(tokens.front());
        if (codePointCount(stem) >= 2 && f(std::string_view(stem)))
            return true;
    }
    return false;
}

// Entry i tells whether search word i occurs among a text's stems.
using WordHits = TextExpression::Context::WordHits;

// Filled in place: moving a small_vector out of a function draws a false
// -Wstringop-overread from GCC 12 in optimised builds.
void findHits(WordHits& hits, std::string_view text, const TextExpression::Context& context)
{
    hits.assign(context.foldedStems.size(), 0);
    anyStem(text, [&](std::string_view stem) {
        for (std::size_t i = 0; i < hits.size(); ++i)
            hits[i] = hits[i] || sameFoldedStem(stem, context.foldedStems[i]);
        return false;
    });
}

// The word hits of the texts of one file, each found when first needed.
class FileHits {
public:
    FileHits(Node<FileNodeData> file, const TextExpression::Context& context) : m_file(file), m_context(context) {}

    bool inPath(std::size_t word) { return get(m_path, [&] { return m_file.path(); })[word]; }
    bool inCaption(std::size_t word) { return get(m_caption, [&] { return m_file.caption(); })[word]; }
    // The owning event's caption; empty for a shoe-box folder or no owner.
    // Files come event by event, so the last owner's hits are kept.
    bool inOwnerCaption(std::size_t word)
    {
        const RuntimeNodeID owner = ownerID(m_file);
        if (!m_context.lastOwnerHits || m_context.lastOwner != owner) {
            const Node<EventNodeData> event = as<EventNodeData>(owner);
            findHits(m_context.lastOwnerHits.emplace(), event ? event.caption().view() : std::string_view(),
                     m_context);
            m_context.lastOwner = owner;
        }
        return (*m_context.lastOwnerHits)[word];
    }

private:
    template <class Read>
    const WordHits& get(std::optional<WordHits>& hits, Read&& read)
    {
        if (!hits) {
            const Text text = read();
            findHits(hits.emplace(), text.view(), m_context);
        }
        return *hits;
    }

    Node<FileNodeData> m_file;
    const TextExpression::Context& m_context;
    std::optional<WordHits> m_path;
    std::optional<WordHits> m_caption;
};

// Pre-order depth-first walk from a tree's top without recursion.
// visit(node) returns true to end the walk; children(node, out) appends a
// node's children in their order.
template <class N, class Visit, class Children>
void walkTree(N top, Visit&& visit, Children&& children)
{
    std::vector<N> stack{top};
    std::vector<N> found;
    while (!stack.empty()) {
        const N node = stack.back();
        stack.pop_back();
        if (visit(node))
            return;
        found.clear();
        children(node, found);
        stack.insert(stack.end(), found.rbegin(), found.rend());
    }
}

// The first collection, in the walk order of the group items, whose caption
// holds the stem; a collection's sub-collections are searched depth first
// after its own caption.
std::optional<AnyCollection> findCollection(Node<RootNodeData> root, const std::string& stem)
{
    std::optional<AnyCollection> found;
    const auto searchTree = [&](auto top) {
        using Handle = decltype(top);
        walkTree(
            top,
            [&](Handle node) {
                if (!TextExpression::testStr(node.caption().view(), stem))
                    return false;
                found = AnyCollection(node);
                return true;
            },
            [](Handle node, std::vector<Handle>& out) {
                node.subCollections().get().forEach([&](Handle child) { out.push_back(child); });
            });
    };
    const auto searchItem = [&](const GroupItem& item) {
        item.visit([&](auto node) {
            using T = typename decltype(node)::Data;
            if constexpr (std::is_same_v<T, CollectionNodeData> || std::is_same_v<T, TaxonomyCollectionNodeData>)
                searchTree(node);
            else if constexpr (std::is_same_v<T, ExportCollectionNodeData>) {
                if (TextExpression::testStr(node.caption().view(), stem))
                    found = AnyCollection(node);
            }
        });
        return found.has_value(); // the first find ends the walk
    };
    iterateAllGroupItems(searchItem, root);
    return found;
}

// Per top-level keyword, the first keyword of its tree (depth first) whose
// text holds the stem.
NodeSet<KeywordNodeData> findKeywords(Node<RootNodeData> root, const std::string& stem)
{
    NodeSet<KeywordNodeData> found;
    root.keywords().get().forEach([&](Node<KeywordNodeData> top) {
        walkTree(
            top,
            [&](Node<KeywordNodeData> keyword) {
                if (!TextExpression::testStr(keyword.keyword().view(), stem))
                    return false;
                found.add(keyword);
                return true;
            },
            [](Node<KeywordNodeData> keyword, std::vector<Node<KeywordNodeData>>& out) {
                keyword.children().get().forEach([&](Node<KeywordNodeData> child) { out.push_back(child); });
            });
    });
    return found;
}

bool matchesWord(Node<FileNodeData> file, const TextExpression::Context& context, std::size_t index, FileHits& hits)
{
    if (hits.inPath(index) || hits.inCaption(index) || hits.inOwnerCaption(index))
        return true;
    const std::string& stem = context.words[index].stem;
    if (!context.collections.empty()) {
        if (const auto found = context.collections.find(stem); found != context.collections.end()) {
            bool held = false;
            found->second.forEach([&](auto collection) { held = held || collection.items().get().contains(file); });
            if (held)
                return true;
        }
    }
    if (!context.keywords.empty()) {
        if (const auto found = context.keywords.find(stem); found != context.keywords.end()) {
            bool held = false;
            found->second.forEach([&](Node<KeywordNodeData> keyword) {
                held = held || keyword.items().get().contains(file) || keyword.suggestedItems().get().contains(file);
            });
            if (held)
                return true;
        }
    }
    return false;
}

// A double-quoted literal with backslash escapes.
std::string quotedLiteral(std::string_view text)
{
    std::string result = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            result += "\\\"";
            break;
        case '\\':
            result += "\\\\";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                result += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
            else
                result += c;
        }
    }
    result += '"';
    return result;
}

} // namespace

CachedStemmer& TextExpression::getStemmer()
{
    if (!s_stemmer)
        s_stemmer = std::make_unique<CachedStemmer>();
    return *s_stemmer;
}

bool TextExpression::testStr(std::string_view s, std::string_view word)
{
    const std::string folded = foldCase(word);
    return anyStem(s, [&](std::string_view stem) { return sameFoldedStem(stem, folded); });
}

Expression::ContextPtr TextExpression::prepare(Library& library) const
{
    auto context = std::make_unique<Context>();
    CachedStemmer& stemmer = getStemmer();
    for (const std::string& word : words) {
        std::string_view text = word;
        bool negated = false;
        if (text.starts_with('-')) {
            text.remove_prefix(1);
            negated = true;
        } else if (text.starts_with('+')) {
            text.remove_prefix(1);
        }
        for (auto tokens = stemmer.clean(text); !tokens.empty(); tokens.popFront()) {
            std::string stem = stemmer.get(tokens.front());
            if (codePointCount(stem) < 2)
                continue;
            context->foldedStems.push_back(foldCase(stem));
            context->words.push_back(SearchWord{std::move(stem), negated});
        }
    }
    const Node<RootNodeData> root = library.rootNode();
    std::unordered_set<std::string, KeyedHash> searched;
    for (const SearchWord& word : context->words) {
        if (!searched.insert(word.stem).second)
            continue;
        if (const auto collection = findCollection(root, word.stem)) {
            CollectionSet set;
            set.add(*collection);
            context->collections.emplace(word.stem, std::move(set));
        }
        NodeSet<KeywordNodeData> keywords = findKeywords(root, word.stem);
        if (!keywords.empty())
            context->keywords.emplace(word.stem, std::move(keywords));
    }
    return context;
}

bool TextExpression::match(const Item& item, const ContextBase* base) const
{
    const auto& context = static_cast<const Context&>(*base);
    FileHits hits(item.node, context);
    for (std::size_t i = 0; i < context.words.size(); ++i)
        if (matchesWord(item.node, context, i, hits) == context.words[i].negated)
            return false;
    return true;
}

std::string TextExpression::getCaptionString(const CaptionInfixes*, const SearchContext&) const
{
    return Translation::translateFormatted<"‘{%-(%s %)}’", "bramo.library.search.expressions">(words);
}

std::string TextExpression::toString() const
{
    std::string result = "\"";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            result += ' ';
        result += quotedLiteral(words[i]);
    }
    result += '"';
    return result;
}

} // namespace quillo
