/*
 * Splits texts into tokens and turns tokens into lower-case English stems. The constructor spreads
 * the folding table into a flat array indexed by code point, which every TokenRange reads through
 * a pointer, so a range must not outlive its stemmer. Tokens keep the case of unfolded letters;
 * get lower-cases a token only for the stemming call and caches the stem under the token as given.
 * "Evening" and "evening" therefore take two cache entries with the same stem.
 */
#include "librarybase/search/CachedStemmer.h"

#include <climits>
#include <stdexcept>
#include <utility>

#include <libstemmer.h>
#include <utf8proc.h>

#include "core/Assert.h"

namespace quillo {

namespace {

// Letters outside Latin-1 and their plain lower-case Latin letter. Rows are
// applied in order, so a later row wins for a character listed twice.
struct FoldingRow {
    char32_t target;
    std::string_view characters;
};

// Upper and lower case fold to the same lower-case letter, and each character becomes exactly one
// letter. Latin-1 letters have no row and stay as they are: "Łódź" becomes "lódz".
constexpr FoldingRow foldingTable[] = {
    {U'a', "ĀāĂăĄąȦȧǍǎǞǟǠǡǢǣȀȁȂȃǺǻǼǽȺɅȡ"},
    {U'b', "ƀƁƂƃƄƅɃ"},
    {U'c', "ĆćĈĉĊċČčƆƇƈȻȼ"},
    {U'd', "ĎďĐđƉƊƋƌƍǄǅǆǱǲǳȸ"},
    {U'e', "ĒēĔĕĖėĘęĚěƎƏƐƷƸƹƺƻƼƽƾɆɇȄȅȆȇǝǮǯȜȝȨȩ"},
    {U'f', "Ƒƒ"},
    {U'g', "ĜĝĞğĠġĢģƓƔǤǥǦǧǴǵɁɂ"},
    {U'h', "ĤĥĦħƕǶ"},
    {U'i', "ĨĩĪīĬĭĮįİıƗǏȈȉȊȋǐǀǁǂǃ"},
    {U'j', "ĲĳĴĵƖƚǇǈǉǊǋǌɈɉǰȷ"},
    {U'k', "ĶķĸƘƙǨǩ"},
    {U'l', "ĹĺĻļĽľĿŀŁłƛȽȴȶ"},
    {U'w', "Ɯ"},
    {U'n', "ŃńŅņŇňŉŊŋƝƞǸǹȠȵ"},
    {U'o', "ŌōŎŏŐőŒœƟƠơƢƣǑǒǪǫǬǭȪȫȬȭȮȯȌȍȎȏȰȱǾǿȣ"},
    {U'p', "ƤƥƿǷ"},
    {U'q', "Ɋɋȹ"},
    {U'r', "ŔŕŖŗŘřƦɌȐȑȒȓɌɍ"},
    {U's', "ŚśŜŝŞşŠšƩƪȘșȿ"},
    {U't', "ŢţŤťŦŧƫƬƭƮȚțȾ"},
    {U'u', "ŨũŪūŬŭŮůŰűŲųƯưƱƲǓǔǕǖǗǘǙǚǛǜɄȔȕȖȗ"},
    {U'w', "Ŵŵ"},
    {U'y', "ŶŷŸƳƴȲȳɎɏ"},
    {U'z', "ŹźŻżŽžſƵƶȤȥɀ"},
};

enum class CharClass { blank, letter, number };

// Letters (categories L* and Nl) and numbers (Nd, No); everything else,
// invalid UTF-8 included, separates tokens.
CharClass classify(utf8proc_int32_t c)
{
    // Combining marks fall under the default, so an accent stored as a separate code point ends
    // the token before it.
    switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
        return CharClass::letter;
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NO:
        return CharClass::number;
    default:
        return CharClass::blank;
    }
}

// Gives ASCII the same classes without a Unicode lookup. Apostrophe and underscore are blank, so
// "don't" yields "don" and "t".
CharClass classifyAscii(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return CharClass::letter;
    if (c >= '0' && c <= '9')
        return CharClass::number;
    return CharClass::blank;
}

void appendUtf8(std::string& out, char32_t c)
{
    // Four bytes hold the longest UTF-8 sequence.
    utf8proc_uint8_t buffer[4];
    const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// The token with every code point lower-cased; invalid bytes are kept.
std::string lowerCaseForStemming(std::string_view token)
{
    std::string lower;
    lower.reserve(token.size());
    std::size_t i = 0;
    while (i < token.size()) {
        const auto byte = static_cast<unsigned char>(token[i]);
        if (byte < 0x80) {
            lower += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++i;
            continue;
        }
        utf8proc_int32_t c = 0;
        const auto size = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(token.data() + i),
                                           static_cast<utf8proc_ssize_t>(token.size() - i), &c);
        // An undecodable byte is copied alone and decoding resumes at the next one, so the loop
        // moves on even through broken input.
        if (size <= 0) {
            lower += token[i++];
            continue;
        }
        // The lower-case form can differ in byte length (the three-byte Kelvin sign becomes "k"),
        // so the position advances by the size read, not the size written.
        appendUtf8(lower, static_cast<char32_t>(utf8proc_tolower(c)));
        i += static_cast<std::size_t>(size);
    }
    return lower;
}

} // namespace

