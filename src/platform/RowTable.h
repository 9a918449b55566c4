#pragma once

#include "Variant.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace zabros {

/// The rows of a data packet or a dataset: every cell in one block, row
/// after row, and the longer texts that readers load in a store of the
/// table's own, so that loading a result costs a few large allocations
/// instead of one per row and per text. Rows may differ in length.
///
/// A cell is read in place; a value copied or moved out of the table owns
/// its text, so nothing taken from a table depends on it.
class RowTable
{
public:
    /// One row, read in place: valid until the table changes.
    class Row
    {
    public:
        Row(const Variant *cells, std::size_t size) : m_cells(cells), m_size(size) {}

        std::size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        const Variant &operator[](std::size_t i) const { return m_cells[i]; }
        /// Fails with std::out_of_range past the end.
        const Variant &at(std::size_t i) const;
        const Variant &front() const { return m_cells[0]; }
        const Variant &back() const { return m_cells[m_size - 1]; }
        const Variant *begin() const { return m_cells; }
        const Variant *end() const { return m_cells + m_size; }
        /// The cells as values of their own.
        std::vector<Variant> toVector() const { return std::vector<Variant>(begin(), end()); }

        friend bool operator==(const Row &a, const Row &b);
        friend bool operator==(const Row &a, const std::vector<Variant> &b);

    private:
        const Variant *m_cells;
        std::size_t m_size;
    };

    class Iterator
    {
    public:
        using value_type = Row;
        using difference_type = std::ptrdiff_t;

        Iterator(const RowTable *table, std::size_t row) : m_table(table), m_row(row) {}
        Row operator*() const { return (*m_table)[m_row]; }
        Iterator &operator++()
        {
            ++m_row;
            return *this;
        }
        friend bool operator==(const Iterator &a, const Iterator &b) { return a.m_row == b.m_row; }

    private:
        const RowTable *m_table;
        std::size_t m_row;
    };

    RowTable() = default;
    RowTable(std::initializer_list<std::vector<Variant>> rows);
    RowTable(const RowTable &other);
    RowTable(RowTable &&other) noexcept;
    RowTable &operator=(const RowTable &other);
    RowTable &operator=(RowTable &&other) noexcept;
    ~RowTable();

    std::size_t size() const { return m_rowStarts.size(); }
    bool empty() const { return m_rowStarts.empty(); }
    Row operator[](std::size_t row) const { return Row(m_cells + m_rowStarts[row], rowLength(row)); }
    /// Fails with std::out_of_range past the end.
    Row at(std::size_t row) const;
    Row front() const { return (*this)[0]; }
    Row back() const { return (*this)[size() - 1]; }
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }

    /// Room for so many rows and cells, so that loading grows nothing.
    void reserve(std::size_t rows, std::size_t cells = 0);
    void clear();

    void push_back(std::vector<Variant> row);
    /// Replaces the row's cells; the row may change length.
    void setRow(std::size_t row, std::vector<Variant> cells);
    void eraseRow(std::size_t row);
    /// Pads every row with nulls, or cuts it, to `width` cells.
    void setRowLength(std::size_t width);

    // Loading row by row: start a row, then fill its cells in place.
    void startRow() { m_rowStarts.push_back(m_cellCount); }
    /// Appends a cell to the last row, made in place from what a Variant is
    /// made of.
    template <typename Value>
    void append(Value &&value)
    {
        if (m_cellCount == m_cellCapacity)
            growCells(m_cellCount + 1);
        new (m_cells + m_cellCount) Variant(std::forward<Value>(value));
        ++m_cellCount;
    }
    void appendNull()
    {
        if (m_cellCount == m_cellCapacity)
            growCells(m_cellCount + 1);
        new (m_cells + m_cellCount) Variant();
        m_cells[m_cellCount++].m_kind = Variant::Kind::Null;
    }
    /// Appends a text cell to the last row, the text kept in the table.
    void appendText(std::string_view text)
    {
        if (m_cellCount == m_cellCapacity)
            growCells(m_cellCount + 1);
        Variant *cell = new (m_cells + m_cellCount) Variant();
        ++m_cellCount;
        if (text.size() <= Variant::kShortText)
            cell->setText(text);
        else
            setLongText(*cell, text);
    }
    /// The cell of the last row at `column`, the row padded with nulls up to it.
    Variant &lastRowCell(std::size_t column)
    {
        const std::size_t at = m_rowStarts.back() + column;
        if (at < m_cellCount)
            return m_cells[at];
        if (at == m_cellCount && m_cellCount < m_cellCapacity) {
            appendNull();
            return m_cells[at];
        }
        return padLastRow(column);
    }
    /// Makes a cell of the last row (from lastRowCell) a text kept in the table.
    void setText(Variant &cell, std::string_view text);

    friend bool operator==(const RowTable &a, const RowTable &b);
    friend bool operator==(const RowTable &a, const std::vector<std::vector<Variant>> &b);

private:
    std::size_t rowLength(std::size_t row) const
    {
        return (row + 1 < m_rowStarts.size() ? m_rowStarts[row + 1] : m_cellCount) - m_rowStarts[row];
    }
    void growCells(std::size_t needed);
    Variant &padLastRow(std::size_t column);
    void setLongText(Variant &cell, std::string_view text);
    /// Copies the text into the store and returns where it now lives.
    const char *storeText(std::string_view text);
    void destroyCells(std::size_t from, std::size_t to) noexcept;

    // The cells are placed in raw memory and moved by realloc: a value holds
    // no pointer into itself, so its bytes may move like plain data.
    Variant *m_cells = nullptr;
    std::size_t m_cellCount = 0;
    std::size_t m_cellCapacity = 0;
    std::vector<std::size_t> m_rowStarts;

    std::vector<std::unique_ptr<char[]>> m_textBlocks;
    std::size_t m_textBlockSize = 0;
    char *m_textFree = nullptr;
    std::size_t m_textLeft = 0;
};

} // namespace zabros
