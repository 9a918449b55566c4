#pragma once

#include "FieldType.h"
#include "Variant.h"

#include <functional>
#include <string>

namespace zabros {

class DataSet;

/// One field object of a dataset: its definition, display label and display
/// format, and typed access to its value in the dataset's current row (or in
/// the row being edited or inserted). Owned by its dataset.
class Field
{
public:
    Field(DataSet &owner, std::string name, FieldType type, int size);

    DataSet &dataSet() const { return m_owner; }
    const std::string &fieldName() const { return m_name; }
    FieldType dataType() const { return m_type; }
    int size() const { return m_size; }
    int index() const { return m_index; }

    /// Object name of the field object ("CS_ProdutosPedido"); may be empty.
    const std::string &objectName() const { return m_objectName; }
    void setObjectName(std::string n) { m_objectName = std::move(n); }
    /// Grid title; the field name when no label was set.
    std::string displayLabel() const { return m_displayLabel.empty() ? m_name : m_displayLabel; }
    void setDisplayLabel(std::string l) { m_displayLabel = std::move(l); }
    /// A number format such as "#,###,##0.00"; empty means the plain text form.
    const std::string &displayFormat() const { return m_displayFormat; }
    void setDisplayFormat(std::string f) { m_displayFormat = std::move(f); }
    bool visible() const { return m_visible; }
    void setVisible(bool v) { m_visible = v; }
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool r) { m_readOnly = r; }
    /// The column must hold a value (NOT NULL); carried into data packets.
    bool required() const { return m_required; }
    void setRequired(bool r) { m_required = r; }

    /// The value in the current row; null when the dataset has no current row.
    Variant value() const;
    bool isNull() const { return value().isEmptyOrNull(); }
    std::int32_t asInteger() const { return value().toInt32(); }
    double asFloat() const { return value().toDouble(); }
    std::string asString() const { return value().toString(); }
    DateTime asDateTime() const { return value().toDateTime(); }
    bool asBoolean() const { return value().toBool(); }

    /// Writes the value into the row being edited or inserted; fails with
    /// "<dataset>: Dataset not in edit or insert mode" in browse state. Text is
    /// cut to the field's width; integers and floats are converted to the
    /// field's type (text that does not convert raises ConvertError). Runs
    /// `onChange` after the value is stored.
    void setValue(const Variant &v);
    void setAsInteger(std::int32_t v) { setValue(Variant(v)); }
    void setAsFloat(double v) { setValue(Variant(v)); }
    void setAsString(const std::string &v) { setValue(Variant(v)); }
    void setAsDateTime(DateTime v) { setValue(Variant(v)); }
    void clear() { setValue(Variant::null()); }

    /// The value as the grid and the report show it: the display format for
    /// numbers (regional separators), empty text for null.
    std::string displayText() const;
    /// The same for any value of this field (used to paint rows that are not current).
    std::string displayTextOf(const Variant &v) const;

    /// Runs after a value has been written through setValue.
    std::function<void(Field &)> onChange;

private:
    friend class DataSet;
    DataSet &m_owner;
    std::string m_name;
    FieldType m_type;
    int m_size;
    int m_index = -1;
    std::string m_objectName;
    std::string m_displayLabel;
    std::string m_displayFormat;
    bool m_visible = true;
    bool m_readOnly = false;
    bool m_required = false;
};

} // namespace zabros
