#pragma once
// A small library for search tests: files are made first, then the events,
// folders, collections and keywords that hold them, and last the root,
// which adopts them all. Also a caption context that names nodes by their
// own captions.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "librarybase/search/Expressions.h"
#include "../support/LibraryFixture.h"

namespace quillo::test {

using Files = std::vector<Node<FileNodeData>>;

// Captions as the user interface would show them: the node's own text.
class CaptionContext final : public SearchContext {
public:
    std::string getCollectionCaption(Node<CollectionNodeData> node) const override { return node.caption().str(); }
    std::string getTaxonomyCollectionCaption(Node<TaxonomyCollectionNodeData> node) const override
    {
        return node.caption().str();
    }
    std::string getExportCollectionCaption(Node<ExportCollectionNodeData> node) const override
    {
        return node.caption().str();
    }
    std::string getEventCaption(Node<EventNodeData> node) const override { return node.caption().str(); }
    std::string getKeywordCaption(Node<KeywordNodeData> node) const override { return node.keyword().str(); }
};

// 100-ns ticks of a UTC date and time.
inline std::int64_t ticksOf(std::int64_t year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                            unsigned second = 0)
{
    return (daysFromCivil(year, month, day) * 86'400 + hour * 3600 + minute * 60 + second) *
           LocalDateTime::ticksPerSecond;
}

class SearchFixture : public LibraryFixture {
protected:
    Node<FileNodeData> file(const char* path, const char* caption = "")
    {
        FileNodeData data;
        data.path = NodePath(path);
        data.caption = Text(caption);
        return library.create(std::move(data));
    }

    Node<EventNodeData> event(const char* caption, const Files& files, std::int64_t startYear = 2020,
                              std::int64_t endYear = 2020)
    {
        EventNodeData data;
        data.caption = Text(caption);
        data.startTime = LocalDateTime(ticksOf(startYear, 6, 1), 0);
        data.endTime = LocalDateTime(ticksOf(endYear, 6, 1), 0);
        for (auto f : files)
            data.files.add(f);
        const auto node = library.create(std::move(data));
        root.events.add(node);
        return node;
    }

    Node<ShoeBoxFolderNodeData> folder(const Files& files)
    {
        ShoeBoxFolderNodeData data;
        for (auto f : files)
            data.files.add(f);
        const auto node = library.create(std::move(data));
        shoeBox.folders.add(node);
        return node;
    }

    template <class T>
    Node<T> collection(const char* caption, const Files& items, NodeSet<T> children = {})
    {
        T data;
        data.caption = Text(caption);
        for (auto f : items)
            data.items.add(f);
        if constexpr (requires { data.subCollections; })
            data.subCollections = children;
        return library.create(std::move(data));
    }

    Node<KeywordNodeData> keyword(const char* text, const Files& items, NodeSet<KeywordNodeData> children = {},
                                  const Files& suggested = {})
    {
        KeywordNodeData data;
        data.keyword = Text(text);
        data.children = children;
        for (auto f : items)
            data.items.add(f);
        for (auto f : suggested)
            data.suggestedItems.add(f);
        return library.create(std::move(data));
    }

    // Makes the shoe box and the root from what was gathered in `root`
    // and `shoeBox`.
    void finish()
    {
        root.shoeBox = library.create(std::move(shoeBox));
        makeRoot(std::move(root));
    }

    Expression::Item item(Node<FileNodeData> node) const
    {
        Expression::Item result;
        result.node = node;
        return result;
    }

    // Whether the prepared expression matches the file.
    bool matches(const Expression& expression, Node<FileNodeData> node)
    {
        const auto context = expression.prepare(library);
        return expression.match(item(node), context.get());
    }

    RootNodeData root;
    ShoeBoxNodeData shoeBox;
    CaptionContext captions;
};

} // namespace quillo::test
