/*
 * Brings the keyword tree into line with the keyword texts a KeywordSources delivers. A refresh
 * tidies the tree, maps its paths, reads the texts, records which keywords hold which files, then
 * applies each text. Applying one creates missing keywords, adds the file to them and their
 * ancestors, and uses the recorded associations to find memberships the text no longer names. The
 * order matters: the path map and the associations hold node handles, so both are taken after the
 * first tidying, which may merge or remove keywords. A last tidying prunes what the changes left
 * empty.
 */
#include "library/keywords/KeywordTree.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "filesystem/FileType.h"
#include "library/keywords/KeywordText.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/detail/NodeAccess.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.keywords");

// The keywords of a list: the root's keywords for a null parent, else the
// parent's children.
std::vector<KeywordNode> listOf(Library& library, KeywordNode parent)
{
    // The list is copied out, so callers may add or remove keywords while they walk the result.
    std::vector<KeywordNode> result;
    auto collect = [&](KeywordNode k) { result.push_back(k); };
    if (parent)
        parent.children().get().forEach(collect);
    else
        library.rootNode().keywords().get().forEach(collect);
    return result;
}

void removeFromList(Library& library, KeywordNode parent, KeywordNode keyword)
{
    if (parent)
        parent.children().remove(keyword);
    else
        library.rootNode().keywords().remove(keyword);
}

// A top-level keyword is owned by the root, which is no keyword, so the result is null there and
// ends the upward walk in addUp.
KeywordNode parentOf(KeywordNode keyword) { return as<KeywordNodeData>(ownerID(keyword)); }

// Leaves `from` without files or children, so that it can be dropped. Each list is copied first
// because the move changes it. Moved children may share names with children of `to`;
// cleanUpKeywordTree merges those when it reaches that list.
void moveContents(KeywordNode from, KeywordNode to)
{
    std::vector<Node<FileNodeData>> files;
    from.items().get().forEach([&](Node<FileNodeData> f) { files.push_back(f); });
    if (!files.empty()) {
        to.items().add(files);
        from.items().removeAll();
    }
    files.clear();
    from.suggestedItems().get().forEach([&](Node<FileNodeData> f) { files.push_back(f); });
    if (!files.empty()) {
        to.suggestedItems().add(files);
        from.suggestedItems().removeAll();
    }
    std::vector<KeywordNode> children;
    from.children().get().forEach([&](KeywordNode k) { children.push_back(k); });
    for (const KeywordNode child : children) {
        from.children().remove(child);
        to.children().add(child);
    }
}

// Merges same-named keywords of one list into the one with the smaller NodeID.
void mergeList(Library& library, KeywordNode parent)
{
    std::unordered_map<std::string, KeywordNode, KeyedHash> found;
    for (const KeywordNode keyword : listOf(library, parent)) {
        std::string name(keyword.keyword().view());
        auto [at, added] = found.try_emplace(std::move(name), keyword);
        if (added)
            continue;
        const KeywordNode earlier = at->second;
        const bool keepEarlier = id(earlier) < id(keyword);
        const KeywordNode survivor = keepEarlier ? earlier : keyword;
        const KeywordNode other = keepEarlier ? keyword : earlier;
        moveContents(other, survivor);
        removeFromList(library, parent, other);
        // A further namesake must meet the survivor, not the node just removed: with IDs 5, 3, 7
        // in list order, 5 goes into 3, then 7 goes into 3.
        at->second = survivor;
    }
}

// Expects the children's lists to be pruned already, so that an unused chain such as A|B|C goes
// from the bottom up in one pass. A fixed keyword stays even when empty and thereby keeps its
// ancestors.
void pruneList(Library& library, KeywordNode parent)
{
    for (const KeywordNode keyword : listOf(library, parent)) {
        if (keyword.flags().test(KeywordFlag::fixed))
            continue;
        if (keyword.items().get().empty() && keyword.suggestedItems().get().empty() &&
            keyword.children().get().empty())
            removeFromList(library, parent, keyword);
    }
}

