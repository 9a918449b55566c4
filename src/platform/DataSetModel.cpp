/*
 * Presents a DataSet's visible fields and view rows to Qt views and turns edited cells back into
 * field writes. m_columns maps a column to a field index, and m_rowCount is the number of rows the
 * views have been told about, not a live count, so both change only between the begin and end
 * calls of a reset, insert or remove. Painting asks for values by row number, while setData moves
 * the cursor, starts an edit and writes the field. Dataset notifications arrive through
 * rowChanged, currentChanged and dataSetChanged, which bring the counts up to date before views
 * are told to repaint.
 */
#include "DataSetModel.h"

#include "Error.h"
#include "RegionalFormats.h"

#include <cerrno>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace zabros {

namespace {

// Decides alignment only. The set is the union of isFloating and isIntegral, so a new numeric type
// belongs here and in one of those two; otherwise its cells align right but setData writes them as
// strings.
bool isNumeric(FieldType t)
{
    switch (t) {
    case FieldType::Smallint:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::AutoInc:
    case FieldType::Largeint:
    case FieldType::FMTBcd:
        return true;
    default:
        return false;
    }
}

bool isFloating(FieldType t)
{
    return t == FieldType::Float || t == FieldType::Currency || t == FieldType::BCD
        || t == FieldType::FMTBcd;
}

bool isIntegral(FieldType t)
{
    return t == FieldType::Smallint || t == FieldType::Integer || t == FieldType::Word
        || t == FieldType::AutoInc || t == FieldType::Largeint;
}

} // namespace

// Rewrites the text into a plain form with '.' as the decimal mark, then parses that. With ',' as
// the separator, "-1,5e3" becomes "-1.5e3" and yields -1500. At least one digit is needed before
// any exponent, but it may stand on either side of the separator, so ",5" is accepted.
double regionalTextToFloat(const std::string &text)
{
    const std::string &sep = RegionalFormats::current().decimalSeparator;
    const auto fail = [&]() -> double {
        throw ConvertError("'" + text + "' is not a valid floating point value");
    };
    // Only a sign, digits, one regional decimal separator and an exponent:
    // grouped digits are refused like the standard conversion refuses them.
    std::string plain;
    std::size_t i = 0;
    bool digits = false;
    bool decimals = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        plain += text[i++];
    while (i < text.size()) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            plain += c;
            digits = true;
            ++i;
        } else if (!decimals && !sep.empty() && text.compare(i, sep.size(), sep) == 0) {
            plain += '.';
            decimals = true;
            i += sep.size();
        } else {
            break;
        }
    }
    if (!digits)
        return fail();
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            plain += text[i++];
        bool expDigits = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            plain += text[i++];
            expDigits = true;
        }
        // An exponent mark must be followed by digits: "1e" and "1e+" both fail here.
        if (!expDigits)
            return fail();
    }
    // The scan stops at the first character it cannot use, so leftovers such as a trailing space
    // or a second separator make the whole text invalid.
    if (i != text.size())
        return fail();
    std::istringstream in(plain);
    // A new stream takes the global locale, which might not use '.' as its decimal mark; the
    // classic locale always does.
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    // The syntax is already checked, so this catches values a double cannot hold, such as "1e999".
    if (in.fail())
        return fail();
    return v;
}

DataSetModel::DataSetModel(QObject *parent) : QAbstractTableModel(parent) {}

DataSetModel::~DataSetModel()
{
    // Unregisters so the dataset keeps no pointer to a destroyed observer. The dataset is
    // dereferenced here, so it must still exist unless setDataSet(nullptr) was called earlier.
    if (m_dataSet)
        m_dataSet->removeObserver(this);
}

void DataSetModel::setDataSet(DataSet *dataSet)
{
    if (dataSet == m_dataSet)
        return;
    // Columns and row count both change below, so the whole switch sits inside one reset and views
    // never see the new columns with the old count.
    beginResetModel();
    if (m_dataSet)
        m_dataSet->removeObserver(this);
    m_dataSet = dataSet;
    if (m_dataSet)
        m_dataSet->addObserver(this);
    rebuildColumns();
    m_rowCount = (m_dataSet && m_dataSet->active()) ? m_dataSet->viewRowCount() : 0;
    endResetModel();
}

void DataSetModel::rebuildColumns()
{
    std::vector<int> columns;
    if (m_dataSet) {
        for (std::size_t i = 0; i < m_dataSet->fieldCount(); ++i) {
            if (m_dataSet->field(i).visible())
                columns.push_back(static_cast<int>(i));
        }
    }
    // The read-only flags are kept by position, so they survive a rebuild that gives the same list
    // and are all cleared when the list differs. With four fields and field 1 hidden, the list is
    // 0, 2, 3.
    if (columns != m_columns) {
        m_columns = std::move(columns);
        m_columnReadOnly.assign(m_columns.size(), false);
    }
}

Field *DataSetModel::columnField(int column) const
{
    // Also serves as the range check for the other methods, which treat a null result as "no such
    // column".
    if (!m_dataSet || column < 0 || column >= static_cast<int>(m_columns.size()))
        return nullptr;
    return &m_dataSet->field(static_cast<std::size_t>(m_columns[static_cast<std::size_t>(column)]));
}

int DataSetModel::columnForField(const Field *field) const
{
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        if (columnField(static_cast<int>(c)) == field)
            return static_cast<int>(c);
    }
    return -1;
}

