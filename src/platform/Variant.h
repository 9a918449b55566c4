#pragma once

#include "DateTime.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zabros {

using Bytes = std::vector<std::uint8_t>;

class RowTable;

/// A dynamically typed value of a field or parameter: empty (never assigned),
/// null, integer, float, boolean, text (UTF-8), date-time or bytes.
///
/// Sixteen bytes, since a loaded result holds one per cell: texts of up to 14
/// bytes live inside the value, longer ones on the heap, or in the text store
/// of the row table the value is a cell of (see RowTable). Such a cell never
/// leaves its table as it is: copying or moving it out gives a value that owns
/// its text.
class Variant
{
public:
    Variant() noexcept : m_kind(Kind::Empty) {}
    static Variant null() noexcept
    {
        Variant v;
        v.m_kind = Kind::Null;
        return v;
    }
    Variant(std::int32_t v) noexcept { set(Kind::Integer, static_cast<std::int64_t>(v)); }
    Variant(std::int64_t v) noexcept { set(Kind::Integer, v); }
    Variant(double v) noexcept { set(Kind::Float, v); }
    Variant(bool v) noexcept { set(Kind::Bool, v); }
    Variant(std::string_view v) { setText(v); }
    Variant(const std::string &v) { setText(v); }
    Variant(const char *v) { setText(std::string_view(v)); }
    Variant(DateTime v) noexcept { set(Kind::DateTime, v.days()); }
    Variant(Bytes v);

    Variant(const Variant &other)
    {
        if (other.m_kind < Kind::HeapText)
            std::memcpy(static_cast<void *>(this), &other, sizeof *this);
        else
            copyFrom(other);
    }
    Variant(Variant &&other) noexcept { takeFrom(other); }
    Variant &operator=(const Variant &other);
    Variant &operator=(Variant &&other) noexcept
    {
        if (this != &other) {
            release();
            takeFrom(other);
        }
        return *this;
    }
    ~Variant() { release(); }

    /// Replaces the value with one made in place, as assigning a Variant made
    /// of `args` would, without the temporary.
    template <typename... Args>
    void emplace(Args &&...args)
    {
        if constexpr (std::is_nothrow_constructible_v<Variant, Args...>) {
            this->~Variant();
            new (this) Variant(std::forward<Args>(args)...);
        } else {
            *this = Variant(std::forward<Args>(args)...);
        }
    }

    bool isEmpty() const { return m_kind == Kind::Empty; }
    bool isNull() const { return m_kind == Kind::Null; }
    /// Empty and null both count as "no value" for field reads.
    bool isEmptyOrNull() const { return m_kind == Kind::Empty || m_kind == Kind::Null; }
    bool isInteger() const { return m_kind == Kind::Integer; }
    bool isFloat() const { return m_kind == Kind::Float; }
    bool isBool() const { return m_kind == Kind::Bool; }
    bool isString() const { return m_kind == Kind::ShortText || m_kind == Kind::HeapText || m_kind == Kind::TableText; }
    bool isDateTime() const { return m_kind == Kind::DateTime; }
    bool isBytes() const { return m_kind == Kind::Bytes; }

    /// Conversions. Empty and null give 0, false, empty text or date 0. Text
    /// converts with the standard conversions and raises ConvertError
    /// ("'abc' is not a valid integer value", "... floating point value").
    std::int64_t toInt64() const;
    std::int32_t toInt32() const;
    double toDouble() const;
    bool toBool() const;
    /// The plain text form: integers in decimal, floats in the general form
    /// with at most 15 significant digits and the regional decimal separator
    /// (2.5 -> "2,5"), dates in the short date format (with a blank and the
    /// long time when there is a time of day), booleans "True"/"False".
    std::string toString() const;
    DateTime toDateTime() const;
    Bytes toBytes() const;

    /// The value itself when it is of that type, else nothing. A text view
    /// lasts as long as the value does.
    std::optional<std::int64_t> ifInteger() const;
    std::optional<double> ifFloat() const;
    std::optional<std::string_view> ifString() const;
    std::optional<DateTime> ifDateTime() const;

    friend bool operator==(const Variant &a, const Variant &b);

private:
    friend class RowTable;

    // The kinds from HeapText on need more than copying their bytes.
    enum class Kind : std::uint8_t { Empty, Null, Integer, Float, Bool, DateTime, ShortText, HeapText, TableText, Bytes };
    static constexpr std::size_t kShortText = 14;

    template <typename T>
    void set(Kind kind, T value) noexcept
    {
        static_assert(sizeof(T) <= 8);
        std::memcpy(m_data, &value, sizeof value);
        m_kind = kind;
    }
    template <typename T, std::size_t Offset = 0>
    T get() const noexcept
    {
        T value;
        std::memcpy(&value, m_data + Offset, sizeof value);
        return value;
    }
    std::string_view text() const noexcept;
    /// Points the value at text kept elsewhere: the heap block it owns, or a
    /// row table's store.
    void setLongText(Kind kind, const char *chars, std::size_t length) noexcept;
    void setText(std::string_view text)
    {
        if (text.size() > kShortText) {
            setHeapText(text);
            return;
        }
        if (!text.empty())
            std::memcpy(m_data, text.data(), text.size());
        m_shortLength = static_cast<std::uint8_t>(text.size());
        m_kind = Kind::ShortText;
    }
    void setHeapText(std::string_view text);
    void copyFrom(const Variant &other);
    void takeFrom(Variant &other) noexcept
    {
        // A table's text stays with the table: what moves out gets its own copy.
        if (other.m_kind == Kind::TableText) {
            copyFrom(other);
            return;
        }
        std::memcpy(static_cast<void *>(this), &other, sizeof *this);
        other.m_kind = Kind::Empty;
    }
    void release() noexcept
    {
        if (m_kind == Kind::HeapText || m_kind == Kind::Bytes)
            releaseOwned();
        m_kind = Kind::Empty;
    }
    void releaseOwned() noexcept;

    // Texts use all 14 bytes and the length; the other types use the first eight.
    // Only the bytes a kind uses are set: the rest is never read as a value,
    // only copied along.
    alignas(8) unsigned char m_data[kShortText];
    std::uint8_t m_shortLength;
    Kind m_kind;
};

static_assert(sizeof(Variant) == 16);

/// The standard text-to-integer conversion into a signed 32-bit value:
/// optional blanks are not allowed, a leading sign is, "$"/"0x" hexadecimal is
/// accepted; anything else raises ConvertError "'%s' is not a valid integer value".
std::int32_t strToInt(std::string_view text);
/// The same rules into a signed 64-bit value.
std::int64_t strToInt64(std::string_view text);
/// The standard text-to-float conversion with the regional decimal separator
/// (blanks around the number allowed, no grouping); raises ConvertError
/// "'%s' is not a valid floating point value".
double strToFloat(std::string_view text);

} // namespace zabros
