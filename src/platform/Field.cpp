/*
 * Converts values on their way into a dataset row and formats them on the way out. A Field holds
 * no value itself: value() and setValue go to the owning dataset by m_index. The type predicates
 * choose the conversion in setValue and, with the display format, the text form in displayTextOf.
 */
#include "Field.h"

#include "CodePage.h"
#include "DataSet.h"
#include "Error.h"
#include "RegionalFormats.h"

#include <cmath>
#include <limits>

namespace zabros {

namespace {

bool isTextType(FieldType t)
{
    return t == FieldType::String || t == FieldType::FixedChar || t == FieldType::WideString
           || t == FieldType::Memo || t == FieldType::FmtMemo || t == FieldType::OraClob;
}

bool isIntegerType(FieldType t)
{
    return t == FieldType::Smallint || t == FieldType::Integer || t == FieldType::Word
           || t == FieldType::AutoInc || t == FieldType::Largeint;
}

bool isFloatType(FieldType t)
{
    return t == FieldType::Float || t == FieldType::Currency || t == FieldType::BCD
           || t == FieldType::FMTBcd;
}

bool isDateType(FieldType t)
{
    return t == FieldType::Date || t == FieldType::Time || t == FieldType::DateTime
           || t == FieldType::TimeStamp;
}

bool isBinaryType(FieldType t)
{
    return t == FieldType::Bytes || t == FieldType::VarBytes || t == FieldType::Blob
           || t == FieldType::Graphic || t == FieldType::TypedBinary || t == FieldType::OraBlob;
}

// True for an empty string or one made only of spaces; tabs do not count as blank, and a variant
// that holds no string is never blank.
bool isBlankText(const Variant &v)
{
    const auto s = v.ifString();
    return s && s->find_first_not_of(' ') == std::string_view::npos;
}

} // namespace

Field::Field(DataSet &owner, std::string name, FieldType type, int size)
    : m_owner(owner), m_name(std::move(name)), m_type(type), m_size(size)
{
}

Variant Field::value() const
{
    return m_owner.currentValue(m_index);
}

// Checks the state, converts, stores, then notifies. Everything that can reject the value happens
// before storeValue, so a failed conversion leaves the row's old value in place and onChange does
// not run.
void Field::setValue(const Variant &v)
{
    if (m_owner.state() != DataSetState::Edit && m_owner.state() != DataSetState::Insert)
        m_owner.raise("Dataset not in edit or insert mode");

    // Stays separate from v because the stored form follows the field's type, not the type the
    // caller passed.
    Variant stored;
    if (v.isEmptyOrNull()) {
        stored = Variant::null();
    } else if (isTextType(m_type)) {
        std::string text = v.toString();
        // Widths count characters; a Memo has none.
        if (m_size > 0 && m_type != FieldType::Memo && m_type != FieldType::FmtMemo
            && m_type != FieldType::OraClob)
            text = utf8Left(text, static_cast<std::size_t>(m_size));
        stored = Variant(std::move(text));
    } else if (isIntegerType(m_type)) {
        // An empty text clears a number, as typing nothing into a cell does.
        if (isBlankText(v)) {
            stored = Variant::null();
        } else {
            std::int64_t n = 0;
            // Largeint text is parsed as 64 bits directly; the other integer types go through the
            // 32-bit conversion first and are then narrowed by the limits below.
            if (m_type == FieldType::Largeint)
                n = v.isString() ? strToInt64(*v.ifString()) : v.toInt64();
            else
                n = v.toInt32();
            std::int64_t low = std::numeric_limits<std::int32_t>::min();
            std::int64_t high = std::numeric_limits<std::int32_t>::max();
            if (m_type == FieldType::Smallint) {
                low = -32768;
                high = 32767;
            } else if (m_type == FieldType::Word) {
                low = 0;
                high = 65535;
            } else if (m_type == FieldType::Largeint) {
                low = std::numeric_limits<std::int64_t>::min();
                high = std::numeric_limits<std::int64_t>::max();
            }
            // 40000 is refused for a Smallint, whose top is 32767, but fits a Word. For Largeint
            // the limits span the whole type, so this cannot fail.
            if (n < low || n > high)
                m_owner.raise(std::to_string(n) + " is not a valid value for field '" + m_name
                              + "'. The allowed range is " + std::to_string(low) + " to "
                              + std::to_string(high));
            stored = Variant(n);
        }
    } else if (isFloatType(m_type)) {
        stored = isBlankText(v) ? Variant::null() : Variant(v.toDouble());
    } else if (m_type == FieldType::Boolean) {
        stored = isBlankText(v) ? Variant::null() : Variant(v.toBool());
    } else if (isDateType(m_type)) {
        if (isBlankText(v)) {
            stored = Variant::null();
        } else {
            const DateTime dt = v.toDateTime();
            // Date drops the time and Time drops the date, leaving a fraction of day zero. A value
            // of 2.75 is stored as 2 in a Date field, as 0.75 in a Time field and unchanged in the
            // other two types.
            if (m_type == FieldType::Date)
                stored = Variant(dt.datePart());
            else if (m_type == FieldType::Time)
                stored = Variant(DateTime(dt.msecsOfDay() / 86400000.0));
            else
                stored = Variant(dt);
        }
    } else if (isBinaryType(m_type)) {
        stored = Variant(v.toBytes());
    } else {
        // Types outside the groups above are stored without conversion.
        stored = v;
    }

    m_owner.storeValue(m_index, stored);
    // Runs after the store, so a callback that reads the field gets the new value. One that calls
    // setValue on the same field re-enters this method and must end the recursion itself.
    if (onChange)
        onChange(*this);
}

std::string Field::displayText() const
{
    return displayTextOf(value());
}

std::string Field::displayTextOf(const Variant &v) const
{
    // Returns before any conversion, so a null number shows as empty text and not as a formatted
    // zero.
    if (v.isEmptyOrNull())
        return {};
    // Views paint with this; a value that will not convert shows as it is
    // rather than throwing into the painting code.
    try {
        const RegionalFormats &rf = RegionalFormats::current();
        // Only numbers with a display format are handled here; without one they fall through to
        // the plain text form at the end.
        if ((isFloatType(m_type) || isIntegerType(m_type)) && !m_displayFormat.empty())
            return rf.formatFloat(m_displayFormat, v.toDouble());
        if (m_type == FieldType::Date)
            return rf.formatDate(v.toDateTime());
        if (m_type == FieldType::Time)
            return rf.formatTime(v.toDateTime());
        if (m_type == FieldType::DateTime || m_type == FieldType::TimeStamp) {
            const DateTime dt = v.toDateTime();
            // A midnight value shows the date alone, so a timestamp of exactly 00:00 looks like a
            // plain date.
            return dt.hasTime() ? rf.formatDateTime(dt) : rf.formatDate(dt);
        }
        return v.toString();
    } catch (const Error &) {
        // Only the project's own errors are caught; other exceptions still reach the caller.
        return v.toString();
    }
}

} // namespace zabros
