#pragma once
// Leaf expressions that test a file by its node and its place in the
// library: file type, shoe box, event, collection, keyword, missing,
// hidden and membership of any collection. None needs a prepared context.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "librarybase/search/Expression.h"
#include "librarybase/schema/NodeQueries.h"

namespace quillo {

class TypeExpression final : public Expression {
public:
    static constexpr std::string_view kindTag = "type";

    enum class Type : std::int32_t { image, video, audio, document, data, raw, jpeg };
    static constexpr std::array<std::string_view, 7> typeNames = {"image", "video", "audio", "document",
                                                                  "data",  "raw",   "jpeg"};

    TypeExpression() = default;
    explicit TypeExpression(Type type) : type(type) {}

    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "type"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    nlohmann::json toJson() const override;
    bool isEqual(const Expression& other) const override;
    std::string toString() const override;
    std::uint64_t toHash() const override;

    Type type = Type::image;
};

class ShoeBoxExpression final : public Expression {
public:
    static constexpr std::string_view kindTag = "shoebox";

    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "shoebox"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    nlohmann::json toJson() const override;
    bool isEqual(const Expression& other) const override;
    std::string toString() const override { return "shoebox()"; }
    std::uint64_t toHash() const override;
};

class EventExpression final : public Expression {
public:
    static constexpr std::string_view kindTag = "event";

    EventExpression() = default;
    explicit EventExpression(Node<EventNodeData> event) : event(event) {}

    // The file's owner is the event; a null event matches no file.
    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "event"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    nlohmann::json toJson() const override;
    bool isEqual(const Expression& other) const override;
    std::string toString() const override;
    std::uint64_t toHash() const override;

    Node<EventNodeData> event;
};

class CollectionExpression final : public Expression {
public:
    static constexpr std::string_view kindTag = "collection";

    CollectionExpression() = default;
    explicit CollectionExpression(AnyCollection collection) : collection(collection) {}
    explicit CollectionExpression(Node<CollectionNodeData> node) : collection(node) {}
    explicit CollectionExpression(Node<TaxonomyCollectionNodeData> node) : collection(node) {}
    explicit CollectionExpression(Node<ExportCollectionNodeData> node) : collection(node) {}

    // Membership among the collection's own items, unless negated.
    bool match(const Item& item, const ContextBase* context) const override;
    // "collection", "taxonomyCollection" or "exportCollection".
    std::string getCategoryID() const override;
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    nlohmann::json toJson() const override;
    bool isEqual(const Expression& other) const override;
    std::string toString() const override;
    std::uint64_t toHash() const override;

    AnyCollection collection;
    bool negated = false;
};

class KeywordExpression final : public Expression {
public:
    static constexpr std::string_view kindTag = "keyword";

    KeywordExpression() = default;
    explicit KeywordExpression(Node<KeywordNodeData> keyword) : keyword(keyword) {}

    // With a keyword: the file is among its own items (inverted by invert).
    // Without: the file is among the items of no top-level keyword.
    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "keyword"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    // The JSON form leaves invert out.
    nlohmann::json toJson() const override;
    bool isEqual(const Expression& other) const override;
    std::string toString() const override;
    std::uint64_t toHash() const override;

    Node<KeywordNodeData> keyword;
    bool invert = false;
};

// The three status tests share their shape: a test of the file, negated.
class MissingExpression final : public Expression {
public:
    static constexpr std::string_view kindTag = "missing";

    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "status"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    nlohmann::json toJson() const override;
    bool isEqual(const Expression& other) const override;
    std::string toString() const override { return negated ? "not missing" : "missing"; }
    std::uint64_t toHash() const override;

    bool negated = false;
};

class HiddenExpression final : public Expression {
public:
    static constexpr std::string_view kindTag = "hidden";

    // Membership in the root's hidden-items collection, unless negated.
    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "status"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    nlohmann::json toJson() const override;
    bool isEqual(const Expression& other) const override;
    std::string toString() const override { return negated ? "!hidden" : "hidden"; }
    std::uint64_t toHash() const override;

    bool negated = false;
};

class AnyCollectionExpression final : public Expression {
public:
    static constexpr std::string_view kindTag = "anycollection";

    // Some collection of the group items holds the file, unless negated.
    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "status"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    nlohmann::json toJson() const override;
    bool isEqual(const Expression& other) const override;
    std::string toString() const override { return negated ? "!any_collection" : "any_collection"; }
    std::uint64_t toHash() const override;

    bool negated = false;
};

} // namespace quillo
