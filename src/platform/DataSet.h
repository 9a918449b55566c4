#pragma once

#include "DataPacket.h"
#include "Field.h"
#include "Params.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zabros {

enum class DataSetState { Inactive, Browse, Edit, Insert };

/// Told of changes so that a view (the grid) can follow the dataset.
class DataSetObserver
{
public:
    virtual ~DataSetObserver() = default;
    /// Rows, fields or the active state changed: everything must be re-read.
    virtual void dataSetChanged() = 0;
    /// Values of the row at `row` (0-based, pending insert included) changed.
    virtual void rowChanged(int row) = 0;
    /// The current row or the state moved.
    virtual void currentChanged() = 0;
    /// Asked right before a post: a view holding a pending cell edit writes
    /// it into the row now, so that the post saves it.
    virtual void updateRecord() {}
};

/// The in-memory client dataset: typed fields, rows, a cursor, browse / edit /
/// insert states, display suspension, events, and whole data packets in and
/// out. Closing sets the rows aside; opening again without a new packet brings
/// them back, while loading a packet replaces them.
///
/// Errors are DatabaseError with the dataset's name, a colon and a blank in
/// front of the message, e.g. "CS_Produtos: Cannot perform this operation on
/// an empty dataset".
class DataSet
{
public:
    explicit DataSet(std::string name = {});
    virtual ~DataSet();
    DataSet(const DataSet &) = delete;
    DataSet &operator=(const DataSet &) = delete;

    const std::string &name() const { return m_name; }
    void setName(std::string n) { m_name = std::move(n); }

    // --- Fields -----------------------------------------------------------
    /// Adds a persistent field (before opening). With persistent fields, a
    /// loaded packet is bound to them by name (case-insensitive) and a missing
    /// column fails with "Field 'X' not found"; without them the fields come
    /// from the packet.
    Field &addField(const std::string &name, FieldType type, int size = 0);
    std::size_t fieldCount() const { return m_fields.size(); }
    Field &field(std::size_t i) { return *m_fields.at(i); }
    const Field &field(std::size_t i) const { return *m_fields.at(i); }
    /// Fails with "Field 'X' not found" when absent.
    Field &fieldByName(std::string_view name);
    Field *findField(std::string_view name);

    // --- Open and close ---------------------------------------------------
    /// Opens empty on the persistent fields.
    void createDataSet();
    /// Opens on the rows set aside at the last close; fails with "Missing data
    /// provider or data packet" when there never were any.
    void open();
    void close();
    /// Closes and forgets the rows set aside (and the fields a packet brought):
    /// the next open() fails as if no packet had ever been loaded.
    void clearData();
    bool active() const { return m_state != DataSetState::Inactive; }
    /// Replaces fields and rows with the packet and opens on its first row.
    void setData(const DataPacket &packet);
    /// The same, taking the rows over instead of copying them.
    void setData(DataPacket &&packet);
    /// The fields and rows (posted rows only) as a packet.
    DataPacket data() const;
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool r) { m_readOnly = r; }

    // --- Navigation -------------------------------------------------------
    /// Moving while a row is edited or inserted posts it first (an appended
    /// row with no value written is dropped instead).
    void first();
    void next();
    void prior();
    void last();
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    bool isEmpty() const { return recordCount() == 0; }
    int recordCount() const;
    /// 1-based position of the current row; -1 while a new row is inserted
    /// and when there is no current row.
    int recNo() const;
    void setRecNo(int recNo);
    /// Makes the first row whose field equals the value current.
    bool locate(std::string_view fieldName, const Variant &value);

    // --- Editing ----------------------------------------------------------
    DataSetState state() const { return m_state; }
    void append();
    void edit();
    void post();
    void cancel();
    /// Deletes the current row; discards a pending new row instead; fails
    /// with "Cannot perform this operation on an empty dataset" when empty.
    void deleteRecord();

    /// Display suspension: observers hear nothing until the matching
    /// enableControls, which then sends one dataSetChanged.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return m_disableCount > 0; }

    // --- Views ------------------------------------------------------------
    void addObserver(DataSetObserver *o);
    void removeObserver(DataSetObserver *o);
    /// Rows a view shows: the posted rows plus a pending new row.
    int viewRowCount() const;
    /// 0-based view row of the cursor, -1 when none.
    int viewCurrentRow() const;
    /// The value at a view row; the row being edited shows its edit buffer.
    Variant viewValue(int row, int fieldIndex) const;

    // --- Parameters and events -------------------------------------------
    Params &params() { return m_params; }
    const Params &params() const { return m_params; }
    /// Runs after each successful post.
    std::function<void(DataSet &)> afterPost;

protected:
    /// Raises DatabaseError with the dataset name in front.
    [[noreturn]] void raise(const std::string &message) const;

private:
    friend class Field;
    Variant currentValue(int fieldIndex) const;
    void storeValue(int fieldIndex, const Variant &v);
    void notifyChanged();
    void notifyRow(int row);
    void notifyCurrent();
    void checkBrowseMode();
    void checkActive() const;
    void checkCanModify() const;
    /// `owned` is the same packet when its rows may be taken over, else null.
    void loadPacket(const DataPacket &packet, DataPacket *owned);
    void openOnFirstRow();
    void leaveEditing();

    std::string m_name;
    std::vector<std::unique_ptr<Field>> m_fields;
    bool m_persistentFields = false;
    RowTable m_rows;
    bool m_hasData = false; ///< rows (possibly none) were ever loaded or created
    int m_current = -1;     ///< 0-based index into m_rows, -1 for none
    std::vector<Variant> m_buffer; ///< the row being edited or inserted
    bool m_modified = false;
    bool m_eof = true;
    bool m_bof = true;
    DataSetState m_state = DataSetState::Inactive;
    bool m_readOnly = false;
    int m_disableCount = 0;
    std::vector<DataSetObserver *> m_observers;
    Params m_params;
};

} // namespace zabros
