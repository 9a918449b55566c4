/*
 * Keeps typed rows in memory with a cursor and one edit buffer, and tells registered observers
 * when something changes. Rows enter through loadPacket or createDataSet, and both finish in
 * openOnFirstRow. An edit never touches the stored rows directly: append or edit fills m_buffer,
 * storeValue writes into it, post moves it into m_rows and cancel drops it. Navigation first
 * settles a pending row through checkBrowseMode, so moving the cursor can post. Notifications stay
 * silent while m_disableCount is above zero, except for the updateRecord request that post sends.
 */
#include "DataSet.h"

#include "Error.h"

#include <algorithm>
#include <cmath>

namespace zabros {

namespace {

char asciiLower(char c)
{
    // Only A to Z are folded, whatever the locale; all other bytes, accented letters included,
    // must match exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal does not know where b ends.
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(),
                         [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool isNumber(const Variant &v)
{
    // Booleans count as numbers, so sameValue can compare one with an integer or a float.
    return v.isInteger() || v.isFloat() || v.isBool();
}

// Locate compares values as the field holds them: any two numbers by
// magnitude, dates by their day number, everything else exactly.
bool sameValue(const Variant &a, const Variant &b)
{
    // An empty or null value matches only another such value. Settling this first keeps nulls out
    // of the conversions below.
    if (a.isEmptyOrNull() || b.isEmptyOrNull())
        return a.isEmptyOrNull() && b.isEmptyOrNull();
    // Two integers are compared without passing through double, which cannot tell 9007199254740992
    // from 9007199254740993.
    if (a.isInteger() && b.isInteger())
        return *a.ifInteger() == *b.ifInteger();
    // Mixed kinds meet as doubles, so 3 matches 3.0. There is no tolerance: a computed 0.1 + 0.2
    // does not match 0.3.
    if (isNumber(a) && isNumber(b))
        return a.toDouble() == b.toDouble();
    if (a.isDateTime() && b.isDateTime())
        return a.ifDateTime()->days() == b.ifDateTime()->days();
    return a == b;
}

// Observers may remove themselves (or others) while being told; each is
// called only while it is still registered.
template <typename Call>
void tellObservers(const std::vector<DataSetObserver *> &observers, int disableCount, Call call)
{
    if (disableCount > 0)
        return;
    // The loop walks a copy because removeObserver erases from the live vector, which would
    // invalidate its iterators. The search below looks in the live vector, and an observer added
    // during this round is first told in the next one.
    const std::vector<DataSetObserver *> snapshot(observers);
    for (DataSetObserver *o : snapshot)
        if (std::find(observers.begin(), observers.end(), o) != observers.end())
            call(o);
}

} // namespace

DataSet::DataSet(std::string name) : m_name(std::move(name)) {}

DataSet::~DataSet() = default;

void DataSet::raise(const std::string &message) const
{
    throw DatabaseError(m_name.empty() ? message : m_name + ": " + message);
}

// --- Fields ---------------------------------------------------------------

Field &DataSet::addField(const std::string &name, FieldType type, int size)
{
    if (active())
        raise("Cannot perform this operation on an open dataset");
    if (!m_persistentFields) {
        // Fields made from an earlier packet give way to the declared ones,
        // and rows set aside in their shape no longer fit.
        m_fields.clear();
        m_rows.clear();
        m_hasData = false;
        m_persistentFields = true;
    }
    // Names clash regardless of case, so "Code" and "CODE" cannot both exist. The test comes after
    // the clearing above, so a field left from a packet does not count as a duplicate.
    if (findField(name))
        raise("Duplicate field name '" + name + "'");
    auto field = std::make_unique<Field>(*this, name, type, size);
    // The index is the field's position in m_fields, and the same number selects its column in
    // m_rows and m_buffer.
    field->m_index = static_cast<int>(m_fields.size());
    m_fields.push_back(std::move(field));
    // The reference survives later addField calls, since the vector holds pointers and growing it
    // does not move the Field itself.
    return *m_fields.back();
}

Field &DataSet::fieldByName(std::string_view name)
{
    if (Field *f = findField(name))
        return *f;
    // No return follows because raise is declared noreturn and leaves by exception.
    raise("Field '" + std::string(name) + "' not found");
}

Field *DataSet::findField(std::string_view name)
{
    for (auto &f : m_fields)
        if (sameName(f->fieldName(), name))
            return f.get();
    return nullptr;
}

// --- Open and close ---------------------------------------------------------

void DataSet::checkActive() const
{
    if (!active())
        raise("Cannot perform this operation on a closed dataset");
}

// Asked by append, edit and deleteRecord. loadPacket and createDataSet do not ask, so a read-only
// dataset can still be filled.
void DataSet::checkCanModify() const
{
    if (m_readOnly)
        raise("Cannot modify a read-only dataset");
}

// With three rows the cursor is 0, bof is true and eof is false. With no rows the cursor is -1 and
// both flags are true, so a loop that runs until eof does nothing.
void DataSet::openOnFirstRow()
{
    m_state = DataSetState::Browse;
    m_buffer.clear();
    m_modified = false;
    m_current = m_rows.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.empty();
    notifyChanged();
}

// Discards the buffer without telling observers. An inactive dataset stays inactive, which lets
// loadPacket and createDataSet call this before opening.
void DataSet::leaveEditing()
{
    m_buffer.clear();
    m_modified = false;
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        m_state = DataSetState::Browse;
}

void DataSet::createDataSet()
{
    leaveEditing();
    m_rows.clear();
    m_hasData = true;
    openOnFirstRow();
}

void DataSet::open()
{
    if (active())
        return;
    // The flag is tested rather than the row count, because a packet with no rows is still data
    // and opens as an empty dataset.
    if (!m_hasData)
        raise("Missing data provider or data packet");
    openOnFirstRow();
}

void DataSet::close()
{
    if (!active())
        return;
    // Pending edits are abandoned; the posted rows wait for the next open.
    leaveEditing();
    m_state = DataSetState::Inactive;
    m_current = -1;
    m_bof = m_eof = true;
    notifyChanged();
}

void DataSet::clearData()
{
    close();
    m_rows.clear();
    m_hasData = false;
    if (!m_persistentFields)
        m_fields.clear(); // they described the packet that is gone
    // An already closed dataset gets no notice from close(), and for an open one that notice went
    // out before the rows and fields were dropped. Observers must re-read now.
    notifyChanged();
}

// With declared fields, all columns are matched before m_rows is replaced, so a missing column
// raises with the old rows still in place. A pending edit is already gone by then.
void DataSet::loadPacket(const DataPacket &packet, DataPacket *owned)
{
    const bool mayMove = owned != nullptr;
    leaveEditing();
    const std::size_t width = m_persistentFields ? m_fields.size() : packet.fields.size();

    if (m_persistentFields) {
        // Declared fields keep their definitions, labels and formats; only the
        // columns they name are taken, matched by name.
        std::vector<std::size_t> columnOf(m_fields.size());
        // Each declared field gets the position of its column in the packet. For declared Code,
        // Name and a packet of Name, Code, Note, columnOf becomes {1, 0} and Note is ignored.
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            const std::string &name = m_fields[i]->fieldName();
            auto it = std::find_if(packet.fields.begin(), packet.fields.end(),
                                   [&](const FieldDef &d) { return sameName(d.name, name); });
            if (it == packet.fields.end())
                raise("Field '" + name + "' not found");
            columnOf[i] = static_cast<std::size_t>(it - packet.fields.begin());
        }
        // Rows can be taken over whole only when the packet has exactly the declared columns in
        // the declared order. One extra or swapped column means rebuilding each row.
        bool identity = packet.fields.size() == m_fields.size();
        for (std::size_t i = 0; identity && i < columnOf.size(); ++i)
            identity = columnOf[i] == i;
        RowTable rows;
        if (identity && mayMove) {
            rows = std::move(owned->rows);
        } else {
            rows.reserve(packet.rows.size(), packet.rows.size() * width);
            for (const RowTable::Row source : packet.rows) {
                rows.startRow();
                for (std::size_t i = 0; i < width; ++i) {
                    // A source row too short to hold this column yields null, so each rebuilt row
                    // still gets one value per declared field.
                    if (columnOf[i] >= source.size())
                        rows.appendNull();
                    else if (const auto text = source[columnOf[i]].ifString())
                        rows.appendText(*text);
                    else
                        rows.append(source[columnOf[i]]);
                }
            }
        }
        m_rows = std::move(rows);
    } else {
        // Fields come from the packet. Identical definitions keep their field
        // objects, so that views and handlers holding them stay valid.
        bool same = m_fields.size() == packet.fields.size();
        for (std::size_t i = 0; same && i < m_fields.size(); ++i) {
            const Field &f = *m_fields[i];
            const FieldDef &d = packet.fields[i];
            same = f.fieldName() == d.name && f.dataType() == d.type && f.size() == d.size;
        }
        if (!same) {
            // This destroys the old Field objects, so pointers to them from fieldByName or
            // findField end here.
            m_fields.clear();
            for (const FieldDef &d : packet.fields) {
                auto field = std::make_unique<Field>(*this, d.name, d.type, d.size);
                field->m_index = static_cast<int>(m_fields.size());
                m_fields.push_back(std::move(field));
            }
        }
        // The required flag is not part of the comparison above, so it is refreshed on kept fields
        // too. A packet differing only in that flag keeps the field objects.
        for (std::size_t i = 0; i < packet.fields.size(); ++i)
            m_fields[i]->setRequired(packet.fields[i].required);
        if (mayMove)
            m_rows = std::move(owned->rows);
        else
            m_rows = packet.rows;
    }
    // A short or long row from outside must not leave the cursor reading past
    // a row's end.
    m_rows.setRowLength(width);
    m_hasData = true;
    openOnFirstRow();
}

void DataSet::setData(const DataPacket &packet)
{
    loadPacket(packet, nullptr);
}

void DataSet::setData(DataPacket &&packet)
{
    // Inside this function the named parameter is an lvalue, so the first argument binds as a
    // const reference. The pointer to the same packet is what permits moving its rows out.
    loadPacket(packet, &packet);
}

DataPacket DataSet::data() const
{
    // This also works on a closed dataset, because close() leaves m_rows in place.
    DataPacket packet;
    packet.fields.reserve(m_fields.size());
    for (const auto &f : m_fields)
        packet.fields.push_back(FieldDef{f->fieldName(), f->dataType(), f->size(), f->required()});
    packet.rows = m_rows;
    return packet;
}

// --- Navigation -------------------------------------------------------------

void DataSet::checkBrowseMode()
{
    checkActive();
    // storeValue is what sets m_modified, so a row put into Edit but never written is cancelled as
    // well, and afterPost does not run for it.
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert) {
        // A new row nobody wrote into is dropped rather than saved empty.
        if (m_modified)
            post();
        else
            cancel();
    }
}

void DataSet::first()
{
    checkBrowseMode();
    m_current = m_rows.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.empty();
    notifyCurrent();
}

void DataSet::next()
{
    checkBrowseMode();
    // Reaching the last row does not set eof; only a failed step beyond it does. With three rows,
    // next() from index 1 gives index 2 with eof false, and another call stays at 2 and sets eof.
    // A loop testing eof therefore still visits the last row.
    if (m_current + 1 < static_cast<int>(m_rows.size())) {
        ++m_current;
        m_bof = false;
        m_eof = false;
    } else {
        m_eof = true;
    }
    notifyCurrent();
}

void DataSet::prior()
{
    checkBrowseMode();
    if (m_current > 0) {
        --m_current;
        m_bof = false;
        m_eof = false;
    } else {
        m_bof = true;
    }
    notifyCurrent();
}

void DataSet::last()
{
    checkBrowseMode();
    // An empty dataset gives 0 - 1 = -1, the value for no current row.
    m_current = static_cast<int>(m_rows.size()) - 1;
    m_eof = true;
    m_bof = m_rows.empty();
    notifyCurrent();
}

int DataSet::recordCount() const
{
    return active() ? static_cast<int>(m_rows.size()) : 0;
}

int DataSet::recNo() const
{
    // Insert needs its own test because append leaves m_current on the last posted row, whose
    // number would otherwise be returned.
    if (!active() || m_state == DataSetState::Insert || m_current < 0)
        return -1;
    return m_current + 1;
}

void DataSet::setRecNo(int recNo)
{
    checkBrowseMode();
    // The range is checked after a pending row is posted: with three rows and a written new one, 4
    // is valid. A number out of range is ignored without an error.
    if (recNo < 1 || recNo > static_cast<int>(m_rows.size()))
        return;
    m_current = recNo - 1;
    m_bof = false;
    m_eof = false;
    notifyCurrent();
}

bool DataSet::locate(std::string_view fieldName, const Variant &value)
{
    checkBrowseMode();
    const auto index = static_cast<std::size_t>(fieldByName(fieldName).index());
    // The search starts at the first row, not at the cursor. A miss leaves cursor and flags alone
    // and sends no notice, though a pending row has already been settled.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (sameValue(m_rows[i][index], value)) {
            m_current = static_cast<int>(i);
            m_bof = false;
            m_eof = false;
            notifyCurrent();
            return true;
        }
    }
    return false;
}

