// Reading an expression tree back from its JSON form.
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "librarybase/search/Expressions.h"

namespace quillo {

namespace {

// Deeper trees are refused; a saved search is an "or" of "and"s of leaves.
constexpr int maxDepth = 32;

using Json = nlohmann::json;

[[noreturn]] void fail(std::string_view kind, std::string_view message)
{
    throw std::runtime_error(fmt::format("Invalid \"{}\" search expression: {}", kind, message));
}

class Reader {
public:
    Reader(const Json& json, std::string_view kind, Library& library) : m_json(json), m_kind(kind), m_library(library)
    {
    }

    const Json& member(const char* key) const
    {
        const auto found = m_json.find(key);
        if (found == m_json.end())
            fail(m_kind, fmt::format("the key \"{}\" is missing.", key));
        return *found;
    }

    bool boolean(const char* key) const
    {
        const Json& value = member(key);
        if (!value.is_boolean())
            fail(m_kind, fmt::format("\"{}\" must be a boolean.", key));
        return value.get<bool>();
    }

    std::string string(const char* key) const
    {
        const Json& value = member(key);
        if (!value.is_string())
            fail(m_kind, fmt::format("\"{}\" must be a string.", key));
        return value.get<std::string>();
    }

    std::int32_t integer(const Json& value, std::string_view what) const
    {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                return static_cast<std::int32_t>(number);
            fail(m_kind, fmt::format("\"{}\" is out of range.", what));
        }
        if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max())
                return static_cast<std::int32_t>(number);
            fail(m_kind, fmt::format("\"{}\" is out of range.", what));
        }
        fail(m_kind, fmt::format("\"{}\" must be an integer.", what));
    }

    float floating(const Json& value, std::string_view what) const
    {
        if (value.is_number())
            return value.get<float>();
        if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            if (text == "inf")
                return std::numeric_limits<float>::infinity();
            if (text == "-inf")
                return -std::numeric_limits<float>::infinity();
            if (text == "nan")
                return std::numeric_limits<float>::quiet_NaN();
        }
        fail(m_kind, fmt::format("\"{}\" must be a number.", what));
    }

    template <class T>
    Bound<T> bound(const char* key) const
    {
        const Json& value = member(key);
        if (!value.is_object())
            fail(m_kind, fmt::format("\"{}\" must be an object.", key));
        const Reader inner(value, m_kind, m_library);
        Bound<T> result;
        result.inclusive = inner.boolean("inclusive");
        const Json& boundValue = inner.member("value");
        if constexpr (std::is_same_v<T, float>) {
            result.value = floating(boundValue, key);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
            result.value = integer(boundValue, key);
        } else {
            if (!boundValue.is_string())
                fail(m_kind, fmt::format("\"{}\" must hold a time of day.", key));
            result.value = TimeOfDay::fromString(boundValue.get_ref<const std::string&>());
        }
        return result;
    }

    // The node of the NodeID text; the empty NodeID gives the null node.
    RuntimeNodeID nodeID(const char* key) const
    {
        const NodeID id = NodeID::fromString(string(key));
        if (id.empty())
            return RuntimeNodeID();
        const RuntimeNodeID node = m_library.getRuntimeNodeID(id);
        if (!node)
            fail(m_kind, fmt::format("it refers to the node {}, which the library does not hold.", id));
        return node;
    }

    template <class T>
    Node<T> node(const char* key) const
    {
        const RuntimeNodeID found = nodeID(key);
        if (found && !isType<T>(found))
            fail(m_kind, fmt::format("\"{}\" must name a {} node.", key, NodeTypeTraits<T>::kind));
        return Node<T>(found);
    }

    const Json& json() const { return m_json; }
    std::string_view kind() const { return m_kind; }
    Library& library() const { return m_library; }

private:
    const Json& m_json;
    std::string_view m_kind;
    Library& m_library;
};

ExpressionRef readExpression(const Json& json, Library& library, int depth);

CountedRef<AndExpression> readConjunction(const Reader& reader, int depth)
{
    const Json& terms = reader.member("terms");
    if (!terms.is_array())
        fail(reader.kind(), "\"terms\" must be an array.");
    auto conjunction = CountedRef<AndExpression>::create();
    for (const Json& term : terms)
        conjunction->terms.push_back(readExpression(term, reader.library(), depth + 1));
    return conjunction;
}

ExpressionRef readDisjunction(const Reader& reader, int depth)
{
    const Json& terms = reader.member("terms");
    if (!terms.is_array())
        fail(reader.kind(), "\"terms\" must be an array.");
    auto disjunction = CountedRef<OrExpression>::create();
    for (const Json& term : terms) {
        auto conjunction = dynamicCast<AndExpression>(readExpression(term, reader.library(), depth + 1));
        if (!conjunction)
            fail(reader.kind(), "its terms must be \"and\" expressions.");
        disjunction->terms.push_back(std::move(conjunction));
    }
    return disjunction;
}

template <class E>
ExpressionRef readNegated(const Reader& reader)
{
    auto expression = CountedRef<E>::create();
    expression->negated = reader.boolean("negated");
    return expression;
}

template <class E>
ExpressionRef readPattern(const Reader& reader)
{
    return CountedRef<E>::create(reader.string("pattern"));
}

template <class E>
ExpressionRef readRange(const Reader& reader)
{
    auto expression = CountedRef<E>::create();
    expression->min = reader.bound<typename E::Value>("min");
    expression->max = reader.bound<typename E::Value>("max");
    return expression;
}