// Calls f(keyword, full path) for every keyword, parents before children.
template <class F>
void forEachKeyword(Library& library, F&& f)
{
    std::vector<std::pair<KeywordNode, std::string>> stack;
    auto top = listOf(library, KeywordNode());
    // Pushed in reverse, so that the stack yields the keywords in list order.
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        stack.emplace_back(*it, std::string((*it).keyword().view()));
    while (!stack.empty()) {
        auto [keyword, path] = std::move(stack.back());
        stack.pop_back();
        f(keyword, path);
        auto children = listOf(library, keyword);
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            std::string childPath = path;
            childPath += '|';
            childPath += (*it).keyword().view();
            stack.emplace_back(*it, std::move(childPath));
        }
    }
}

class KeywordRefresh {
public:
    explicit KeywordRefresh(KeywordSources& sources) : m_sources(sources), m_library(sources.library()) {}

    void run()
    {
        m_sources.beginRefresh();
        cleanUpKeywordTree(m_library);
        collectKeywordMap(m_library, m_map);

        // All texts are read before the first is applied. A file whose read throws gets no entry
        // here, so applyText leaves its keywords alone.
        std::vector<std::pair<Node<FileNodeData>, std::string>> texts;
        std::size_t kept = 0;
        std::string firstKept;
        for (const NodeID& fileID : m_sources.cachedFileIDs()) {
            const auto file = m_library.getNode<FileNodeData>(fileID);
            if (!file || !ownerID(file))
                continue;
            const NodePath path = file.path();
            const std::string_view text = path.view();
            const auto slash = text.rfind('/');
            if (!isMediaFile(slash == std::string_view::npos ? text : text.substr(slash + 1)))
                continue;
            try {
                texts.emplace_back(file, m_sources.loadKeywordsWithSidecar(file));
            } catch (const KeywordTextUnknown& unknown) {
                // Counted instead of logged one by one; a single line after the loop gives the
                // number and the first example.
                if (kept++ == 0)
                    firstKept = std::string(path.view()) + ": " + unknown.what();
            } catch (const std::exception& error) {
                logger.failure(LogLevel::error, "Failed to update keywords", error);
            }
        }

        if (kept > 0)
            logger.diagnostic("Keeping the keywords of {} files whose text is not known here, such as {}", kept,
                              firstKept);
        collectKeywordAssociations(m_library, m_associations);

        AutoYielder yielder = autoYielder();
        for (const auto& [file, text] : texts) {
            yielder.checkpointUninterruptible();
            try {
                applyText(file, text);
            } catch (const std::exception& error) {
                logger.failure(LogLevel::error, "Failed to update keywords", error);
            }
        }

        cleanUpKeywordTree(m_library);
    }

private:
    // Applies one file's text. In A|B, NUL, C, NUL, NUL, D the separator is found at 5, so A|B and
    // C are assigned and D, from 7 on, is suggested. An empty text takes the file out of the items
    // of all its keywords.
    void applyText(Node<FileNodeData> file, const std::string& text)
    {
        const std::string_view all(text);
        const auto idx = all.find(keywordSuggestionSeparator);
        const bool hasSuggestions = idx != std::string_view::npos;
        const std::string_view assigned = hasSuggestions ? all.substr(0, idx) : all;
        const std::span<RuntimeNodeID> remaining = m_associations.of(file.runtimeID());

        // An empty part is skipped because forEachKeywordPath would still visit one empty path,
        // for which a nameless keyword would be created.
        if (!assigned.empty())
            forEachKeywordPath(assigned, [&](std::string_view path) {
                const KeywordNode keyword = getOrCreateKeyword(path);
                addUp(keyword, file, false, remaining);
            });
        if (hasSuggestions) {
            const std::string_view suggested = all.substr(idx + 2);
            if (!suggested.empty())
                forEachKeywordPath(suggested, [&](std::string_view path) {
                    const KeywordNode keyword = getOrCreateKeyword(path);
                    addUp(keyword, file, true, remaining);
                });
        }

        // The entries addUp has not blanked are keywords the text names neither directly nor as an
        // ancestor.
        for (const RuntimeNodeID keywordID : remaining) {
            if (!keywordID)
                continue;
            const KeywordNode keyword(keywordID);
            if (keyword.items().get().contains(file))
                keyword.items().remove(file);
            // A text without suggestions leaves suggested memberships in place: stripSuggestions
            // cuts consumed suggestions from the cache, so their absence at a later refresh does
            // not mean they were withdrawn.
            if (hasSuggestions && keyword.suggestedItems().get().contains(file))
                keyword.suggestedItems().remove(file);
        }

        if (hasSuggestions)
            stripSuggestions(file);
    }

