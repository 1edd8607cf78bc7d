/*
 * Provides small numeric vectors whose operations run component by component, plus rounding,
 * clamping, interpolation, hashing and text output. Storage is the array s, which other types read
 * directly. Member operators cast each result back to T, while the free functions build a new
 * vector, partly through mapComponents, and leave the per-number rules to Scalar.h. Ordering
 * exists only for two-component integer vectors. The specialisations at the end let vectors serve
 * as hash keys and fmt arguments.
 */
#pragma once
// Fixed-size vectors of 1 to 4 components.
#include <array>
#include <cmath>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "base/math/Scalar.h"

namespace quillo {

template <class T, std::size_t N>
struct GenVector {
    static_assert(N >= 1 && N <= 4, "GenVector has 1 to 4 components");
    static_assert(std::is_arithmetic_v<T>, "GenVector holds numbers");

    using value_type = T;
    static constexpr std::size_t dimension = N;

    // Zeroed by default, so GenVector() equals zero; the loops below rely on this only for a valid
    // start, as they overwrite each component.
    std::array<T, N> s{};

    static const GenVector zero;
    static const GenVector one;
    static const GenVector infimum;
    static const GenVector supremum;

    constexpr GenVector() = default;

    // Takes exactly N numbers and casts each to T, so Vector2i(1.9, -1.9) holds (1, -1). With one
    // component it is explicit, which keeps a plain number from turning into a vector unnoticed.
    template <class... A>
        requires(sizeof...(A) == N && (std::is_arithmetic_v<A> && ...))
    constexpr explicit(N == 1) GenVector(A... values) : s{static_cast<T>(values)...}
    {
    }

    static constexpr GenVector filled(T value)
    {
        GenVector v;
        v.s.fill(value);
        return v;
    }

    // The index is not checked; i must be below N.
    constexpr T& operator[](std::size_t i) { return s[i]; }
    constexpr const T& operator[](std::size_t i) const { return s[i]; }

    constexpr T& x() { return s[0]; }
    constexpr T x() const { return s[0]; }
    constexpr T& y() requires(N >= 2) { return s[1]; }
    constexpr T y() const requires(N >= 2) { return s[1]; }
    constexpr T& z() requires(N >= 3) { return s[2]; }
    constexpr T z() const requires(N >= 3) { return s[2]; }
    constexpr T& w() requires(N >= 4) { return s[3]; }
    constexpr T w() const requires(N >= 4) { return s[3]; }

    // These return copies: writing to v.xy().x() leaves v as it was.
    constexpr GenVector<T, 2> xy() const requires(N >= 2) { return {s[0], s[1]}; }
    constexpr GenVector<T, 2> yx() const requires(N >= 2) { return {s[1], s[0]}; }
    constexpr GenVector<T, 3> xyz() const requires(N >= 3) { return {s[0], s[1], s[2]}; }

    // The components From .. To-1 as a vector of their own.
    template <std::size_t From, std::size_t To>
        requires(From < To && To <= N)
    constexpr GenVector<T, To - From> slice() const
    {
        // slice<1, 3>() of (7, 8, 9) gives (8, 9); the constraint rejects bad bounds at compile
        // time.
        GenVector<T, To - From> result;
        for (std::size_t i = From; i < To; ++i)
            result.s[i - From] = s[i];
        return result;
    }

    constexpr bool isZero() const
    {
        // -0.0 counts as zero, a NaN does not.
        for (T c : s)
            if (c != T(0))
                return false;
        return true;
    }

    // A plain cast per component: float to int cuts toward zero, so -1.5 becomes -1, and a value
    // outside U's range is undefined there. floorToInt_v and its relatives give the nearest limit
    // instead.
    template <class U>
    constexpr GenVector<U, N> convert() const
    {
        GenVector<U, N> result;
        for (std::size_t i = 0; i < N; ++i)
            result.s[i] = static_cast<U>(s[i]);
        return result;
    }
    constexpr GenVector<float, N> asFloat() const { return convert<float>(); }
    constexpr GenVector<double, N> asDouble() const { return convert<double>(); }

