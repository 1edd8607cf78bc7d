#pragma once
// Every search expression class.
#include <boost/mp11/list.hpp>

#include "librarybase/search/Expression.h"
#include "librarybase/search/LogicalExpressions.h"
#include "librarybase/search/MetadataValueExpressions.h"
#include "librarybase/search/NodeExpressions.h"
#include "librarybase/search/PatternExpressions.h"
#include "librarybase/search/RangeExpressions.h"
#include "librarybase/search/TextExpression.h"

namespace quillo {

// The classes that Expression::fromJson reads, by their kind tags.
using ExpressionClasses =
    boost::mp11::mp_list<AndExpression, OrExpression, TextExpression, TypeExpression, ShoeBoxExpression, EventExpression,
                         CollectionExpression, FilenameExpression, CameraExpression, LensExpression, KeywordExpression,
                         ApertureExpression, FocalLengthExpression, ISOExpression, TimeExpression, YearExpression,
                         MissingExpression, HiddenExpression, AnyCollectionExpression, CustomFieldExpression,
                         RatingExpression, LabelExpression>;

} // namespace quillo
