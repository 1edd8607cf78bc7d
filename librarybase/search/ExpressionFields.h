#pragma once
// Equality, hash and both JSON directions of the search expressions, made
// from one description of each class's fields (BOOST_DESCRIBE_CLASS). A
// class derives from DescribedExpression and describes its public fields;
// its JSON form is {"kind": kindTag, <field name>: <field value>, ...}.
//
// Hooks of a class, used when present:
//   static constexpr std::array<std::string_view, N> jsonLeavesOut: fields
//       that take part in equality and hash but not in the JSON form;
//   void checkRead(const ExpressionJsonReader&) const: refuses a read
//       expression whose fields hold values the class does not accept.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>

#include "librarybase/search/Bound.h"
#include "librarybase/search/Expression.h"

namespace quillo {

// The JSON object of one expression (or of one of its bounds) being read,
// with the library that resolves node references. Every failure throws
// std::runtime_error: "Invalid "<kind>" search expression: <message>".
class ExpressionJsonReader {
public:
    ExpressionJsonReader(const nlohmann::json& json, std::string_view kind, Library& library, int depth)
        : m_json(json), m_kind(kind), m_library(library), m_depth(depth)
    {
    }

    [[noreturn]] void fail(std::string_view message) const;

    const nlohmann::json& member(const char* key) const;
    bool boolean(const char* key) const;
    std::string string(const char* key) const;
    std::int32_t integer(const nlohmann::json& value, std::string_view what) const;
    float floating(const nlohmann::json& value, std::string_view what) const;
    // The member as an object, read by a reader of the same expression.
    ExpressionJsonReader object(const char* key) const;
    // The node of the NodeID text; the empty NodeID gives the null node.
    RuntimeNodeID nodeID(const char* key) const;
    // A nested expression, one level deeper.
    ExpressionRef expression(const nlohmann::json& json) const;

    template <class T>
    Node<T> node(const char* key) const
    {
        const RuntimeNodeID found = nodeID(key);
        if (found && !isType<T>(found))
            fail(fmt::format("\"{}\" must name a {} node.", key, NodeTypeTraits<T>::kind));
        return Node<T>(found);
    }

private:
    const nlohmann::json& m_json;
    std::string_view m_kind;
    Library& m_library;
    int m_depth;
};

// How a field of type V is written, read, compared and hashed.
template <class V>
struct ExpressionField;

namespace detail {
// The default comparison and hash of a field value.
template <class V>
struct PlainExpressionField {
    static bool equal(const V& a, const V& b) { return a == b; }
    static void hash(ExpressionHash& h, const V& v) { h.add(v); }
};
} // namespace detail

template <>
struct ExpressionField<bool> : detail::PlainExpressionField<bool> {
    static nlohmann::json json(bool v) { return v; }
    static bool read(const ExpressionJsonReader& r, const char* key) { return r.boolean(key); }
};

template <>
struct ExpressionField<std::int32_t> : detail::PlainExpressionField<std::int32_t> {
    static nlohmann::json json(std::int32_t v) { return v; }
    static std::int32_t read(const ExpressionJsonReader& r, const char* key) { return r.integer(r.member(key), key); }
};

// Enumerations as their 32-bit number.
template <class V>
    requires std::is_enum_v<V>
struct ExpressionField<V> {
    static nlohmann::json json(V v) { return static_cast<std::int32_t>(v); }
    static V read(const ExpressionJsonReader& r, const char* key) { return static_cast<V>(r.integer(r.member(key), key)); }
    static bool equal(V a, V b) { return a == b; }
    static void hash(ExpressionHash& h, V v) { h.add(static_cast<std::int32_t>(v)); }
};

template <>
struct ExpressionField<std::string> : detail::PlainExpressionField<std::string> {
    static nlohmann::json json(const std::string& v) { return v; }
    static std::string read(const ExpressionJsonReader& r, const char* key) { return r.string(key); }
};

template <>
struct ExpressionField<std::vector<std::string>> {
    static nlohmann::json json(const std::vector<std::string>& v) { return v; }
    static std::vector<std::string> read(const ExpressionJsonReader& r, const char* key)
    {
        const nlohmann::json& list = r.member(key);
        if (!list.is_array())
            r.fail(fmt::format("\"{}\" must be an array.", key));
        std::vector<std::string> result;
        for (const nlohmann::json& text : list) {
            if (!text.is_string())
                r.fail(fmt::format("\"{}\" must hold strings.", key));
            result.push_back(text.get<std::string>());
        }
        return result;
    }
    static bool equal(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }
    static void hash(ExpressionHash& h, const std::vector<std::string>& v)
    {
        h.add(std::uint64_t{v.size()});
        for (const std::string& text : v)
            h.add(text);
    }
};

// Node references: the NodeID text, the empty NodeID's for null.
template <class T>
struct ExpressionField<Node<T>> {
    static nlohmann::json json(Node<T> v) { return nodeReferenceJson(v); }
    static Node<T> read(const ExpressionJsonReader& r, const char* key) { return r.node<T>(key); }
    static bool equal(Node<T> a, Node<T> b) { return a == b; }
    static void hash(ExpressionHash& h, Node<T> v) { h.add(v.toHash()); }
};

template <class... T>
struct ExpressionField<MultiTypes<T...>> {
    using V = MultiTypes<T...>;
    static nlohmann::json json(const V& v) { return nodeReferenceJson(v); }
    static V read(const ExpressionJsonReader& r, const char* key)
    {
        const RuntimeNodeID id = r.nodeID(key);
        if (!id)
            return V();
        const auto node = tryConcreteType<T...>(id);
        if (!node)
            r.fail(fmt::format("\"{}\" must name a {}.", key, key));
        return *node;
    }
    static bool equal(const V& a, const V& b) { return a == b; }
    static void hash(ExpressionHash& h, const V& v) { h.add(v.toHash()); }
};

// {"value": v, "inclusive": b}
template <class T>
struct ExpressionField<Bound<T>> {
    static nlohmann::json json(const Bound<T>& v) { return v.toJson(); }
    static Bound<T> read(const ExpressionJsonReader& r, const char* key)
    {
        const ExpressionJsonReader bound = r.object(key);
        Bound<T> result;
        result.inclusive = bound.boolean("inclusive");
        const nlohmann::json& value = bound.member("value");
        if constexpr (std::is_same_v<T, float>) {
            result.value = r.floating(value, key);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
            result.value = r.integer(value, key);
        } else {
            if (!value.is_string())
                r.fail(fmt::format("\"{}\" must hold a time of day.", key));
            result.value = TimeOfDay::fromString(value.get_ref<const std::string&>());
        }
        return result;
    }
    static bool equal(const Bound<T>& a, const Bound<T>& b) { return a == b; }
    static void hash(ExpressionHash& h, const Bound<T>& v)
    {
        if constexpr (std::is_same_v<T, TimeOfDay>)
            h.add(std::uint64_t{v.value.hour} << 16 | std::uint64_t{v.value.minute} << 8 | v.value.second);
        else
            h.add(v.value);
        h.add(v.inclusive);
    }
};

// Sub-expressions, compared and hashed structurally. Terms of a class E
// other than Expression must be of that class.
template <class E>
struct ExpressionField<std::vector<CountedRef<E>>> {
    using V = std::vector<CountedRef<E>>;
    static nlohmann::json json(const V& v)
    {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& term : v)
            list.push_back(term->toJson());
        return list;
    }
    static V read(const ExpressionJsonReader& r, const char* key)
    {
        const nlohmann::json& list = r.member(key);
        if (!list.is_array())
            r.fail(fmt::format("\"{}\" must be an array.", key));
        V result;
        for (const nlohmann::json& json : list) {
            auto term = dynamicCast<E>(r.expression(json));
            if constexpr (!std::is_same_v<E, Expression>) {
                if (!term)
                    r.fail(fmt::format("its {} must be \"{}\" expressions.", key, E::kindTag));
            }
            result.push_back(std::move(term));
        }
        return result;
    }
    static bool equal(const V& a, const V& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const auto& x, const auto& y) { return x->isEqual(*y); });
    }
    static void hash(ExpressionHash& h, const V& v)
    {
        h.add(std::uint64_t{v.size()});
        for (const auto& term : v)
            h.add(term->toHash());
    }
};

