/*
 * Stores 64-bit values as a sorted vector of blocks, each holding the low 16 bits of its values as
 * a sorted list or a bitmap. Lookups and changes find the block by binary search on the key, then
 * work inside it. A block turns into a bitmap when its list is full and does not turn back, so
 * equality and hashing must bridge the two forms. Removal drops a block with its last value, which
 * the walk and the comparison rely on.
 */
#include "base/containers/SparseBitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/Assert.h"

namespace quillo {
namespace {

// The value 0x2ABCD splits into key 2 and low part 0xABCD.
std::uint64_t blockKeyOf(std::uint64_t value) { return value >> SparseBitmap::blockShift; }
std::uint16_t lowOf(std::uint64_t value) { return static_cast<std::uint16_t>(value); }

// splitmix64 finaliser
std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

} // namespace

// The bitmap is singly owned, so a copy needs its own array; a null one stays null and marks the
// list form.
SparseBitmap::Block::Block(const Block& other) : key(other.key), count(other.count), sparse(other.sparse)
{
    if (other.dense) {
        dense = std::make_unique<std::uint64_t[]>(denseWords);
        std::memcpy(dense.get(), other.dense.get(), denseWords * sizeof(std::uint64_t));
    }
}

SparseBitmap::Block& SparseBitmap::Block::operator=(const Block& other)
{
    if (this != &other) {
        // The copy is built before anything is overwritten, so a failed allocation leaves this
        // block as it was.
        Block copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool SparseBitmap::Block::contains(std::uint16_t low) const
{
    // The upper 10 bits pick the word, the lower 6 the bit: 130 is bit 2 of word 2.
    if (dense)
        return (dense[low >> 6] >> (low & 63)) & 1;
    return std::binary_search(sparse.begin(), sparse.end(), low);
}

bool SparseBitmap::Block::insert(std::uint16_t low)
{
    if (!dense) {
        auto place = std::lower_bound(sparse.begin(), sparse.end(), low);
        if (place != sparse.end() && *place == low)
            return false;
        if (sparse.size() < sparseLimit) {
            sparse.insert(place, low);
            ++count;
            return true;
        }
        // The 1,025th distinct value gets here. The conversion empties the list, so the insertion
        // point found above must not be used afterwards; the value goes in as a bit.
        makeDense();
    }
    std::uint64_t& word = dense[low >> 6];
    const std::uint64_t bit = std::uint64_t(1) << (low & 63);
    if (word & bit)
        return false;
    word |= bit;
    ++count;
    return true;
}

bool SparseBitmap::Block::remove(std::uint16_t low)
{
    if (dense) {
        std::uint64_t& word = dense[low >> 6];
        const std::uint64_t bit = std::uint64_t(1) << (low & 63);
        if (!(word & bit))
            return false;
        // The block stays a bitmap however few bits remain.
        word &= ~bit;
    } else {
        auto place = std::lower_bound(sparse.begin(), sparse.end(), low);
        if (place == sparse.end() || *place != low)
            return false;
        sparse.erase(place);
    }
    --count;
    return true;
}

void SparseBitmap::Block::makeDense()
{
    // The count is left alone, since the same values are held. Swapping with an empty vector also
    // releases the list's memory, and the non-null bitmap is what marks the new form.
    dense = std::make_unique<std::uint64_t[]>(denseWords); // zero-filled
    for (std::uint16_t low : sparse)
        dense[low >> 6] |= std::uint64_t(1) << (low & 63);
    std::vector<std::uint16_t>().swap(sparse);
}

std::uint32_t SparseBitmap::Block::nextDense(std::uint32_t from) const
{
    for (std::size_t w = from >> 6; w < denseWords; ++w) {
        std::uint64_t word = dense[w];
        // Only the starting word is masked, to hide bits below the start: from 130, word 2 loses
        // bits 0 and 1, while later words count in full.
        if (w == (from >> 6))
            word &= ~std::uint64_t(0) << (from & 63);
        if (word)
            return static_cast<std::uint32_t>(w * 64 + std::countr_zero(word));
    }
    return blockSize;
}

template <class F>
void SparseBitmap::Block::forEachWord(F&& f) const
{
    if (dense) {
        for (std::size_t w = 0; w < denseWords; ++w)
            if (dense[w])
                f(w, dense[w]);
        return;
    }
    // Gathers neighbouring list values into the words a bitmap would hold. The list 3, 5, 70
    // yields word 0 as 0x28, then word 1 as 0x40. This works only because the list is ascending,
    // so a word is complete once the index changes.
    std::size_t current = 0;
    std::uint64_t word = 0;
    for (std::uint16_t low : sparse) {
        const std::size_t w = low >> 6;
        if (word && w != current) {
            f(current, word);
            word = 0;
        }
        current = w;
        word |= std::uint64_t(1) << (low & 63);
    }
    // The last word has no successor to trigger its call; an empty list makes none.
    if (word)
        f(current, word);
}

const SparseBitmap::Block* SparseBitmap::findBlock(std::uint64_t key) const
{
    auto place = std::lower_bound(m_blocks.begin(), m_blocks.end(), key,
                                  [](const Block& block, std::uint64_t k) { return block.key < k; });
    return place != m_blocks.end() && place->key == key ? &*place : nullptr;
}

bool SparseBitmap::contains(std::uint64_t value) const
{
    const Block* block = findBlock(blockKeyOf(value));
    return block && block->contains(lowOf(value));
}

bool SparseBitmap::insert(std::uint64_t value)
{
    const std::uint64_t key = blockKeyOf(value);
    auto place = std::lower_bound(m_blocks.begin(), m_blocks.end(), key,
                                  [](const Block& block, std::uint64_t k) { return block.key < k; });
    // Inserting at the lower bound keeps the keys ascending and unique, as the binary searches
    // need.
    if (place == m_blocks.end() || place->key != key)
        place = m_blocks.insert(place, Block(key));
    return place->insert(lowOf(value));
}

bool SparseBitmap::remove(std::uint64_t value)
{
    const std::uint64_t key = blockKeyOf(value);
    auto place = std::lower_bound(m_blocks.begin(), m_blocks.end(), key,
                                  [](const Block& block, std::uint64_t k) { return block.key < k; });
    if (place == m_blocks.end() || place->key != key || !place->remove(lowOf(value)))
        return false;
    // An empty block would trip the assertion in firstOf and make equal sets differ in block
    // count.
    if (place->count == 0)
        m_blocks.erase(place);
    return true;
}

void SparseBitmap::clear() { std::vector<Block>().swap(m_blocks); }

SparseBitmap::Position SparseBitmap::firstOf(std::size_t block) const
{
    // One past the last block is the end position that atEnd recognises.
    if (block >= m_blocks.size())
        return {m_blocks.size(), 0};
    const Block& b = m_blocks[block];
    if (!b.dense)
        return {block, 0};
    const std::uint32_t low = b.nextDense(0);
    QUILLO_ASSERT(low < blockSize, "Empty block in a sparse bitmap.");
    return {block, low};
}

SparseBitmap::Position SparseBitmap::first() const { return firstOf(0); }

// Must not be called with the end position. The offset is read by form: in a list holding 3 and
// 70, offset 0 moves to offset 1; in a bitmap of the same values, offset 3 moves to offset 70.
SparseBitmap::Position SparseBitmap::next(Position position) const
{
    const Block& b = m_blocks[position.block];
    if (!b.dense) {
        if (position.offset + 1 < b.sparse.size())
            return {position.block, position.offset + 1};
    } else if (position.offset + 1 < blockSize) {
        const std::uint32_t low = b.nextDense(position.offset + 1);
        if (low < blockSize)
            return {position.block, low};
    }
    return firstOf(position.block + 1);
}

bool SparseBitmap::operator==(const SparseBitmap& other) const
{
    if (m_blocks.size() != other.m_blocks.size())
        return false;
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        const Block& a = m_blocks[i];
        const Block& b = other.m_blocks[i];
        // Matching counts let the mixed-form case below check in one direction only.
        if (a.key != b.key || a.count != b.count)
            return false;
        if (a.dense && b.dense) {
            if (std::memcmp(a.dense.get(), b.dense.get(), denseWords * sizeof(std::uint64_t)) != 0)
                return false;
        } else if (!a.dense && !b.dense) {
            if (a.sparse != b.sparse)
                return false;
        } else {
            // same count, so every value of the list found in the bitmap means equal
            const Block& list = a.dense ? b : a;
            const Block& bitmap = a.dense ? a : b;
            for (std::uint16_t low : list.sparse)
                if (!bitmap.contains(low))
                    return false;
        }
    }
    return true;
}

std::uint64_t SparseBitmap::hash() const
{
    std::uint64_t h = 0;
    for (const Block& block : m_blocks) {
        // Each block spans 1,024 words, so base + w is the word's index over the whole value
        // range: 0x20046 has key 2, base 2048 and w 1, giving 2049.
        const std::uint64_t base = block.key << (blockShift - 6);
        block.forEachWord([&](std::size_t w, std::uint64_t word) {
            // Zero words are skipped, so the index is mixed in as well; otherwise the same word at
            // two places would hash alike. The result depends on the order of the words, which is
            // ascending in both forms.
            h = mix(h ^ (base + w));
            h = mix(h ^ word);
        });
    }
    return h;
}

} // namespace quillo