// --- Editing ----------------------------------------------------------------

void DataSet::append()
{
    checkActive();
    // Checked before checkBrowseMode, so a refusal on a read-only dataset leaves a pending row
    // untouched.
    checkCanModify();
    checkBrowseMode();
    m_buffer.assign(m_fields.size(), Variant::null());
    m_modified = false;
    m_state = DataSetState::Insert;
    // The new row lives only in the buffer until post. With three posted rows m_current is 2,
    // while viewCurrentRow reports 3 and recNo reports -1.
    m_current = static_cast<int>(m_rows.size()) - 1;
    m_bof = false;
    m_eof = true;
    notifyCurrent();
}

void DataSet::edit()
{
    checkActive();
    // A repeated call must not reload the buffer, or the values already written would be lost.
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return;
    checkCanModify();
    // With no row to change, editing starts a new one, as the grid expects
    // when the operator types into an empty list.
    if (m_rows.empty() || m_current < 0) {
        append();
        return;
    }
    // Editing works on a copy, so cancel has nothing to restore in m_rows.
    m_buffer = m_rows[static_cast<std::size_t>(m_current)].toVector();
    m_modified = false;
    m_state = DataSetState::Edit;
    notifyCurrent();
}

void DataSet::post()
{
    checkActive();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    // Asked even while controls are disabled: a pending cell edit belongs in
    // this row whatever the display does.
    tellObservers(m_observers, 0, [](DataSetObserver *o) { o->updateRecord(); });
    // An observer may have posted or cancelled the row itself during updateRecord. The buffer
    // would then be empty and must not be stored as a row.
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    if (m_state == DataSetState::Insert) {
        m_rows.push_back(std::move(m_buffer));
        m_current = static_cast<int>(m_rows.size()) - 1;
    } else {
        m_rows.setRow(static_cast<std::size_t>(m_current), std::move(m_buffer));
    }
    // The buffer was moved from, which leaves its contents unspecified until it is cleared.
    m_buffer.clear();
    m_modified = false;
    m_state = DataSetState::Browse;
    m_bof = false;
    m_eof = false;
    notifyRow(m_current);
    notifyCurrent();
    // The handler runs last, with the row stored and the buffer released, and it runs even while
    // controls are disabled.
    if (afterPost)
        afterPost(*this);
}

