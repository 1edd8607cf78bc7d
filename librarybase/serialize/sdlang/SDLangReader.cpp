/*
 * Turns SDLang text into node records or a catalog summary by acting on the events a parser
 * reports. One parseTopLevelTag call drives a whole tag through a handler, which keeps the current
 * depth and gathers state until the matching endTag. For nodes, ended elements go into the field's
 * lists, ended fields into the node's field vector, and the ended node to the callback, after
 * which the state is reset for the next tag. The handlers rely on a tag's values arriving before
 * its attributes and its attributes before its children. The summary path reads a single tag and
 * checks it afterwards.
 */
#include "librarybase/serialize/sdlang/SDLangReader.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "librarybase/serialize/RegionListAllocator.h"
#include "librarybase/serialize/sdlang/SDLangParser.h"

namespace quillo {

namespace {

using Kind = SDLangValue::Kind;

// Builds one record per top-level tag: depth 0 is the node, depth 1 its
// fields, depth 2 the elements of list fields; deeper tags are ignored.
class NodeTagReader final : public SDLangHandler {
public:
    // Only references are stored, so the parser, callback, yielder and string factory must outlive
    // the reader.
    NodeTagReader(SDLangParser& parser, const SDLangNodeCallback& callback, AutoYielder& yielder,
                  StringFactory& strings)
        : m_parser(parser), m_callback(callback), m_yielder(yielder), m_strings(strings)
    {
    }

    // The depth set here decides where the following value and attribute calls are routed. A
    // namespace other than "meta" is not kept: "a:b" gives a record of type "b".
    void beginTag(std::string_view nameSpace, std::string_view name, std::size_t depth, std::size_t offset) override
    {
        m_depth = depth;
        if (depth == 0) {
            // Decided at depth 0 only and left alone until the next top-level tag, so the children
            // of a meta tag are skipped with it.
            m_skip = nameSpace == "meta";
            if (!m_skip) {
                m_record = SerializedNode{};
                m_record.type = m_strings.intern(name);
                m_fields.clear();
            }
        } else if (!m_skip && depth == 1) {
            beginField(name);
        } else if (!m_skip && depth == 2) {
            m_elementValues = 0;
            m_elementOffset = offset;
            m_pairValid = true;
        }
    }

    // Values standing directly on the node tag, or on tags deeper than 2, are dropped.
    void value(const SDLangValue& value) override
    {
        if (m_skip)
            return;
        if (m_depth == 1)
            fieldValue(value);
        else if (m_depth == 2)
            elementValue(value);
    }

    // Attributes count at depths 0 and 1 only; those on list elements are ignored.
    void attribute(std::string_view, std::string_view name, const SDLangValue& value) override
    {
        if (m_skip)
            return;
        if (m_depth == 0)
            nodeAttribute(name, value);
        else if (m_depth == 1)
            fieldAttribute(name, value);
    }

    void beginChildren() override {}

    // Completes the level that is ending, then steps back to its parent. For a node with one field
    // holding one element, the depth runs 2, 1, 0 over three calls.
    void endTag() override
    {
        if (m_depth == 0) {
            if (!m_skip)
                finishNode();
            return;
        }
        if (!m_skip && m_depth == 1)
            finishField();
        else if (!m_skip && m_depth == 2)
            finishElement();
        // No beginTag announces the return to the parent, so without this step the parent's own
        // endTag would be taken for another child's.
        --m_depth;
    }

private:
    // How finishField builds the field's value. A name ending in "$" overrides it.
    enum class Mode { value, node, nodeList, nodePairList, stringList };

    void nodeAttribute(std::string_view name, const SDLangValue& value)
    {
        if (name == "id") {
            if (value.kind != Kind::string)
                m_parser.fail(value.offset, "The id attribute must be a string");
            m_record.id = NodeID::fromString(value.text);
        } else if (name == "version") {
            // An integer parsed as 64-bit is refused even when it would fit, so the cast below
            // cannot lose bits.
            if (value.kind != Kind::int32)
                m_parser.fail(value.offset, "The version attribute must be a 32-bit integer");
            m_record.version_ = static_cast<std::int32_t>(value.integer);
        }
    }

