#pragma once
// TextExpression: the free-text leaf. The user's words are cut into tokens
// and reduced to English stems, then compared, stem against stem and
// without regard to case, with the tokens of a file's path, its caption,
// its event's caption, the captions of collections and the texts of
// keywords. A word starting with "-" must not occur; "+" is ignored.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/hash/KeyedHash.h"
#include "librarybase/search/CachedStemmer.h"
#include "librarybase/search/ExpressionFields.h"
#include "librarybase/rules/NodeQueries.h"

namespace quillo {

class TextExpression final : public DescribedExpression<TextExpression> {
public:
    static constexpr std::string_view kindTag = "text";

    struct SearchWord {
        std::string stem;
        bool negated = false;

        std::uint64_t toHash() const { return ExpressionHash("word").add(stem).add(negated).value(); }
        friend bool operator==(const SearchWord&, const SearchWord&) = default;
    };

    using CollectionSet = NodeSet<CollectionNodeData, TaxonomyCollectionNodeData, ExportCollectionNodeData>;

    class Context : public ContextBase {
    public:
        // The first collection (in walk order) whose caption holds the stem;
        // no entry when there is none.
        std::unordered_map<std::string, CollectionSet, KeyedHash, std::equal_to<>> collections;
        // Per top-level keyword tree the first keyword whose text holds the stem.
        std::unordered_map<std::string, NodeSet<KeywordNodeData>, KeyedHash, std::equal_to<>> keywords;
        // The stems of all words, in order.
        std::vector<SearchWord> words;
        // words[i].stem case-folded, for the comparisons.
        std::vector<std::string> foldedStems;

        // Kept by match between items: which words the caption of the last
        // item's owner holds (entry i for word i).
        using WordHits = boost::container::small_vector<char, 16>;
        mutable RuntimeNodeID lastOwner;
        mutable std::optional<WordHits> lastOwnerHits;
    };

    TextExpression() = default;
    explicit TextExpression(std::vector<std::string> words) : words(std::move(words)) {}

    // The calling thread's stemmer, made on first use.
    static CachedStemmer& getStemmer();
    // Whether some token of s (of two code points or more) has a stem (of
    // two code points or more) equal to word without regard to case.
    static bool testStr(std::string_view s, std::string_view word);

    ContextPtr prepare(Library& library) const override;
    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "text"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    std::string toString() const override;

    std::vector<std::string> words;

    BOOST_DESCRIBE_CLASS(TextExpression, (), (words), (), ())
};


} // namespace quillo