void DataSet::cancel()
{
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    // Remembered now because leaveEditing sets the state back to Browse.
    const bool inserting = m_state == DataSetState::Insert;
    leaveEditing();
    if (inserting) {
        // The cursor stands on the last row, where the new one would have been.
        m_current = static_cast<int>(m_rows.size()) - 1;
        m_eof = m_rows.empty();
        m_bof = m_rows.empty();
    } else {
        notifyRow(m_current);
    }
    notifyCurrent();
}

void DataSet::deleteRecord()
{
    checkActive();
    checkCanModify();
    if (m_state == DataSetState::Insert) {
        cancel();
        return;
    }
    if (m_rows.empty() || m_current < 0)
        raise("Cannot perform this operation on an empty dataset");
    leaveEditing();
    // Taken before the erase changes the row count. Of rows A, B, C, deleting B leaves the cursor
    // at 1, on C, with eof false. Deleting C moves it to 1, on B, with eof true, so a loop that
    // deletes until eof stops there.
    const bool wasLast = m_current == static_cast<int>(m_rows.size()) - 1;
    m_rows.eraseRow(static_cast<std::size_t>(m_current));
    if (m_current >= static_cast<int>(m_rows.size()))
        m_current = static_cast<int>(m_rows.size()) - 1;
    // With no row after the deleted one the walk has come to its end.
    m_eof = m_rows.empty() || wasLast;
    m_bof = m_rows.empty();
    notifyCurrent();
}