    constexpr GenVector operator-() const
    {
        GenVector r;
        // The cast undoes integer promotion: an unsigned 8-bit 1 becomes 255. The lowest value of
        // a signed int has no negative and must not be passed.
        for (std::size_t i = 0; i < N; ++i)
            r.s[i] = static_cast<T>(-s[i]);
        return r;
    }

// Each use defines the compound and the binary operator, with a vector or a scalar on the right.
// Types narrower than int are computed as int and cast back, so 200 + 100 in unsigned 8 bits gives
// 44. Integer division cuts toward zero and needs a nonzero divisor. The scalar is passed by
// value, so v /= v.x() uses the old x for all components.
#define QUILLO_VECTOR_OP(op)                                                             \
    constexpr GenVector& operator op##=(const GenVector & other)                         \
    {                                                                                    \
        for (std::size_t i = 0; i < N; ++i)                                              \
            s[i] = static_cast<T>(s[i] op other.s[i]);                                   \
        return *this;                                                                    \
    }                                                                                    \
    constexpr GenVector& operator op##=(T scalar)                                        \
    {                                                                                    \
        for (std::size_t i = 0; i < N; ++i)                                              \
            s[i] = static_cast<T>(s[i] op scalar);                                       \
        return *this;                                                                    \
    }                                                                                    \
    friend constexpr GenVector operator op(GenVector a, const GenVector & b) { return a op##= b; } \
    friend constexpr GenVector operator op(GenVector a, T scalar) { return a op##= scalar; }

    QUILLO_VECTOR_OP(+)
    QUILLO_VECTOR_OP(-)
    QUILLO_VECTOR_OP(*)
    QUILLO_VECTOR_OP(/)
#undef QUILLO_VECTOR_OP

    friend constexpr GenVector operator*(T scalar, GenVector v) { return v *= scalar; }

    // The remainder takes the sign of the left side: -1 % 4 is -1, not 3. A zero divisor is
    // undefined.
    constexpr GenVector& operator%=(const GenVector& other) requires std::integral<T>
    {
        for (std::size_t i = 0; i < N; ++i)
            s[i] = static_cast<T>(s[i] % other.s[i]);
        return *this;
    }
    constexpr GenVector& operator%=(T scalar) requires std::integral<T>
    {
        for (std::size_t i = 0; i < N; ++i)
            s[i] = static_cast<T>(s[i] % scalar);
        return *this;
    }
    friend constexpr GenVector operator%(GenVector a, const GenVector& b) requires std::integral<T> { return a %= b; }
    friend constexpr GenVector operator%(GenVector a, T scalar) requires std::integral<T> { return a %= scalar; }

    // The hand-written <=> below does not supply equality, so == and != depend on this
    // declaration.
    friend constexpr bool operator==(const GenVector&, const GenVector&) = default;

    // Two-component integer vectors sort by row (y), then by column (x).
    friend constexpr int compare(const GenVector& a, const GenVector& b) requires(N == 2 && std::integral<T>)
    {
        // The row decides first: (5, 1) sorts before (0, 2). The column counts only within one
        // row, so (0, 2) precedes (3, 2).
        if (a.s[1] != b.s[1])
            return a.s[1] < b.s[1] ? -1 : 1;
        if (a.s[0] != b.s[0])
            return a.s[0] < b.s[0] ? -1 : 1;
        return 0;
    }
    // Built on compare, which returns 0 only when both components match, so the order agrees with
    // ==.
    friend constexpr std::strong_ordering operator<=>(const GenVector& a, const GenVector& b)
        requires(N == 2 && std::integral<T>)
    {
        return compare(a, b) <=> 0;
    }

    // FNV-1a over the components' bytes.
    std::size_t hash() const
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (std::size_t i = 0; i < sizeof(s); ++i) {
            h ^= bytes[i];
            h *= 0x100000001b3ull;
        }
        return static_cast<std::size_t>(h);
    }
};

// Defined after the class, where the type is complete and filled can be evaluated at compile time.
template <class T, std::size_t N>
constexpr GenVector<T, N> GenVector<T, N>::zero = GenVector<T, N>::filled(T(0));
template <class T, std::size_t N>
constexpr GenVector<T, N> GenVector<T, N>::one = GenVector<T, N>::filled(T(1));
// lowest() rather than min(), because min() of a floating type is its smallest positive normal
// value.
template <class T, std::size_t N>
constexpr GenVector<T, N> GenVector<T, N>::infimum = GenVector<T, N>::filled(std::numeric_limits<T>::lowest());
template <class T, std::size_t N>
constexpr GenVector<T, N> GenVector<T, N>::supremum = GenVector<T, N>::filled(std::numeric_limits<T>::max());

using Vector1i = GenVector<int, 1>;
using Vector2i = GenVector<int, 2>;
using Vector3i = GenVector<int, 3>;
using Vector2f = GenVector<float, 2>;
using Vector3f = GenVector<float, 3>;
using Vector4f = GenVector<float, 4>;
using Vector2d = GenVector<double, 2>;
using Vector1l = GenVector<std::int64_t, 1>;
using Vector2l = GenVector<std::int64_t, 2>;
using Vector2ul = GenVector<std::uint64_t, 2>;

// "(3 4)": the components separated by single blanks.
template <class T, std::size_t N>
std::string toString(const GenVector<T, N>& v)
{
    std::string text = "(";
    for (std::size_t i = 0; i < N; ++i) {
        if (i != 0)
            text += ' ';
        text += fmt::format("{}", v.s[i]);
    }
    text += ')';
    return text;
}

namespace detail {
// The component type of the result is whatever f returns, so the lambdas below cast to fix it.
template <class T, std::size_t N, class F>
constexpr auto mapComponents(const GenVector<T, N>& v, F f)
{
    GenVector<decltype(f(v.s[0])), N> result;
    for (std::size_t i = 0; i < N; ++i)
        result.s[i] = f(v.s[i]);
    return result;
}
} // namespace detail

// When a comparison involves a NaN it is false and a's component is taken: a NaN in b is dropped,
// one in a stays. The order of arguments therefore matters; max_v follows the same rule.
template <class T, std::size_t N>
constexpr GenVector<T, N> min_v(const GenVector<T, N>& a, const GenVector<T, N>& b)
{
    GenVector<T, N> r;
    for (std::size_t i = 0; i < N; ++i)
        r.s[i] = b.s[i] < a.s[i] ? b.s[i] : a.s[i];
    return r;
}

template <class T, std::size_t N>
constexpr GenVector<T, N> max_v(const GenVector<T, N>& a, const GenVector<T, N>& b)
{
    GenVector<T, N> r;
    for (std::size_t i = 0; i < N; ++i)
        r.s[i] = a.s[i] < b.s[i] ? b.s[i] : a.s[i];
    return r;
}

// The lower bound is tested first and wins if lo exceeds hi. Clamping (5, -1) to (0, 0) and (3, 3)
// gives (3, 0); NaN components pass through.
template <class T, std::size_t N>
constexpr GenVector<T, N> clamp_v(const GenVector<T, N>& v, const GenVector<T, N>& lo, const GenVector<T, N>& hi)
{
    GenVector<T, N> r;
    for (std::size_t i = 0; i < N; ++i)
        r.s[i] = clamp(v.s[i], lo.s[i], hi.s[i]);
    return r;
}

template <std::floating_point T, std::size_t N>
GenVector<T, N> floor_v(const GenVector<T, N>& v)
{
    return detail::mapComponents(v, [](T c) { return static_cast<T>(std::floor(c)); });
}

// Rounds down before the conversion, so -0.5 gives -1 where a cast would give 0. NaN becomes 0 and
// values beyond 32 bits become the nearest limit.
template <std::floating_point T, std::size_t N>
GenVector<int, N> floorToInt_v(const GenVector<T, N>& v)
{
    return detail::mapComponents(v, [](T c) { return int(floorToInt(c)); });
}

// Takes double only, matching the one scalar ceilToInt. 1.2 gives 2 and -1.2 gives -1.
template <std::size_t N>
GenVector<int, N> ceilToInt_v(const GenVector<double, N>& v)
{
    return detail::mapComponents(v, [](double c) { return int(ceilToInt(c)); });
}

// Halves go away from zero: (2.5, -2.5) gives (3, -3).
template <std::floating_point T, std::size_t N>
GenVector<int, N> roundToInt_v(const GenVector<T, N>& v)
{
    return detail::mapComponents(v, [](T c) { return int(roundToInt(c)); });
}

// t is not limited to 0 to 1: from 2 to 10, 0.25 gives 4 and 2 gives 18, beyond b.
template <std::size_t N>
constexpr GenVector<float, N> lerp(float t, const GenVector<float, N>& a, const GenVector<float, N>& b)
{
    GenVector<float, N> r;
    for (std::size_t i = 0; i < N; ++i)
        r.s[i] = lerp(t, a.s[i], b.s[i]);
    return r;
}

} // namespace quillo

template <class T, std::size_t N>
struct std::hash<quillo::GenVector<T, N>> {
    std::size_t operator()(const quillo::GenVector<T, N>& v) const noexcept { return v.hash(); }
};

template <class T, std::size_t N>
struct fmt::formatter<quillo::GenVector<T, N>> : fmt::formatter<std::string_view> {
    // The string made here lives until the full expression ends, so the view stays valid while it
    // is written. Width and alignment apply to the whole text.
    template <class Context>
    auto format(const quillo::GenVector<T, N>& v, Context& ctx) const
    {
        return fmt::formatter<std::string_view>::format(quillo::toString(v), ctx);
    }
};