    void beginField(std::string_view name)
    {
        // A view, not a copy: finishField reads it after the children have been parsed, so the
        // name's characters must stay in place until then.
        m_fieldName = name;
        m_dollar = !name.empty() && name.back() == '$';
        m_mode = Mode::value;
        m_hasValue = false;
        m_unexpected.reset();
        m_nonStringOffset.reset();
        // finishField may have moved these lists out, so they are cleared here to give the new
        // field a known empty start.
        m_texts.clear();
        m_ids.clear();
        m_pairs.clear();
    }

    // Gathers for two outcomes at once: the first value for a plain field, and all strings in case
    // a later type="stringList" claims them.
    void fieldValue(const SDLangValue& value)
    {
        if (m_dollar) {
            if (value.kind != Kind::string)
                m_parser.fail(value.offset, "A string list holds only strings");
            m_texts.push_back(m_strings.intern(value.text));
            return;
        }
        // Values come before attributes, so any of them may yet become a string list.
        if (value.kind == Kind::string)
            m_texts.push_back(m_strings.intern(value.text));
        else if (!m_nonStringOffset)
            m_nonStringOffset = value.offset;
        // A plain field keeps its first value; later ones add to m_texts or m_nonStringOffset but
        // do not change the result.
        if (m_hasValue)
            return;
        m_hasValue = true;
        switch (value.kind) {
        case Kind::null_: m_first = SerializedValue(); break;
        // The string was pushed just above, so back() is this very value, already interned.
        case Kind::string: m_first = SerializedValue(m_texts.back()); break;
        case Kind::bytes: m_first = SerializedValue(SerializedValue::Bytes(value.bytes)); break;
        case Kind::int32:
        // Both integer widths become the same 64-bit kind; the suffix in the text makes no
        // difference to the record.
        case Kind::int64: m_first = SerializedValue(value.integer); break;
        case Kind::float32:
        case Kind::double_: m_first = SerializedValue(value.floating); break;
        case Kind::boolean: m_first = SerializedValue(value.boolean); break;
        case Kind::dateTimeZoned: m_first = SerializedValue(LocalDateTime(value.stdTime, value.utcOffset)); break;
        case Kind::dateTime:
        case Kind::date: m_first = SerializedValue(value.dateTime); break;
        case Kind::decimal:
        // Not an error yet: an id or type attribute may still replace the value. finishField
        // throws only if the field stays a plain value.
        case Kind::duration: m_unexpected = value.kind; break;
        }
    }

    void fieldAttribute(std::string_view name, const SDLangValue& value)
    {
        // A "$" name decides alone; otherwise the first attribute decides.
        if (m_dollar || m_mode != Mode::value)
            return;
        // The reference takes precedence over values already read: x 5 id="..." becomes a node
        // field and the 5 is dropped.
        if (name == "id") {
            if (value.kind != Kind::string)
                m_parser.fail(value.offset, "The id attribute must be a string");
            m_node = NodeID::fromString(value.text);
            m_mode = Mode::node;
        } else if (name == "type") {
            if (value.kind != Kind::string)
                m_parser.fail(value.offset, "The type attribute must be a string");
            if (value.text == "nodeList") {
                m_mode = Mode::nodeList;
            } else if (value.text == "nodePairList") {
                m_mode = Mode::nodePairList;
            } else if (value.text == "stringList") {
                // The error points at the first value that is no string, not at the attribute that
                // made it wrong.
                if (m_nonStringOffset)
                    m_parser.fail(*m_nonStringOffset, "A string list holds only strings");
                m_mode = Mode::stringList;
            } else {
                throw std::runtime_error("Unknown list type: " + std::string(value.text));
            }
        } else {
            throw std::runtime_error("Invalid attribute: " + std::string(name));
        }
    }