// --- Display suspension and views ---------------------------------------------

void DataSet::disableControls()
{
    ++m_disableCount;
}

void DataSet::enableControls()
{
    // Calls nest: after two disableControls the first enableControls only lowers the count and the
    // second sends the notice. A surplus call is ignored, so the count cannot go negative.
    if (m_disableCount == 0)
        return;
    if (--m_disableCount == 0)
        notifyChanged();
}

void DataSet::addObserver(DataSetObserver *o)
{
    // Null is ignored and a repeated registration has no effect, so one observer is not told twice
    // of the same change.
    if (o && std::find(m_observers.begin(), m_observers.end(), o) == m_observers.end())
        m_observers.push_back(o);
}

void DataSet::removeObserver(DataSetObserver *o)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), o), m_observers.end());
}

int DataSet::viewRowCount() const
{
    if (!active())
        return 0;
    return static_cast<int>(m_rows.size()) + (m_state == DataSetState::Insert ? 1 : 0);
}

int DataSet::viewCurrentRow() const
{
    if (!active())
        return -1;
    if (m_state == DataSetState::Insert)
        return static_cast<int>(m_rows.size());
    return m_current;
}

Variant DataSet::viewValue(int row, int fieldIndex) const
{
    if (!active() || fieldIndex < 0 || fieldIndex >= static_cast<int>(m_fields.size()) || row < 0)
        return Variant::null();
    const auto column = static_cast<std::size_t>(fieldIndex);
    // This must come before the row count check, because a pending new row has the index
    // m_rows.size() and would otherwise read as null.
    if ((m_state == DataSetState::Insert || m_state == DataSetState::Edit) && row == viewCurrentRow())
        return m_buffer[column];
    if (row >= static_cast<int>(m_rows.size()))
        return Variant::null();
    return m_rows[static_cast<std::size_t>(row)][column];
}

