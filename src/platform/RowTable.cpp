/*
 * Keeps a table as one raw array of Variant cells plus the index at which each row starts; a row
 * ends where the next one starts, or at m_cellCount for the last. Edits therefore shift the cells
 * behind them and correct the later starts. Between calls, slots below m_cellCount hold
 * constructed values and those above are raw memory. Long texts set through setText() lie in
 * blocks that the cells merely point into, and these stay until clear(), assignment or
 * destruction. Loading must start a row before filling it, since cells go to the last row.
 */
#include "RowTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace zabros {

namespace {

// Text blocks start small, since most results are a few rows, and grow with
// the table; a long text gets a block of its own.
constexpr std::size_t kFirstTextBlock = 16 * 1024;
constexpr std::size_t kLargestTextBlock = 4 * 1024 * 1024;

} // namespace

const Variant &RowTable::Row::at(std::size_t i) const
{
    if (i >= m_size)
        throw std::out_of_range("Row cell " + std::to_string(i) + " out of range (" + std::to_string(m_size) + ")");
    return m_cells[i];
}

bool operator==(const RowTable::Row &a, const RowTable::Row &b)
{
    // The four-iterator form compares lengths too, so a row differs from a longer one that begins
    // with the same cells.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const RowTable::Row &a, const std::vector<Variant> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

RowTable::RowTable(std::initializer_list<std::vector<Variant>> rows)
{
    for (const auto &row : rows)
        push_back(row);
}

RowTable::RowTable(const RowTable &other)
{
    *this = other;
}

RowTable::RowTable(RowTable &&other) noexcept
{
    *this = std::move(other);
}

RowTable &RowTable::operator=(const RowTable &other)
{
    // Without this check clear() would destroy the source before it is read.
    if (this == &other)
        return *this;
    clear();
    reserve(other.size(), other.m_cellCount);
    // The copy's texts go to its own store, so it does not depend on `other`.
    for (std::size_t i = 0; i < other.m_cellCount; ++i) {
        const Variant &source = other.m_cells[i];
        Variant *cell = new (m_cells + i) Variant();
        // Counted before its text is stored, so if that throws in an assignment, a later clear()
        // still destroys this cell.
        ++m_cellCount;
        if (source.m_kind == Variant::Kind::TableText)
            setText(*cell, source.text());
        else
            *cell = source;
    }
    // The starts can be copied as they are, because each cell kept its index.
    m_rowStarts = other.m_rowStarts;
    return *this;
}

// Text cells stay valid because the blocks they point into change owner without moving. The source
// is left as an empty table.
RowTable &RowTable::operator=(RowTable &&other) noexcept
{
    if (this == &other)
        return *this;
    clear();
    // clear() keeps the cell array for reuse, so it has to be freed here before the pointer is
    // replaced.
    std::free(static_cast<void *>(m_cells));
    m_cells = std::exchange(other.m_cells, nullptr);
    m_cellCount = std::exchange(other.m_cellCount, 0);
    m_cellCapacity = std::exchange(other.m_cellCapacity, 0);
    m_rowStarts = std::move(other.m_rowStarts);
    other.m_rowStarts.clear();
    m_textBlocks = std::move(other.m_textBlocks);
    other.m_textBlocks.clear();
    m_textBlockSize = std::exchange(other.m_textBlockSize, 0);
    m_textFree = std::exchange(other.m_textFree, nullptr);
    m_textLeft = std::exchange(other.m_textLeft, 0);
    return *this;
}

RowTable::~RowTable()
{
    // free() runs no destructors, so heap texts and byte arrays held by the cells must be released
    // first.
    destroyCells(0, m_cellCount);
    std::free(static_cast<void *>(m_cells));
}

RowTable::Row RowTable::at(std::size_t row) const
{
    if (row >= size())
        throw std::out_of_range("Row " + std::to_string(row) + " out of range (" + std::to_string(size()) + ")");
    return (*this)[row];
}

void RowTable::reserve(std::size_t rows, std::size_t cells)
{
    m_rowStarts.reserve(rows);
    if (cells > m_cellCapacity)
        growCells(cells);
}

// Keeps the cell array and its capacity, but frees the text blocks; m_textFree must be reset with
// them or it would point into freed memory.
void RowTable::clear()
{
    destroyCells(0, m_cellCount);
    m_cellCount = 0;
    m_rowStarts.clear();
    m_textBlocks.clear();
    m_textBlockSize = 0;
    m_textFree = nullptr;
    m_textLeft = 0;
}

void RowTable::destroyCells(std::size_t from, std::size_t to) noexcept
{
    for (std::size_t i = from; i < to; ++i)
        m_cells[i].~Variant();
}

void RowTable::growCells(std::size_t needed)
{
    if (needed <= m_cellCapacity)
        return;
    // Doubling keeps appends cheap: 16 full cells grow to 32 for one more, while a request for 100
    // gets exactly 100.
    std::size_t capacity = std::max<std::size_t>({needed, m_cellCapacity * 2, 16});
    if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(Variant))
        throw std::bad_alloc();
    // realloc may move the block, often without copying when it is large.
    void *grown = std::realloc(static_cast<void *>(m_cells), capacity * sizeof(Variant));
    // A failed realloc leaves the old block in place, and m_cells still points to it, so the table
    // is unchanged.
    if (!grown)
        throw std::bad_alloc();
    m_cells = static_cast<Variant *>(grown);
    m_cellCapacity = capacity;
}

