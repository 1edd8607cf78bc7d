/*
 * Matches text patterns against file names and camera or lens metadata, and compares custom fields
 * by key and value. The shared match asks the derived class for its text through searchedText and
 * looks for the pattern in it without regard to case. CustomFieldExpression stands apart and
 * parses the packed user fields itself.
 */
#include "librarybase/search/PatternExpressions.h"

#include <exception>

#include <fmt/format.h>

#include "base/url/URLEncoding.h"
#include "core/log/Log.h"
#include "librarybase/search/SearchText.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.search.expressions");

// The item's text of kind K; an item without it reads as an unset field.
template <ExtendedMetadataField::Kind K>
std::string_view textField(const Expression::Item& item)
{
    const std::string* text = item.find<K>();
    return text ? std::string_view(*text) : std::string_view();
}

} // namespace

template <class Derived>
bool PatternExpression<Derived>::match(const Item& item, const ContextBase*) const
{
    // Building or comparing the text can throw, for instance on a bad escape in a file name. Such
    // a file is logged and does not match, so the search goes on with the others.
    try {
        return containsIgnoringCase(Derived::searchedText(item), pattern);
    } catch (const std::exception& e) {
        logger.diagnostic("{}: {}", Derived::failureMessage, e.what());
        return false;
    }
}

template <class Derived>
std::string PatternExpression<Derived>::toString() const
{
    return fmt::format("{}({})", Derived::kindTag, pattern);
}

// The template's members are defined only in this source file, so each class deriving from it
// needs an instantiation here to link.
template class PatternExpression<FilenameExpression>;
template class PatternExpression<CameraExpression>;
template class PatternExpression<LensExpression>;

std::string FilenameExpression::searchedText(const Item& item)
{
    const NodePath path = item.node.path();
    const std::string_view text = path.view();
    const std::size_t slash = text.rfind('/');
    // Decoding comes after the split, so an encoded slash stays part of the name: "x/a%2Fb.jpg"
    // gives "a/b.jpg", not "b.jpg".
    return decodePercent(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

std::string CameraExpression::searchedText(const Item& item)
{
    // Joining with a space lets one pattern span the end of the make and the start of the model.
    return fmt::format("{} {}", textField<FieldKind::make>(item), textField<FieldKind::model>(item));
}

std::string LensExpression::searchedText(const Item& item)
{
    return std::string(textField<FieldKind::lensModel>(item));
}

// ---- CustomFieldExpression --------------------------------------------------------

bool CustomFieldExpression::match(const Item& item, const ContextBase*) const
{
    const std::string_view wantedKey = trimWhiteSpace(field);
    std::string_view entries = textField<FieldKind::userFields>(item);
    while (true) {
        // Entries are "key=value" texts separated by NUL characters. For the last one end is npos,
        // and substr then takes all that remains.
        const std::size_t end = entries.find('\0');
        const std::string_view entry = entries.substr(0, end);
        const std::size_t equals = entry.find('=');
        // The first entry with the wanted key decides, and later duplicates are not looked at. The
        // split is at the first equals sign, so "size=a=b" has the value "a=b"; an entry without
        // one is skipped.
        if (equals != std::string_view::npos && equalFolded(trimWhiteSpace(entry.substr(0, equals)), wantedKey))
            return equalFolded(trimWhiteSpace(entry.substr(equals + 1)), trimWhiteSpace(value));
        if (end == std::string_view::npos)
            return false;
        entries.remove_prefix(end + 1);
    }
}

std::string CustomFieldExpression::getCaptionString(const CaptionInfixes*, const SearchContext&) const
{
    return fmt::format("{}={}", escapeCaptionString(field), escapeCaptionString(value));
}

std::string CustomFieldExpression::toString() const { return fmt::format("custom-field({}={})", field, value); }

} // namespace quillo