Variant DataSet::currentValue(int fieldIndex) const
{
    if (!active() || fieldIndex < 0 || fieldIndex >= static_cast<int>(m_fields.size()))
        return Variant::null();
    const auto column = static_cast<std::size_t>(fieldIndex);
    // The buffer is consulted before m_current, since a new row in an empty dataset has values
    // while m_current is still -1.
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return m_buffer[column];
    if (m_current < 0)
        return Variant::null();
    return m_rows[static_cast<std::size_t>(m_current)][column];
}

void DataSet::storeValue(int fieldIndex, const Variant &v)
{
    // The dataset must be in Edit or Insert and the index below fieldCount(), because in the other
    // states the buffer is empty.
    m_buffer[static_cast<std::size_t>(fieldIndex)] = v;
    // This mark makes a later move post the row instead of cancelling it.
    m_modified = true;
    notifyRow(viewCurrentRow());
}

void DataSet::notifyChanged()
{
    tellObservers(m_observers, m_disableCount, [](DataSetObserver *o) { o->dataSetChanged(); });
}

void DataSet::notifyRow(int row)
{
    tellObservers(m_observers, m_disableCount, [row](DataSetObserver *o) { o->rowChanged(row); });
}

void DataSet::notifyCurrent()
{
    tellObservers(m_observers, m_disableCount, [](DataSetObserver *o) { o->currentChanged(); });
}

} // namespace zabros