using KindReader = std::function<ExpressionRef(const Reader&, int depth)>;

const std::unordered_map<std::string_view, KindReader>& kindReaders()
{
    static const std::unordered_map<std::string_view, KindReader> readers = {
        {AndExpression::kindTag, [](const Reader& r, int depth) -> ExpressionRef { return readConjunction(r, depth); }},
        {OrExpression::kindTag, readDisjunction},
        {TextExpression::kindTag,
         [](const Reader& r, int) -> ExpressionRef {
             const Json& words = r.member("words");
             if (!words.is_array())
                 fail(r.kind(), "\"words\" must be an array.");
             std::vector<std::string> list;
             for (const Json& word : words) {
                 if (!word.is_string())
                     fail(r.kind(), "\"words\" must hold strings.");
                 list.push_back(word.get<std::string>());
             }
             return CountedRef<TextExpression>::create(std::move(list));
         }},
        {TypeExpression::kindTag,
         [](const Reader& r, int) -> ExpressionRef {
             const std::int32_t type = r.integer(r.member("type"), "type");
             if (type < 0 || type >= static_cast<std::int32_t>(TypeExpression::typeNames.size()))
                 fail(r.kind(), fmt::format("{} is no file type.", type));
             return CountedRef<TypeExpression>::create(static_cast<TypeExpression::Type>(type));
         }},
        {ShoeBoxExpression::kindTag, [](const Reader&, int) -> ExpressionRef { return CountedRef<ShoeBoxExpression>::create(); }},
        {EventExpression::kindTag,
         [](const Reader& r, int) -> ExpressionRef {
             return CountedRef<EventExpression>::create(r.node<EventNodeData>("event"));
         }},
        {CollectionExpression::kindTag,
         [](const Reader& r, int) -> ExpressionRef {
             auto expression = CountedRef<CollectionExpression>::create();
             const RuntimeNodeID id = r.nodeID("collection");
             if (id) {
                 const auto collection =
                     tryConcreteType<CollectionNodeData, TaxonomyCollectionNodeData, ExportCollectionNodeData>(id);
                 if (!collection)
                     fail(r.kind(), "\"collection\" must name a collection.");
                 expression->collection = *collection;
             }
             expression->negated = r.boolean("negated");
             return expression;
         }},
        {FilenameExpression::kindTag, [](const Reader& r, int) { return readPattern<FilenameExpression>(r); }},
        {CameraExpression::kindTag, [](const Reader& r, int) { return readPattern<CameraExpression>(r); }},
        {LensExpression::kindTag, [](const Reader& r, int) { return readPattern<LensExpression>(r); }},
        {KeywordExpression::kindTag,
         [](const Reader& r, int) -> ExpressionRef {
             return CountedRef<KeywordExpression>::create(r.node<KeywordNodeData>("keyword"));
         }},
        {ApertureExpression::kindTag, [](const Reader& r, int) { return readRange<ApertureExpression>(r); }},
        {FocalLengthExpression::kindTag, [](const Reader& r, int) { return readRange<FocalLengthExpression>(r); }},
        {ISOExpression::kindTag, [](const Reader& r, int) { return readRange<ISOExpression>(r); }},
        {TimeExpression::kindTag,
         [](const Reader& r, int) -> ExpressionRef {
             auto expression = CountedRef<TimeExpression>::create();
             expression->timeMin = r.bound<TimeOfDay>("timeMin");
             return expression;
         }},
        {YearExpression::kindTag,
         [](const Reader& r, int) -> ExpressionRef {
             auto expression = CountedRef<YearExpression>::create();
             expression->year = r.integer(r.member("year"), "year");
             return expression;
         }},
        {MissingExpression::kindTag, [](const Reader& r, int) { return readNegated<MissingExpression>(r); }},
        {HiddenExpression::kindTag, [](const Reader& r, int) { return readNegated<HiddenExpression>(r); }},
        {AnyCollectionExpression::kindTag, [](const Reader& r, int) { return readNegated<AnyCollectionExpression>(r); }},
        {CustomFieldExpression::kindTag,
         [](const Reader& r, int) -> ExpressionRef {
             auto expression = CountedRef<CustomFieldExpression>::create();
             expression->value = r.string("value");
             return expression;
         }},
        {RatingExpression::kindTag, [](const Reader& r, int) { return readRange<RatingExpression>(r); }},
        {LabelExpression::kindTag,
         [](const Reader& r, int) -> ExpressionRef {
             auto expression = CountedRef<LabelExpression>::create();
             expression->value = r.string("value");
             return expression;
         }},
    };
    return readers;
}

ExpressionRef readExpression(const Json& json, Library& library, int depth)
{
    if (depth > maxDepth)
        throw std::runtime_error("Search expression is nested too deeply.");
    if (!json.is_object())
        throw std::runtime_error("A search expression must be a JSON object.");
    const auto kind = json.find("kind");
    if (kind == json.end() || !kind->is_string())
        throw std::runtime_error("A search expression must have a \"kind\" string.");
    const std::string& name = kind->get_ref<const std::string&>();
    const auto reader = kindReaders().find(name);
    if (reader == kindReaders().end())
        throw std::runtime_error(fmt::format("Unknown search expression kind \"{}\".", name));
    return reader->second(Reader(json, reader->first, library), depth);
}

} // namespace

ExpressionRef Expression::fromJson(const nlohmann::json& json, Library& library)
{
    return readExpression(json, library, 0);
}

} // namespace quillo