    // The mode is settled by now, since the field's attributes precede its children. Elements
    // under a field of another mode are counted but otherwise ignored.
    void elementValue(const SDLangValue& value)
    {
        // Counts beyond what is stored, so that finishElement can tell a pair with three values
        // from a correct one.
        const std::size_t index = m_elementValues++;
        if (m_mode == Mode::nodeList) {
            if (index > 0)
                return;
            if (value.kind != Kind::string)
                m_parser.fail(value.offset, "A node list element must be a string");
            m_ids.push_back(NodeID::fromString(value.text));
        } else if (m_mode == Mode::nodePairList) {
            if (index >= 2)
                return;
            if (value.kind != Kind::string)
                m_pairValid = false;
            else
                m_pairTexts[index].assign(value.text);
        }
    }

    void finishElement()
    {
        // Extra values after the first are tolerated in a node list, but an element without a
        // value has no ID to give.
        if (m_mode == Mode::nodeList && m_elementValues == 0)
            m_parser.fail(m_elementOffset, "A node list element must hold a node ID");
        if (m_mode == Mode::nodePairList) {
            if (m_elementValues != 2 || !m_pairValid)
                throw std::runtime_error("Node ID pair must have exactly two values.");
            m_pairs.emplace_back(NodeID::fromString(m_pairTexts[0]), NodeID::fromString(m_pairTexts[1]));
        }
    }

    // Turns the gathered state into one field. The "$" is dropped from the name, so "tags$" is
    // stored as "tags"; with no values it yields an empty string list.
    void finishField()
    {
        std::string_view name = m_fieldName;
        SerializedValue value;
        if (m_dollar) {
            name.remove_suffix(1);
            value = SerializedValue::StringList(std::move(m_texts));
        } else {
            switch (m_mode) {
            case Mode::node: value = SerializedValue(m_node); break;
            case Mode::nodeList: value = SerializedValue::NodeList(std::move(m_ids)); break;
            case Mode::nodePairList: value = SerializedValue::NodePairList(std::move(m_pairs)); break;
            case Mode::stringList: value = SerializedValue::StringList(std::move(m_texts)); break;
            case Mode::value:
                // Reached when the tag had neither a value nor an attribute. A literal null counts
                // as a value and passes.
                if (!m_hasValue)
                    throw std::runtime_error("Tag is missing attribute or value");
                if (m_unexpected)
                    throw std::runtime_error("Unexpected value of type " + std::string(sdlangKindName(*m_unexpected)));
                value = std::move(m_first);
                break;
            }
        }
        m_fields.push_back(SerializedNodeField{m_strings.intern(name), std::move(value)});
        m_yielder.checkpoint();
    }

    // Moves the fields into one block of exactly the right size, which the record then shares. A
    // node without fields keeps the default empty array.
    void finishNode()
    {
        const std::size_t count = m_fields.size();
        if (count) {
            std::shared_ptr<SerializedNodeField[]> block = m_allocator.makeArray<SerializedNodeField>(count);
            std::move(m_fields.begin(), m_fields.end(), block.get());
            m_record.fields = SharedArray<SerializedNodeField>(std::move(block), count);
        }
        m_fields.clear();
        // The record is lent for the duration of the call; a callback that wants to keep it must
        // copy it.
        m_callback(m_record);
        // Drops the reader's hold on the field block at once instead of keeping it until the next
        // node begins.
        m_record = SerializedNode{};
        m_yielder.checkpoint();
    }

    SDLangParser& m_parser;
    const SDLangNodeCallback& m_callback;
    AutoYielder& m_yielder;
    StringFactory& m_strings;
    RegionListAllocator m_allocator;

    std::size_t m_depth = 0;
    bool m_skip = false;
    SerializedNode m_record;
    std::vector<SerializedNodeField> m_fields;

    std::string_view m_fieldName;
    bool m_dollar = false;
    Mode m_mode = Mode::value;
    bool m_hasValue = false;
    // Meaningful only while m_hasValue is set and m_unexpected is empty.
    SerializedValue m_first;
    std::optional<Kind> m_unexpected;
    std::optional<std::size_t> m_nonStringOffset;
    NodeID m_node;
    std::vector<Text> m_texts;
    std::vector<NodeID> m_ids;
    std::vector<NodeIDPair> m_pairs;

