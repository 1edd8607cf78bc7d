#pragma once
// The catalog text writer: node records and the summary line as SDLang tags.
#include <string_view>

#include "core/runtime/AutoYielder.h"
#include "librarybase/serialize/SerializedNode.h"
#include "librarybase/serialize/sdlang/CatalogSummary.h"
#include "librarybase/serialize/sdlang/OutputSink.h"

namespace quillo {

// The summary line "meta:summary type=... id=... ..." and the empty line after it.
void serializeSummaryToSDLang(OutputSink& output, const CatalogSummary& summary);

// One node tag and the empty line after it. A floating value that is NaN or
// infinite is written as 0.0 with a warning naming node and field. Throws,
// before writing anything, for a time whose UTC offset is not a whole number
// of minutes or not below 24 hours: its text could not give the same value back.
void serializeNodeToSDLang(OutputSink& output, const SerializedNode& record);

// The node sink of one catalog file: writes every record it is given and
// then lets other tasks run when a turn is due.
class NR {
public:
    explicit NR(OutputSink& output, AutoYielder yielder = AutoYielder()) : m_output(output), m_yielder(yielder) {}

    void put(const SerializedNode& record)
    {
        serializeNodeToSDLang(m_output, record);
        m_yielder.checkpoint();
    }

private:
    OutputSink& m_output;
    AutoYielder m_yielder;
};

namespace sdlang {

// Literal forms, exposed for the tests of exact texts.
// A double: "0.0" for zero, NaN and infinities; integral values with one
// decimal; others in the shortest fixed notation that reads back the same.
void writeDouble(OutputSink& output, double value);
// A double-quoted string with tab, line feed, carriage return, double quote
// and backslash escaped.
void writeString(OutputSink& output, std::string_view text);

} // namespace sdlang

} // namespace quillo
