#pragma once
// An ordered set of 64-bit values that costs memory by what it holds, not by
// its largest value. Values are grouped in blocks of 65,536 (key = v >> 16),
// kept in ascending key order; only blocks holding values exist. A block
// keeps the low 16 bits of its values as a sorted list while it holds at most
// 1,024 of them, and as a bitmap of 1,024 64-bit words beyond that.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillo {

class SparseBitmap {
public:
    static constexpr unsigned blockShift = 16;
    static constexpr std::uint32_t blockSize = std::uint32_t(1) << blockShift;
    static constexpr std::size_t denseWords = blockSize / 64;
    // Past this many values a block becomes a bitmap: a list this long costs
    // a quarter of the bitmap, and keeps insertion and lookup quick.
    static constexpr std::size_t sparseLimit = 1024;

    // A place in the ascending walk: a block, and the index in its list or
    // the low 16 bits of the value in its bitmap.
    struct Position {
        std::size_t block = 0;
        std::uint32_t offset = 0;
    };

    bool contains(std::uint64_t value) const;
    // True when the value was added.
    bool insert(std::uint64_t value);
    // True when the value was removed.
    bool remove(std::uint64_t value);
    void clear();
    bool empty() const { return m_blocks.empty(); }

    Position first() const;
    Position next(Position position) const;
    bool atEnd(Position position) const { return position.block >= m_blocks.size(); }
    std::uint64_t valueAt(Position position) const
    {
        const Block& b = m_blocks[position.block];
        const std::uint32_t low = b.dense ? position.offset : b.sparse[position.offset];
        return (b.key << blockShift) | low;
    }

    // Equal bitmaps hold the same values, whatever form their blocks have.
    bool operator==(const SparseBitmap& other) const;
    // A hash of the values, independent of the blocks' forms.
    std::uint64_t hash() const;

private:
    struct Block {
        std::uint64_t key = 0;
        std::uint32_t count = 0;
        std::vector<std::uint16_t> sparse;
        std::unique_ptr<std::uint64_t[]> dense; // null while the block is a sorted list

        explicit Block(std::uint64_t blockKey) : key(blockKey) {}
        Block(const Block& other);
        Block& operator=(const Block& other);
        Block(Block&&) noexcept = default;
        Block& operator=(Block&&) noexcept = default;

        bool contains(std::uint16_t low) const;
        bool insert(std::uint16_t low);
        bool remove(std::uint16_t low);
        void makeDense();
        // The lowest value held at or above `from`, or blockSize.
        std::uint32_t nextDense(std::uint32_t from) const;
        // Calls f(word index within the block, word) for every non-zero
        // 64-bit word of the block's bitmap image, ascending.
        template <class F>
        void forEachWord(F&& f) const;
    };

    const Block* findBlock(std::uint64_t key) const;
    Position firstOf(std::size_t block) const;

    std::vector<Block> m_blocks;
};

} // namespace quillo
