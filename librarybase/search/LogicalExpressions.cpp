#include "librarybase/search/LogicalExpressions.h"

#include <fmt/format.h>

namespace quillo {

namespace {

// "a" for one term, "(a) <joiner> (b) ..." for several, `none` for none.
template <class Terms>
std::string joinTerms(const Terms& terms, std::string_view none, std::string_view joiner)
{
    if (terms.empty())
        return std::string(none);
    if (terms.size() == 1)
        return terms.front()->toString();
    std::string text;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i > 0)
            text += joiner;
        text += fmt::format("({})", terms[i]->toString());
    }
    return text;
}

template <class Terms>
bool equalTerms(const Terms& a, const Terms& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!a[i]->isEqual(*b[i]))
            return false;
    return true;
}

template <class Terms>
nlohmann::json termsJson(std::string_view kind, const Terms& terms)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& term : terms)
        list.push_back(term->toJson());
    return {{"kind", kind}, {"terms", std::move(list)}};
}

template <class Terms>
std::uint64_t termsHash(std::string_view kind, const Terms& terms)
{
    ExpressionHash hash(kind);
    hash.add(std::uint64_t{terms.size()});
    for (const auto& term : terms)
        hash.add(term->toHash());
    return hash.value();
}

} // namespace

// ---- AndExpression ------------------------------------------------------------

std::unique_ptr<AndExpression::Context> AndExpression::prepareTerms(Library& library) const
{
    auto context = std::make_unique<Context>();
    context->contexts.reserve(terms.size());
    for (const ExpressionRef& term : terms)
        context->contexts.push_back(term->prepare(library));
    return context;
}

bool AndExpression::matchTerms(const Item& item, const Context& context) const
{
    for (std::size_t i = 0; i < terms.size(); ++i)
        if (!terms[i]->match(item, context.contexts[i].get()))
            return false;
    return true;
}

std::string AndExpression::getCaptionString(const CaptionInfixes*, const SearchContext&) const
{
    return translateSearchText<"… AND …">();
}

nlohmann::json AndExpression::toJson() const { return termsJson(kindTag, terms); }

bool AndExpression::isEqual(const Expression& other) const
{
    const auto* conjunction = dynamic_cast<const AndExpression*>(&other);
    return conjunction && equalTerms(terms, conjunction->terms);
}

std::string AndExpression::toString() const { return joinTerms(terms, "any", " and "); }

std::uint64_t AndExpression::toHash() const { return termsHash(kindTag, terms); }

// ---- OrExpression ---------------------------------------------------------------

Expression::ContextPtr OrExpression::prepare(Library& library) const
{
    auto context = std::make_unique<Context>();
    context->contexts.reserve(terms.size());
    for (const CountedRef<AndExpression>& term : terms)
        context->contexts.push_back(term->prepareTerms(library));
    return context;
}

bool OrExpression::match(const Item& item, const ContextBase* context) const
{
    const auto& contexts = static_cast<const Context&>(*context).contexts;
    for (std::size_t i = 0; i < terms.size(); ++i)
        if (terms[i]->matchTerms(item, *contexts[i]))
            return true;
    return false;
}

std::string OrExpression::getCaptionString(const CaptionInfixes*, const SearchContext&) const
{
    return translateSearchText<"… OR …">();
}

nlohmann::json OrExpression::toJson() const { return termsJson(kindTag, terms); }

bool OrExpression::isEqual(const Expression& other) const
{
    const auto* disjunction = dynamic_cast<const OrExpression*>(&other);
    return disjunction && equalTerms(terms, disjunction->terms);
}

std::string OrExpression::toString() const { return joinTerms(terms, "none", " or "); }

std::uint64_t OrExpression::toHash() const { return termsHash(kindTag, terms); }

} // namespace quillo
