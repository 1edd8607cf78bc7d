#pragma once
// The logical expressions: a conjunction of any expressions, and a
// disjunction of conjunctions (the top of a saved search's query).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "librarybase/search/ExpressionFields.h"

namespace quillo {

class AndExpression final : public DescribedExpression<AndExpression> {
public:
    static constexpr std::string_view kindTag = "and";

    // One context per term, in term order (null entries included).
    class Context : public ContextBase {
    public:
        std::vector<ContextPtr> contexts;
    };

    AndExpression() = default;
    explicit AndExpression(std::vector<ExpressionRef> terms) : terms(std::move(terms)) {}

    // The same as prepare, typed.
    std::unique_ptr<Context> prepareTerms(Library& library) const;
    // True without terms; stops at the first term that fails.
    bool matchTerms(const Item& item, const Context& context) const;

    ContextPtr prepare(Library& library) const override { return prepareTerms(library); }
    bool match(const Item& item, const ContextBase* context) const override
    {
        return matchTerms(item, static_cast<const Context&>(*context));
    }
    std::string getCategoryID() const override { return "logic"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    std::string toString() const override;

    std::vector<ExpressionRef> terms;

    BOOST_DESCRIBE_CLASS(AndExpression, (), (terms), (), ())
};

class OrExpression final : public DescribedExpression<OrExpression> {
public:
    static constexpr std::string_view kindTag = "or";

    // One conjunction context per term, in term order.
    class Context : public ContextBase {
    public:
        std::vector<std::unique_ptr<AndExpression::Context>> contexts;
    };

    OrExpression() = default;
    explicit OrExpression(std::vector<CountedRef<AndExpression>> terms) : terms(std::move(terms)) {}

    ContextPtr prepare(Library& library) const override;
    // False without terms; stops at the first conjunction that holds.
    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "logic"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    std::string toString() const override;

    // Read back, every term must be an "and".
    std::vector<CountedRef<AndExpression>> terms;

    BOOST_DESCRIBE_CLASS(OrExpression, (), (terms), (), ())
};

} // namespace quillo