// The returned pointer survives later calls: when m_textBlocks grows, only the owning pointers
// move, not the characters.
const char *RowTable::storeText(std::string_view text)
{
    if (text.size() > m_textLeft) {
        const std::size_t last = m_textBlocks.empty() ? kFirstTextBlock / 2 : m_textBlockSize;
        const std::size_t blockSize = std::min(last * 2, kLargestTextBlock);
        if (text.size() > blockSize / 4) {
            // A long text takes a block of its own and leaves the current one as it is.
            auto block = std::make_unique_for_overwrite<char[]>(text.size());
            std::memcpy(block.get(), text.data(), text.size());
            m_textBlocks.push_back(std::move(block));
            return m_textBlocks.back().get();
        }
        // The rest of the previous block is given up. It was smaller than this text, hence less
        // than a quarter of the new block.
        m_textBlocks.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
        m_textBlockSize = blockSize;
        m_textFree = m_textBlocks.back().get();
        m_textLeft = blockSize;
    }
    char *at = m_textFree;
    std::memcpy(at, text.data(), text.size());
    m_textFree += text.size();
    m_textLeft -= text.size();
    return at;
}

void RowTable::push_back(std::vector<Variant> row)
{
    growCells(m_cellCount + row.size());
    m_rowStarts.push_back(m_cellCount);
    for (Variant &v : row)
        new (m_cells + m_cellCount++) Variant(std::move(v));
}

void RowTable::setRow(std::size_t row, std::vector<Variant> cells)
{
    const std::size_t start = m_rowStarts.at(row);
    const std::size_t oldLength = rowLength(row);
    const std::size_t newLength = cells.size();
    // Growing comes before any cell is destroyed, so a failed allocation leaves the row as it was.
    if (newLength > oldLength)
        growCells(m_cellCount - oldLength + newLength);
    destroyCells(start, start + oldLength);
    if (newLength != oldLength) {
        std::memmove(static_cast<void *>(m_cells + start + newLength), static_cast<const void *>(m_cells + start + oldLength),
                     (m_cellCount - start - oldLength) * sizeof(Variant));
        // Adding before subtracting keeps the unsigned value from wrapping: with the first row cut
        // from 3 cells to 1, the next start becomes 3 + 1 - 3 = 1.
        for (std::size_t r = row + 1; r < m_rowStarts.size(); ++r)
            m_rowStarts[r] = m_rowStarts[r] + newLength - oldLength;
        m_cellCount = m_cellCount + newLength - oldLength;
    }
    for (std::size_t i = 0; i < newLength; ++i)
        new (m_cells + start + i) Variant(std::move(cells[i]));
}