    // Loads the cache entry's own text again, since the applied text may include the sidecar's
    // keywords. A failure is only logged; suggestions met again at the next refresh are not added
    // twice, as addUp checks membership first.
    void stripSuggestions(Node<FileNodeData> file)
    {
        try {
            std::string cached = m_sources.loadCachedKeywords(file);
            const auto cut = cached.find(keywordSuggestionSeparator);
            if (cut != std::string::npos) {
                cached.resize(cut);
                m_sources.updateCachedKeywords(file, std::move(cached));
            }
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to strip AI keywords from cache entry", error);
        }
    }

    // Adds the file to the keyword and every keyword above it, and takes
    // them out of the file's remaining associations.
    static void addUp(KeywordNode keyword, Node<FileNodeData> file, bool suggested,
                      std::span<RuntimeNodeID> remaining)
    {
        for (KeywordNode at = keyword; at; at = parentOf(at)) {
            if (suggested) {
                if (!at.suggestedItems().get().contains(file))
                    at.suggestedItems().add(file);
            } else if (!at.items().get().contains(file)) {
                at.items().add(file);
            }
            // The search goes on after a match, because a keyword holding the file in both of its
            // lists is recorded twice.
            for (RuntimeNodeID& held : remaining)
                if (held == at.runtimeID())
                    held = RuntimeNodeID();
        }
    }

    // The keyword of a full path, creating the missing levels top down.
    KeywordNode getOrCreateKeyword(std::string_view path)
    {
        if (auto found = m_map.find(std::string(path)); found != m_map.end())
            return found->second;
        // Find the deepest existing ancestor, then create the levels below it.
        std::vector<std::size_t> cuts; // positions of '|' from the right
        KeywordNode parent;
        std::size_t known = 0; // length of the existing prefix, 0 for none
        // The check for 0 ends the walk at a leading '|'; end - 1 would wrap round to npos there
        // and start the search at the path's end again.
        for (std::size_t end = path.rfind('|'); end != std::string_view::npos;
             end = end == 0 ? std::string_view::npos : path.rfind('|', end - 1)) {
            if (auto found = m_map.find(std::string(path.substr(0, end))); found != m_map.end()) {
                parent = found->second;
                known = end + 1;
                break;
            }
            cuts.push_back(end);
        }
        // The levels still to create end at the cuts (rightmost first) and at the path's end.
        std::vector<std::size_t> ends(cuts.rbegin(), cuts.rend());
        ends.push_back(path.size());
        // With only A known, A|B|C gives start 2 and ends 3 and 5: B is created from 2 to 3, then
        // C from 4 to 5.
        std::size_t start = known;
        for (const std::size_t end : ends) {
            KeywordNodeData data;
            data.keyword = Text(path.substr(start, end - start));
            const KeywordNode created = m_library.create(std::move(data), NodeID::generate());
            if (parent)
                parent.children().add(created);
            else
                m_library.rootNode().keywords().add(created);
            // Later paths of the same refresh find the new level here instead of creating it
            // again.
            m_map[std::string(path.substr(0, end))] = created;
            parent = created;
            start = end + 1;
        }
        return parent;
    }

