#pragma once
// Leaf expressions that test a file by its node and its place in the
// library: file type, shoe box, event, collection, keyword, missing,
// hidden and membership of any collection. None needs a prepared context.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "librarybase/search/ExpressionFields.h"
#include "librarybase/rules/NodeQueries.h"

namespace quillo {

class TypeExpression final : public DescribedExpression<TypeExpression> {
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
    std::string toString() const override;

    Type type = Type::image;

    // Refuses a number that names no type.
    void checkRead(const ExpressionJsonReader& reader) const;

    BOOST_DESCRIBE_CLASS(TypeExpression, (), (type), (), ())
};

class ShoeBoxExpression final : public DescribedExpression<ShoeBoxExpression> {
public:
    static constexpr std::string_view kindTag = "shoebox";

    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "shoebox"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    std::string toString() const override { return "shoebox()"; }

    BOOST_DESCRIBE_CLASS(ShoeBoxExpression, (), (), (), ())
};

class EventExpression final : public DescribedExpression<EventExpression> {
public:
    static constexpr std::string_view kindTag = "event";

    EventExpression() = default;
    explicit EventExpression(Node<EventNodeData> event) : event(event) {}

    // The file's owner is the event; a null event matches no file.
    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "event"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    std::string toString() const override;

    Node<EventNodeData> event;

    BOOST_DESCRIBE_CLASS(EventExpression, (), (event), (), ())
};

class CollectionExpression final : public DescribedExpression<CollectionExpression> {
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
    std::string toString() const override;

    AnyCollection collection;
    bool negated = false;

    BOOST_DESCRIBE_CLASS(CollectionExpression, (), (collection, negated), (), ())
};

class KeywordExpression final : public DescribedExpression<KeywordExpression> {
public:
    static constexpr std::string_view kindTag = "keyword";

    KeywordExpression() = default;
    explicit KeywordExpression(Node<KeywordNodeData> keyword) : keyword(keyword) {}

    // With a keyword: the file is among its own items (inverted by invert).
    // Without: the file is among the items of no top-level keyword.
    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "keyword"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    std::string toString() const override;

    Node<KeywordNodeData> keyword;
    bool invert = false;

    // The JSON form leaves invert out.
    static constexpr std::array<std::string_view, 1> jsonLeavesOut = {"invert"};
    BOOST_DESCRIBE_CLASS(KeywordExpression, (), (keyword, invert), (), ())
};

// The three status tests share their shape: a test of the file, negated.
class MissingExpression final : public DescribedExpression<MissingExpression> {
public:
    static constexpr std::string_view kindTag = "missing";

    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "status"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    std::string toString() const override { return negated ? "not missing" : "missing"; }

    bool negated = false;

    BOOST_DESCRIBE_CLASS(MissingExpression, (), (negated), (), ())
};

class HiddenExpression final : public DescribedExpression<HiddenExpression> {
public:
    static constexpr std::string_view kindTag = "hidden";

    // Membership in the root's hidden-items collection, unless negated.
    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "status"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    std::string toString() const override { return negated ? "!hidden" : "hidden"; }

    bool negated = false;

    BOOST_DESCRIBE_CLASS(HiddenExpression, (), (negated), (), ())
};

class AnyCollectionExpression final : public DescribedExpression<AnyCollectionExpression> {
public:
    static constexpr std::string_view kindTag = "anycollection";

    // Some collection of the group items holds the file, unless negated.
    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "status"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    std::string toString() const override { return negated ? "!any_collection" : "any_collection"; }

    bool negated = false;

    BOOST_DESCRIBE_CLASS(AnyCollectionExpression, (), (negated), (), ())
};

} // namespace quillo
