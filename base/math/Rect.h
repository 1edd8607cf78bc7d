#pragma once
// Axis-aligned rectangles. A rectangle covers mins inclusive to maxs
// exclusive; it is empty when its width or height is not positive.
#include <cstddef>
#include <functional>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/math/Vector.h"

namespace quillo {

template <class T>
struct GenRect {
    using Vector = GenVector<T, 2>;

    Vector mins;
    Vector maxs;

    // The serialised form, fields in this order.
    struct Representation {
        T x{};
        T y{};
        T width{};
        T height{};
        friend constexpr bool operator==(const Representation&, const Representation&) = default;
    };

    static const GenRect all;
    static const GenRect none; // inverted, so that extending it by anything gives that thing
    static const GenRect zero;

    static constexpr GenRect fromSize(Vector origin, Vector size) { return {origin, origin + size}; }

    constexpr T xmin() const { return mins.s[0]; }
    constexpr T xmax() const { return maxs.s[0]; }
    constexpr T ymin() const { return mins.s[1]; }
    constexpr T ymax() const { return maxs.s[1]; }
    constexpr T width() const { return maxs.s[0] - mins.s[0]; }
    constexpr T height() const { return maxs.s[1] - mins.s[1]; }
    constexpr Vector extents() const { return maxs - mins; }
    constexpr Vector center() const { return (mins + maxs) / T(2); }
    constexpr T area() const { return width() * height(); }
    constexpr bool isEmpty() const { return !(maxs.s[0] > mins.s[0]) || !(maxs.s[1] > mins.s[1]); }

    // Corners 0 to 3: (xmin, ymin), (xmax, ymin), (xmin, ymax), (xmax, ymax).
    constexpr Vector getCorner(std::size_t index) const
    {
        return {(index & 1) ? maxs.s[0] : mins.s[0], (index & 2) ? maxs.s[1] : mins.s[1]};
    }

    constexpr bool contains(const Vector& p) const
    {
        return p.s[0] >= mins.s[0] && p.s[0] < maxs.s[0] && p.s[1] >= mins.s[1] && p.s[1] < maxs.s[1];
    }
    constexpr bool contains(const GenRect& r) const
    {
        return r.mins.s[0] >= mins.s[0] && r.mins.s[1] >= mins.s[1] && r.maxs.s[0] <= maxs.s[0]
               && r.maxs.s[1] <= maxs.s[1];
    }
    constexpr bool overlaps(const GenRect& r) const
    {
        return max_v(mins, r.mins).s[0] < min_v(maxs, r.maxs).s[0]
               && max_v(mins, r.mins).s[1] < min_v(maxs, r.maxs).s[1];
    }

    // The bounding box of this rectangle's corners and the point.
    constexpr GenRect extendedBy(const Vector& p) const { return {min_v(mins, p), max_v(maxs, p)}; }
    // The bounding box of both; an empty rectangle adds nothing.
    constexpr GenRect extendedBy(const GenRect& r) const
    {
        if (r.isEmpty())
            return *this;
        if (isEmpty())
            return r;
        return {min_v(mins, r.mins), max_v(maxs, r.maxs)};
    }

    // This rectangle shifted by the least amount that puts it inside bounds;
    // one larger than bounds is aligned to bounds' minimum on that axis.
    constexpr GenRect moveInto(const GenRect& bounds) const
    {
        Vector shift;
        for (std::size_t i = 0; i < 2; ++i) {
            if (maxs.s[i] > bounds.maxs.s[i])
                shift.s[i] = bounds.maxs.s[i] - maxs.s[i];
            if (mins.s[i] + shift.s[i] < bounds.mins.s[i])
                shift.s[i] = bounds.mins.s[i] - mins.s[i];
        }
        return {mins + shift, maxs + shift};
    }

    constexpr Representation toRepresentation() const { return {mins.s[0], mins.s[1], width(), height()}; }
    static constexpr GenRect fromRepresentation(const Representation& r)
    {
        return {Vector{r.x, r.y}, Vector{r.x + r.width, r.y + r.height}};
    }

    friend constexpr bool operator==(const GenRect&, const GenRect&) = default;

    std::size_t hash() const { return mins.hash() * 31u + maxs.hash(); }
};

template <class T>
constexpr GenRect<T> GenRect<T>::all = {GenVector<T, 2>::filled(std::numeric_limits<T>::lowest()),
                                        GenVector<T, 2>::filled(std::numeric_limits<T>::max())};
template <class T>
constexpr GenRect<T> GenRect<T>::none = {GenVector<T, 2>::filled(std::numeric_limits<T>::max()),
                                         GenVector<T, 2>::filled(std::numeric_limits<T>::lowest())};
template <class T>
constexpr GenRect<T> GenRect<T>::zero = {GenVector<T, 2>::filled(T(0)), GenVector<T, 2>::filled(T(0))};

using Recti = GenRect<int>;
using Rectf = GenRect<float>;
using Rectd = GenRect<double>;

// "(x y width height)".
template <class T>
std::string toString(const GenRect<T>& r)
{
    return fmt::format("({} {} {} {})", r.mins.s[0], r.mins.s[1], r.width(), r.height());
}

} // namespace quillo

template <class T>
struct std::hash<quillo::GenRect<T>> {
    std::size_t operator()(const quillo::GenRect<T>& r) const noexcept { return r.hash(); }
};

template <class T>
struct fmt::formatter<quillo::GenRect<T>> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const quillo::GenRect<T>& r, Context& ctx) const
    {
        return fmt::formatter<std::string_view>::format(quillo::toString(r), ctx);
    }
};