    KeywordSources& m_sources;
    Library& m_library;
    KeywordMap m_map;
    KeywordAssociations m_associations;
};

} // namespace

void cleanUpKeywordTree(Library& library)
{
    if (!library.rootNode())
        return;
    // Post-order over the lists: merge a list, clean its children's lists,
    // then prune it.
    struct Frame {
        KeywordNode parent;
        bool childrenDone;
    };
    // A null parent stands for the root's own list.
    std::vector<Frame> stack{{KeywordNode(), false}};
    while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        if (frame.childrenDone) {
            pruneList(library, frame.parent);
            continue;
        }
        mergeList(library, frame.parent);
        stack.push_back({frame.parent, true});
        // Read after the merge, so only survivors are visited, along with children they took over.
        // Their frames lie above the parent's second frame and are therefore finished before the
        // parent's list is pruned.
        for (const KeywordNode keyword : listOf(library, frame.parent))
            stack.push_back({keyword, false});
    }
}

void collectKeywordMap(Library& library, KeywordMap& map)
{
    if (!library.rootNode())
        return;
    forEachKeyword(library, [&](KeywordNode keyword, const std::string& path) { map[path] = keyword; });
}

void collectKeywordAssociations(Library& library, KeywordAssociations& associations)
{
    if (!library.rootNode())
        return;
    forEachKeyword(library, [&](KeywordNode keyword, const std::string&) {
        auto note = [&](Node<FileNodeData> file) { associations.add(file.runtimeID(), keyword.runtimeID()); };
        keyword.items().get().forEach(note);
        keyword.suggestedItems().get().forEach(note);
    });
    associations.index();
}

void KeywordAssociations::index()
{
    // A counting sort by the files' slots: one library, dense slot indices.
    std::uint64_t slots = 0;
    for (const auto& [file, keyword] : m_pairs) {
        slots = std::max<std::uint64_t>(slots, file.node() + 1);
        m_library = file.library();
    }
    // Counts go one place to the right, so the running sum turns them into starts. Files in slots
    // 2, 0, 2 give counts 0, 1, 0, 2 and starts 0, 1, 1, 3: slot 2 owns entries 1 and 2, slot 1
    // none.
    m_starts.assign(slots + 1, 0);
    for (const auto& [file, keyword] : m_pairs)
        ++m_starts[file.node() + 1];
    for (std::size_t i = 1; i < m_starts.size(); ++i)
        m_starts[i] += m_starts[i - 1];
    m_keywords.assign(m_pairs.size(), RuntimeNodeID());
    // The write positions advance in a copy, since of() needs the starts unchanged.
    std::vector<std::uint32_t> next(m_starts.begin(), m_starts.end() - 1);
    for (const auto& [file, keyword] : m_pairs)
        m_keywords[next[file.node()]++] = keyword;
    m_pairs.clear();
    m_pairs.shrink_to_fit();
}

// The span points into m_keywords, so entries the caller blanks stay blanked. A file of another
// library, or in a slot beyond the highest one recorded, gets an empty span.
std::span<RuntimeNodeID> KeywordAssociations::of(RuntimeNodeID file)
{
    if (!file || file.library() != m_library || file.node() + 1 >= m_starts.size())
        return {};
    const std::uint32_t begin = m_starts[file.node()];
    return std::span<RuntimeNodeID>(m_keywords.data() + begin, m_starts[file.node() + 1] - begin);
}

// Failures of single files are handled inside the run; an exception that gets past that ends the
// refresh early and is logged here.
void refreshKeywords(KeywordSources& sources)
{
    try {
        if (!sources.library().rootNode())
            return;
        KeywordRefresh(sources).run();
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to refresh keywords", error);
    }
}

} // namespace quillo
