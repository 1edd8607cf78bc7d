/*
 * Evaluates "and" and "or" over their terms in two steps: preparing builds a context holding one
 * entry per term, and matching walks terms and contexts side by side by index. OrExpression calls
 * the typed prepareTerms and matchTerms of its conjunctions directly. A context therefore fits
 * only the expression that prepared it, and terms must not change between the two steps.
 */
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
    // A single term gets no brackets: one term gives "year(2019)", two give "(year(2019)) and
    // (missing)".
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
    // The first failing term ends the loop, so terms placed early spare the later ones their work.
    // An entry may be null and is passed on as it is.
    for (std::size_t i = 0; i < terms.size(); ++i)
        if (!terms[i]->match(item, context.contexts[i].get()))
            return false;
    return true;
}

std::string AndExpression::getCaptionString(const CaptionInfixes*, const SearchContext&) const
{
    return translateSearchText<"… AND …">();
}

std::string AndExpression::toString() const { return joinTerms(terms, "any", " and "); }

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
    // The cast is unchecked: context must be the one that this expression's prepare returned,
    // never null.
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

std::string OrExpression::toString() const { return joinTerms(terms, "none", " or "); }

} // namespace quillo