// Builds the next token from m_position onwards. At the end of the text the token stays empty,
// which is how empty() recognises the end. "IMG_2041b" gives "IMG", "2041" and "b" on successive
// calls.
void CachedStemmer::TokenRange::advance()
{
    m_token.clear();
    m_length = 0;
    CharClass tokenClass = CharClass::blank;
    while (m_position < m_text.size()) {
        const auto byte = static_cast<unsigned char>(m_text[m_position]);
        CharClass charClass;
        char32_t mapped = byte;
        std::size_t size = 1;
        if (byte < 0x80) {
            charClass = classifyAscii(byte);
        } else {
            utf8proc_int32_t c = 0;
            const auto decoded =
                utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(m_text.data() + m_position),
                                 static_cast<utf8proc_ssize_t>(m_text.size() - m_position), &c);
            // The size stays 1 here, so a single bad byte is skipped as a separator.
            if (decoded <= 0) {
                charClass = CharClass::blank; // a replacement character
            } else {
                size = static_cast<std::size_t>(decoded);
                // The class comes from the original code point; folding changes only what is
                // stored.
                charClass = classify(c);
                mapped = static_cast<char32_t>(c);
                // The limit test guards the array index, and a zero entry means that the character
                // has no folding.
                if (mapped < charMapLimit && (*m_charMap)[mapped])
                    mapped = (*m_charMap)[mapped];
            }
        }
        // A separator is consumed even when it ends a token. Leading separators, with no token
        // begun, are just passed over.
        if (charClass == CharClass::blank) {
            m_position += size;
            if (!m_token.empty())
                return;
            continue;
        }
        // Returns without moving m_position, so the character of the other class starts the next
        // token: the "2" after "IMG" in "IMG2041" is read again by the next call.
        if (!m_token.empty() && charClass != tokenClass)
            return;
        tokenClass = charClass;
        if (mapped < 0x80)
            m_token += static_cast<char>(mapped);
        else
            appendUtf8(m_token, mapped);
        // Counts code points, not bytes: "lódz" has length 4 but takes 5 bytes.
        ++m_length;
        m_position += size;
    }
}

CachedStemmer::CachedStemmer() : m_stemmer(sb_stemmer_new("english", "UTF_8"))
{
    if (!m_stemmer)
        throw std::runtime_error("Failed to create the English word stemmer.");
    for (const FoldingRow& row : foldingTable) {
        std::string_view text = row.characters;
        while (!text.empty()) {
            utf8proc_int32_t c = 0;
            const auto size = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                               static_cast<utf8proc_ssize_t>(text.size()), &c);
            // The next two statements depend on this: the code point is used as an array index,
            // and the size must be positive for the text to shrink and the loop to end.
            QUILLO_ASSERT(size > 0 && static_cast<char32_t>(c) < charMapLimit, "Malformed folding table");
            m_charMap[static_cast<std::size_t>(c)] = row.target;
            text.remove_prefix(static_cast<std::size_t>(size));
        }
    }
}

CachedStemmer::~CachedStemmer() { sb_stemmer_delete(m_stemmer); }

const std::string& CachedStemmer::get(std::string_view token)
{
    // The transparent hash and comparison let the lookup use the string_view directly, without
    // building a std::string for a hit.
    if (const auto found = m_cache.find(token); found != m_cache.end())
        return found->second;
    // The stemmer knows lower-case vowels only ("Evening" would give
    // "Evene", "evening" gives "even"), so it is given the lower case.
    const std::string lower = lowerCaseForStemming(token);
    const sb_symbol* stem = nullptr;
    // The stemmer takes its length as an int. A longer token leaves the stem null and so becomes
    // its own stem below, in its original case.
    if (lower.size() <= static_cast<std::size_t>(INT_MAX))
        stem = sb_stemmer_stem(m_stemmer, reinterpret_cast<const sb_symbol*>(lower.data()),
                               static_cast<int>(lower.size()));
    // The stemmer owns the returned buffer and reuses it on the next call, so the stem is copied
    // out at once.
    std::string result = stem ? std::string(reinterpret_cast<const char*>(stem),
                                            static_cast<std::size_t>(sb_stemmer_length(m_stemmer)))
                              : std::string(token);
    // Entries are never evicted; once the limit is reached, new tokens are stemmed on each call.
    // The flat map may move its strings when it grows, so even a cached result must be used before
    // the next call.
    if (m_cache.size() < cacheLimit)
        return m_cache.emplace(std::string(token), std::move(result)).first->second;
    // The member keeps the returned reference alive after the function ends, until the next
    // uncached token overwrites it.
    m_uncached = std::move(result);
    return m_uncached;
}

} // namespace quillo