    std::size_t m_elementValues = 0;
    std::size_t m_elementOffset = 0;
    bool m_pairValid = true;
    std::array<std::string, 2> m_pairTexts;
};

// Collects the attributes of a first tag "meta:summary".
class SummaryReader final : public SDLangHandler {
public:
    explicit SummaryReader(SDLangParser& parser) : m_parser(parser) {}

    // The depth is tracked so that attributes of child tags cannot be mistaken for those of the
    // summary.
    void beginTag(std::string_view nameSpace, std::string_view name, std::size_t depth, std::size_t offset) override
    {
        if (depth == 0) {
            m_isSummary = nameSpace == "meta" && name == "summary";
            m_offset = offset;
        }
        m_depth = depth;
    }
    void value(const SDLangValue&) override {}
    void attribute(std::string_view, std::string_view name, const SDLangValue& value) override
    {
        if (!m_isSummary || m_depth != 0)
            return;
        // One of the two targets is chosen by name, so the type check and the conversion are
        // written once. Unknown attributes return before the check and may have any kind.
        std::string* text = nullptr;
        NodeID* id = nullptr;
        if (name == "type")
            text = &m_summary.type;
        else if (name == "id")
            id = &m_summary.id;
        else if (name == "library")
            id = &m_summary.library;
        else if (name == "libraryCaption")
            text = &m_summary.libraryCaption;
        else if (name == "libraryURL")
            text = &m_summary.libraryURL;
        else if (name == "url")
            text = &m_summary.url;
        else if (name == "name")
            text = &m_summary.name.emplace();
        else if (name == "caption")
            text = &m_summary.caption.emplace();
        else
            return;
        if (value.kind != Kind::string)
            m_parser.fail(value.offset, "The summary attribute " + std::string(name) + " must be a string");
        // Recorded by name because an attribute holding "" must count as present, which the stored
        // text alone could not show.
        m_seen.emplace_back(name);
        if (text)
            text->assign(value.text);
        else
            *id = NodeID::fromString(value.text);
    }
    void beginChildren() override {}
    void endTag() override
    {
        if (m_depth > 0)
            --m_depth;
    }

    // Call after the tag has been parsed. Missing attributes are reported at the start of the tag;
    // name and caption may be absent.
    std::optional<CatalogSummary> result() const
    {
        if (!m_isSummary)
            return std::nullopt;
        for (std::string_view required : {"type", "id", "library", "libraryCaption", "libraryURL", "url"}) {
            if (std::find(m_seen.begin(), m_seen.end(), required) == m_seen.end())
                m_parser.fail(m_offset, "The summary has no attribute " + std::string(required));
        }
        return m_summary;
    }

private:
    SDLangParser& m_parser;
    std::size_t m_depth = 0;
    std::size_t m_offset = 0;
    bool m_isSummary = false;
    CatalogSummary m_summary;
    std::vector<std::string> m_seen;
};

} // namespace

void deserializeNodesFromSDLang(std::string_view input, std::string_view filename,
                                const SDLangNodeCallback& nodeCallback, AutoYielder& yielder, StringFactory& strings)
{
    SDLangParser parser(input, filename);
    NodeTagReader reader(parser, nodeCallback, yielder, strings);
    // The handler does all the work; the loop ends when the parser finds no further tag.
    while (parser.parseTopLevelTag(reader)) {
    }
}

void deserializeNodesFromSDLang(std::string_view input, std::string_view filename,
                                const SDLangNodeCallback& nodeCallback)
{
    AutoYielder yielder;
    deserializeNodesFromSDLang(input, filename, nodeCallback, yielder, StringFactory::forThisThread());
}

std::optional<CatalogSummary> readCatalogSummary(std::string_view input, std::string_view filename)
{
    SDLangParser parser(input, filename);
    SummaryReader reader(parser);
    // False means the input holds no tag at all, which is treated like a first tag that is no
    // summary.
    if (!parser.parseTopLevelTag(reader))
        return std::nullopt;
    return reader.result();
}

} // namespace quillo