namespace detail {
template <class Described, class F>
void forEachExpressionField(F&& f)
{
    boost::mp11::mp_for_each<boost::describe::describe_members<Described, boost::describe::mod_public>>(f);
}

template <class Concrete>
bool inJsonForm(std::string_view name)
{
    if constexpr (requires { Concrete::jsonLeavesOut; })
        return std::find(Concrete::jsonLeavesOut.begin(), Concrete::jsonLeavesOut.end(), name)
               == Concrete::jsonLeavesOut.end();
    else
        return true;
}

template <class M>
struct MemberValue;
template <class C, class V>
struct MemberValue<V C::*> {
    using type = V;
};
template <class D>
using FieldCodec = ExpressionField<typename MemberValue<std::remove_cv_t<decltype(D::pointer)>>::type>;
} // namespace detail

// Implements toJson, isEqual and toHash of Concrete, and reads it from
// JSON, from the described public fields of Described (Concrete or the
// base of Concrete that holds the fields). Base is the class's base.
template <class Concrete, class Described = Concrete, class Base = Expression>
class DescribedExpression : public Base {
public:
    using Base::Base;

    nlohmann::json toJson() const override
    {
        nlohmann::json json = {{"kind", Concrete::kindTag}};
        detail::forEachExpressionField<Described>([&](auto D) {
            if (detail::inJsonForm<Concrete>(D.name))
                json[D.name] = detail::FieldCodec<decltype(D)>::json(described().*D.pointer);
        });
        return json;
    }

    // Same class and equal fields.
    bool isEqual(const Expression& other) const override
    {
        const auto* o = dynamic_cast<const Concrete*>(&other);
        if (!o)
            return false;
        bool equal = true;
        detail::forEachExpressionField<Described>([&](auto D) {
            equal = equal
                    && detail::FieldCodec<decltype(D)>::equal(described().*D.pointer,
                                                              static_cast<const Described&>(*o).*D.pointer);
        });
        return equal;
    }

    std::uint64_t toHash() const override
    {
        ExpressionHash hash(Concrete::kindTag);
        detail::forEachExpressionField<Described>(
            [&](auto D) { detail::FieldCodec<decltype(D)>::hash(hash, described().*D.pointer); });
        return hash.value();
    }

    // A default expression with the fields of the JSON form read.
    static ExpressionRef readJson(const ExpressionJsonReader& reader)
    {
        auto expression = CountedRef<Concrete>::create();
        Described& fields = *expression;
        detail::forEachExpressionField<Described>([&](auto D) {
            if (detail::inJsonForm<Concrete>(D.name))
                fields.*D.pointer = detail::FieldCodec<decltype(D)>::read(reader, D.name);
        });
        if constexpr (requires { expression->checkRead(reader); })
            expression->checkRead(reader);
        return expression;
    }

private:
    const Described& described() const { return static_cast<const Described&>(static_cast<const Concrete&>(*this)); }
};

} // namespace quillo
