#pragma once
// The body of a POST request as one JSON object. Brings in nlohmann-json:
// include it in .cpp files only.
#include <nlohmann/json.hpp>

#include "base/net/Http.h"

namespace quillo {

// Throws HttpStatusError 400 "The request body does not contain a valid JSON
// value.", "The request body must contain a JSON object." or, for arrays and
// objects nested more than maxJsonNesting levels, "The request body is
// refused: ..." before anything is parsed.
nlohmann::json parseJsonObjectBody(const HttpRequest& request);

// A 200 response carrying the JSON value.
HttpResponse jsonResponse(const nlohmann::json& value, int status = 200);

} // namespace quillo
