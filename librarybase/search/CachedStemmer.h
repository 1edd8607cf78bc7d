#pragma once
// CachedStemmer: cuts texts into word tokens and reduces tokens to English
// word stems (Snowball English, also called Porter2), keeping the stems of
// up to 100,000 distinct tokens. One exists per thread; it is not shared.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/containers/RangeIterator.h"
#include "core/hash/KeyedHash.h"

struct sb_stemmer;

namespace quillo {

class CachedStemmer {
public:
    static constexpr std::size_t cacheLimit = 100'000;
    // Every code point the folding table maps lies below this.
    static constexpr char32_t charMapLimit = 0x250;
    using CharMap = std::array<char32_t, charMapLimit>;

    // The tokens of a text, produced as the range is walked. A token is a
    // run of letters or a run of digits and other numbers; letters of the
    // folding table are replaced by their plain Latin letter; other
    // characters (and invalid UTF-8) separate tokens. Case is kept.
    class TokenRange : public IterableRange<TokenRange, const std::string&> {
    public:
        TokenRange(std::string_view text, const CharMap& charMap) : m_text(text), m_charMap(&charMap) { advance(); }

        bool empty() const { return m_token.empty(); }
        const std::string& front() const { return m_token; }
        // The number of code points of the current token.
        std::size_t frontLength() const { return m_length; }
        void popFront() { advance(); }

    private:
        void advance();

        std::string_view m_text;
        std::size_t m_position = 0;
        const CharMap* m_charMap;
        std::string m_token;
        std::size_t m_length = 0;
    };

    // Throws std::runtime_error when the stemming object cannot be made.
    CachedStemmer();
    ~CachedStemmer();
    CachedStemmer(const CachedStemmer&) = delete;
    CachedStemmer& operator=(const CachedStemmer&) = delete;

    TokenRange clean(std::string_view text) const { return TokenRange(text, m_charMap); }

    // The stem of one token, in lower case (the stemmer's vowels are lower
    // case). A token the stemmer fails on is its own stem. The result is
    // valid until the next call.
    const std::string& get(std::string_view token);

    std::size_t cacheSize() const { return m_cache.size(); }
    // The folding table's letter for a code point, or the code point itself.
    char32_t mapChar(char32_t c) const { return c < charMapLimit && m_charMap[c] ? m_charMap[c] : c; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return KeyedHash{}(text); }
    };
    using Cache = boost::unordered_flat_map<std::string, std::string, Hash, std::equal_to<>>;

    sb_stemmer* m_stemmer = nullptr;
    CharMap m_charMap{};
    Cache m_cache;
    std::string m_uncached; // the last stem that the full cache could not keep
};

} // namespace quillo
