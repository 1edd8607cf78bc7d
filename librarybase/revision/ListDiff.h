#pragma once
// The edit script between an old and a new list: the shortest script whose
// alignment stays within a diagonal band of the edit matrix, or a linear
// merge walk when the lengths differ by more than 10000. Memory stays
// bounded: scores live in two rolling rows, each cell keeps a 2-bit step,
// and a band larger than the cell budget falls back to trimming the common
// head and tail and diffing what is left.
#include <cstddef>
#include <cstdint>
#include <span>

#include "librarybase/revision/Change.h"

namespace quillo {

// Lengths differing by more than this take the merge walk.
constexpr std::size_t listDiffLargeThreshold = 10000;
// Band cells (2 bits each) one diff may use: 64 MiB.
constexpr std::uint64_t listDiffCellBudget = std::uint64_t{1} << 28;

template <class T>
ChangeList<T> diffList(std::span<const T> oldList, std::span<const T> newList, std::size_t maxDiag,
                       std::uint64_t cellBudget = listDiffCellBudget);

// Linear walk; the shortest script when both lists are sorted.
template <class T>
ChangeList<T> diffLarge(std::span<const T> oldList, std::span<const T> newList);

// Matches of 7 or more items become: first 3 items, a count, last 3 items.
template <class T>
ChangeList<T> limitMatches(const ChangeList<T>& changes);

// The band's geometry: which cells of the rows x cols matrix lie within
// maxDiag diagonals of the two corners' diagonals.
class DiagonalBand {
public:
    DiagonalBand(std::uint64_t rows, std::uint64_t cols, std::uint64_t maxDiag);

    std::uint64_t rows() const noexcept { return m_rows; }
    std::uint64_t cols() const noexcept { return m_cols; }
    std::uint64_t rowSize() const noexcept { return m_rowSize; }
    std::uint64_t cellCount() const noexcept { return m_rows * m_rowSize; }
    // Valid columns of a row: [start, end).
    std::uint64_t start(std::uint64_t row) const noexcept { return row < m_rows - m_skip ? 0 : row - (m_rows - m_skip) + 1; }
    std::uint64_t end(std::uint64_t row) const noexcept { return m_cols - (m_skip > row ? m_skip - row : 0); }
    bool isValidCell(std::uint64_t row, std::uint64_t col) const noexcept
    {
        return row < m_rows && col < m_cols && col >= start(row) && col < end(row);
    }

private:
    std::uint64_t m_rows;
    std::uint64_t m_cols;
    std::uint64_t m_skip;
    std::uint64_t m_rowSize;
};

} // namespace quillo