void RowTable::eraseRow(std::size_t row)
{
    const std::size_t start = m_rowStarts.at(row);
    const std::size_t length = rowLength(row);
    destroyCells(start, start + length);
    // The bytes move without destructor calls; the old places simply fall outside the reduced
    // m_cellCount. Text of erased cells in the store is not reclaimed here.
    std::memmove(static_cast<void *>(m_cells + start), static_cast<const void *>(m_cells + start + length),
                 (m_cellCount - start - length) * sizeof(Variant));
    m_cellCount -= length;
    m_rowStarts.erase(m_rowStarts.begin() + static_cast<std::ptrdiff_t>(row));
    for (std::size_t r = row; r < m_rowStarts.size(); ++r)
        m_rowStarts[r] -= length;
}

void RowTable::setRowLength(std::size_t width)
{
    // The total alone is not enough: rows of 1 and 3 cells match two rows of width 2, but the
    // second start is 1 instead of 2.
    bool same = m_cellCount == size() * width;
    for (std::size_t r = 0; same && r < size(); ++r)
        same = m_rowStarts[r] == r * width;
    if (same)
        return;
    if (size() != 0 && width > std::numeric_limits<std::size_t>::max() / sizeof(Variant) / size())
        throw std::bad_alloc();
    const std::size_t total = size() * width;
    // At least one cell is requested, since malloc(0) may return null and would look like a
    // failure.
    auto *cells = static_cast<Variant *>(std::malloc(std::max<std::size_t>(total, 1) * sizeof(Variant)));
    if (!cells)
        throw std::bad_alloc();
    for (std::size_t r = 0; r < size(); ++r) {
        const std::size_t start = m_rowStarts[r];
        const std::size_t length = rowLength(r);
        const std::size_t kept = std::min(length, width);
        std::memcpy(static_cast<void *>(cells + r * width), static_cast<const void *>(m_cells + start),
                    kept * sizeof(Variant));
        // The kept cells now belong to the new array, so only the cut tail is destroyed;
        // destroying the others would free texts still in use.
        destroyCells(start + kept, start + length);
        for (std::size_t i = kept; i < width; ++i)
            new (cells + r * width + i) Variant(Variant::null());
    }
    std::free(static_cast<void *>(m_cells));
    m_cells = cells;
    m_cellCount = total;
    m_cellCapacity = std::max<std::size_t>(total, 1);
    // Done last, because rowLength() needs the old starts throughout the loop above.
    for (std::size_t r = 0; r < size(); ++r)
        m_rowStarts[r] = r * width;
}


// With the last row starting at 10, 12 cells in all and column 4, cells 12 to 14 are appended and
// cell 14 is returned. The reference holds until the cells next move.
Variant &RowTable::padLastRow(std::size_t column)
{
    const std::size_t start = m_rowStarts.back();
    if (start + column >= m_cellCount) {
        growCells(start + column + 1);
        while (m_cellCount <= start + column)
            appendNull();
    }
    return m_cells[start + column];
}

void RowTable::setText(Variant &cell, std::string_view text)
{
    if (text.size() <= Variant::kShortText) {
        cell = Variant(text);
        return;
    }
    setLongText(cell, text);
}

void RowTable::setLongText(Variant &cell, std::string_view text)
{
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("Text too long for a value");
    // The text is copied before the release, as it may view the cell's own characters.
    const char *stored = storeText(text);
    cell.release();
    cell.setLongText(Variant::Kind::TableText, stored, text.size());
}

namespace {

template <typename Rows>
bool sameRows(const RowTable &a, const Rows &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t r = 0; r < a.size(); ++r)
        if (!(a[r] == b[r]))
            return false;
    return true;
}

} // namespace

bool operator==(const RowTable &a, const RowTable &b)
{
    return sameRows(a, b);
}

bool operator==(const RowTable &a, const std::vector<std::vector<Variant>> &b)
{
    return sameRows(a, b);
}

} // namespace zabros
