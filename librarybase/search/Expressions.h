#pragma once
// Every search expression class.
#include "librarybase/search/Expression.h"
#include "librarybase/search/LogicalExpressions.h"
#include "librarybase/search/MetadataValueExpressions.h"
#include "librarybase/search/NodeExpressions.h"
#include "librarybase/search/PatternExpressions.h"
#include "librarybase/search/RangeExpressions.h"
#include "librarybase/search/TextExpression.h"