void DataSetModel::setColumnReadOnly(int column, bool readOnly)
{
    if (column >= 0 && column < static_cast<int>(m_columnReadOnly.size()))
        m_columnReadOnly[static_cast<std::size_t>(column)] = readOnly;
}

bool DataSetModel::columnReadOnly(int column) const
{
    const Field *f = columnField(column);
    if (!f)
        return true;
    // Indexing without a check is valid because columnField has accepted the column and
    // rebuildColumns keeps both vectors the same length.
    return f->readOnly() || m_columnReadOnly[static_cast<std::size_t>(column)];
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int DataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

int DataSetModel::recNoOfRow(int row) const
{
    if (!m_dataSet || !m_dataSet->active())
        return -1;
    // With a pending row at view row 2, row 1 is record 2, row 2 gives -1 and row 3 is record 3,
    // because the pending row takes a place but no number.
    if (m_dataSet->state() == DataSetState::Insert && row == m_dataSet->viewCurrentRow())
        return -1;
    // Rows after a pending new row are shown one place further down.
    if (m_dataSet->state() == DataSetState::Insert && row > m_dataSet->viewCurrentRow())
        return row;
    return row + 1;
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    // Rows are checked against the announced count, so a row the views have not been told about
    // yields nothing.
    if (!index.isValid() || !m_dataSet || !m_dataSet->active() || index.row() >= m_rowCount)
        return {};
    const Field *f = columnField(index.column());
    if (!f)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(f->displayTextOf(m_dataSet->viewValue(index.row(), f->index())));
    case Qt::EditRole: {
        // The editor starts from the plain value, without grouping, so that
        // what it shows converts back as it is.
        const Variant v = m_dataSet->viewValue(index.row(), f->index());
        return v.isEmptyOrNull() ? QString() : QString::fromStdString(v.toString());
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(
            (isNumeric(f->dataType()) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        const Field *f = columnField(section);
        if (!f)
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromStdString(f->displayLabel());
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }
    if (role == Qt::DisplayRole)
        return section + 1;
    return {};
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Editing needs three permissions at once: the field's, the column's own flag and the
    // dataset's.
    if (!columnReadOnly(index.column()) && m_dataSet && !m_dataSet->readOnly())
        f |= Qt::ItemIsEditable;
    return f;
}

bool DataSetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !m_dataSet || !m_dataSet->active()
        || columnReadOnly(index.column()))
        return false;
    Field *f = columnField(index.column());
    const std::string text = value.toString().toStdString();
    // Outside browse state, a write to the row already being edited skips both branches, so
    // several cells can be filled in one edit. View rows count from 0 and record numbers from 1,
    // hence the + 1.
    if (m_dataSet->state() == DataSetState::Browse) {
        // The edit starts on the row the operator typed into.
        if (m_dataSet->viewCurrentRow() != index.row())
            m_dataSet->setRecNo(index.row() + 1);
        m_dataSet->edit();
    } else if (m_dataSet->viewCurrentRow() != index.row()) {
        // Writing into another row posts the pending one first.
        m_dataSet->setRecNo(index.row() + 1);
        m_dataSet->edit();
    }
    if (text.empty())
        f->clear();
    else if (isFloating(f->dataType()))
        f->setAsFloat(regionalTextToFloat(text));
    else if (isIntegral(f->dataType()))
        f->setAsInteger(strToInt(text));
    else
        f->setAsString(text);
    // No dataChanged is emitted here; the model emits it from rowChanged and currentChanged when
    // the dataset notifies it.
    return true;
}

void DataSetModel::dataSetChanged()
{
    beginResetModel();
    rebuildColumns();
    m_rowCount = (m_dataSet && m_dataSet->active()) ? m_dataSet->viewRowCount() : 0;
    endResetModel();
    // Called after the reset has ended, so a callback that queries the model sees the new columns
    // and rows.
    if (onCurrentChanged)
        onCurrentChanged();
}

// Compares only totals, so the difference is reported at the end of the table wherever it arose.
// Going from 5 rows to 7 announces rows 5 to 6 as inserted, and back to 5 announces the same two
// as removed. Callers emit dataChanged afterwards to refresh contents.
void DataSetModel::syncRowCount()
{
    const int now = (m_dataSet && m_dataSet->active()) ? m_dataSet->viewRowCount() : 0;
    if (now > m_rowCount) {
        beginInsertRows(QModelIndex(), m_rowCount, now - 1);
        m_rowCount = now;
        endInsertRows();
    } else if (now < m_rowCount) {
        beginRemoveRows(QModelIndex(), now, m_rowCount - 1);
        m_rowCount = now;
        endRemoveRows();
    }
}

void DataSetModel::rowChanged(int row)
{
    // Must come first: a row just appended is outside m_rowCount until then and would be skipped
    // by the check below.
    syncRowCount();
    if (row >= 0 && row < m_rowCount && !m_columns.empty())
        emit dataChanged(index(row, 0), index(row, static_cast<int>(m_columns.size()) - 1));
}

void DataSetModel::currentChanged()
{
    syncRowCount();
    // Record numbers (and so the stripes) shift with a pending new row.
    if (m_rowCount > 0 && !m_columns.empty())
        emit dataChanged(index(0, 0), index(m_rowCount - 1, static_cast<int>(m_columns.size()) - 1));
    if (onCurrentChanged)
        onCurrentChanged();
}

} // namespace zabros
