#pragma once
// Expression: one node of a search tree, a predicate over one file of a
// library. An expression is prepared once per search run and library, then
// asked to match file items; it also names its category, renders a caption
// with highlight markup, writes its JSON form, and compares and hashes
// itself structurally. Built expressions are never changed and may be
// shared between searches and threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <nlohmann/json.hpp>

#include "base/handles/CountedRef.h"
#include "base/translation/Locale.h"
#include "base/translation/TranslationSettings.h"
#include "filesystem/metadata/ExtendedMetadataField.h"
#include "filesystem/metadata/Metadata.h"
#include "librarybase/store/Library.h"

namespace quillo {

class SearchContext;

// Maps a caption key ("event", "collection", "keyword", "value") to the
// text the user typed, which captions under that key mark with braces.
using CaptionInfixes = std::unordered_map<std::string, std::string>;

// The extended metadata of one file, by field kind; a value holds the
// alternative of its kind.
using ExtendedMetadataValues = boost::container::flat_map<ExtendedMetadataField::Kind, ExtendedMetadataField::Value>;

class Expression {
public:
    using RefCountPolicy = ExternalSharedRefCounter;
    using FieldKind = ExtendedMetadataField::Kind;

    // What match tests: one file, filled by the caller.
    struct Item {
        Node<FileNodeData> node;
        Metadata md;
        // At least the kinds that the expression's getRequiredFields names.
        ExtendedMetadataValues extmd;

        template <FieldKind K>
        void set(ExtendedMetadataField::Type<K> value)
        {
            extmd.insert_or_assign(K, ExtendedMetadataField::Value(std::in_place_index<static_cast<std::size_t>(K)>,
                                                                   std::move(value)));
        }
        // The value of kind K; null when the item does not carry it.
        template <FieldKind K>
        const ExtendedMetadataField::Type<K>* find() const
        {
            const auto found = extmd.find(K);
            return found == extmd.end() ? nullptr : std::get_if<static_cast<std::size_t>(K)>(&found->second);
        }
    };

    // Per-library data that prepare makes and match reads.
    class ContextBase {
    public:
        virtual ~ContextBase() = default;
    };
    using ContextPtr = std::unique_ptr<ContextBase>;

    Expression() = default;
    virtual ~Expression() = default;

    // Null unless the expression needs per-library data.
    virtual ContextPtr prepare(Library& library) const;
    // Whether the item's file satisfies the expression; context is what
    // this expression's prepare returned for the item's library.
    virtual bool match(const Item& item, const ContextBase* context) const = 0;
    // The extended-metadata kinds that match reads from the item.
    virtual std::vector<FieldKind> getRequiredFields() const;

    virtual std::string getCategoryID() const = 0;
    // The category identifier translated in the context "search-category".
    virtual std::string getCategoryString() const;
    // The caption with markup: "{" and "}" enclose a marked infix, "\"
    // makes the next character literal. infixes may be null.
    virtual std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const = 0;
    // The caption without markup.
    std::string getPlainCaptionString(const SearchContext& context) const;

    virtual nlohmann::json toJson() const = 0;
    // Structural equality: same class and equal fields.
    virtual bool isEqual(const Expression& other) const = 0;
    // A compact text form for logs.
    virtual std::string toString() const = 0;
    // A hash over the fields that isEqual compares.
    virtual std::uint64_t toHash() const = 0;

    // s with a "\" before every "{", "}" and "\".
    static std::string escapeCaptionString(std::string_view s);

    // The tree of a JSON form written by toJson, its node references
    // resolved in the library (the empty NodeID gives a null node). Throws
    // std::runtime_error for a malformed form and for a node the library
    // does not hold.
    static CountedRef<Expression> fromJson(const nlohmann::json& json, Library& library);

    // Set only by builders of expressions; nothing here reads it.
    std::uint64_t patternIndex = 0;

protected:
    Expression(const Expression&) = default;
    Expression& operator=(const Expression&) = default;
};

using ExpressionRef = CountedRef<Expression>;

// Turns nodes into the captions shown to the user.
class SearchContext {
public:
    virtual std::string getCollectionCaption(Node<CollectionNodeData> node) const = 0;
    virtual std::string getTaxonomyCollectionCaption(Node<TaxonomyCollectionNodeData> node) const = 0;
    virtual std::string getExportCollectionCaption(Node<ExportCollectionNodeData> node) const = 0;
    virtual std::string getEventCaption(Node<EventNodeData> node) const = 0;
    virtual std::string getKeywordCaption(Node<KeywordNodeData> node) const = 0;

    virtual ~SearchContext() = default;
};

// A caption text marked under a key: the first occurrence of the key's
// infix (case-sensitive) in braces, everything escaped.
std::string markCaptionInfix(const CaptionInfixes* infixes, std::string_view key, std::string_view caption);

// Translations of the search texts.
template <FixedString Text>
std::string translateSearchText()
{
    return Translation::translate<Text, "bramo.library.search.expressions">(getLanguageLocale());
}

// Accumulates the hash of an expression's fields.
class ExpressionHash {
public:
    // Starts from the kind tag, so that classes with equal fields differ.
    explicit ExpressionHash(std::string_view kindTag) { add(kindTag); }

    ExpressionHash& add(std::string_view text);
    ExpressionHash& add(std::uint64_t value);
    ExpressionHash& add(bool value) { return add(std::uint64_t{value}); }
    ExpressionHash& add(std::int32_t value) { return add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(value))); }
    ExpressionHash& add(float value);

    std::uint64_t value() const { return m_value; }

private:
    std::uint64_t m_value = 0x9E3779B97F4A7C15ull;
};

// A node reference in JSON: the NodeID text (the empty NodeID's for null).
template <class N>
nlohmann::json nodeReferenceJson(const N& node)
{
    return id(node).toString();
}

} // namespace quillo
