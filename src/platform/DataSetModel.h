#pragma once

#include "DataSet.h"

#include <QAbstractTableModel>

#include <functional>
#include <vector>

namespace zabros {

class DBGrid;
namespace detail {
class DBGridDelegate;
}

/// A table model over a DataSet: one column per visible field, one row per
/// view row of the dataset (the posted rows plus a pending new row). It
/// listens to the dataset and tells the views. Writing a cell puts the
/// dataset on that row in edit state and writes the field; an empty text
/// clears the field. The dataset is not owned.
class DataSetModel : public QAbstractTableModel, private DataSetObserver
{
    Q_OBJECT

public:
    explicit DataSetModel(QObject *parent = nullptr);
    ~DataSetModel() override;

    void setDataSet(DataSet *dataSet);
    DataSet *dataSet() const { return m_dataSet; }

    Field *columnField(int column) const;
    int columnForField(const Field *field) const;
    void setColumnReadOnly(int column, bool readOnly);
    bool columnReadOnly(int column) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    /// Raises what the dataset raises (a conversion error, a failed post):
    /// callers run it inside their guard.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    /// Record number of a view row: 1-based, -1 for the pending new row.
    int recNoOfRow(int row) const;

    /// Raised whenever the dataset's cursor or state moves.
    std::function<void()> onCurrentChanged;

private:
    void dataSetChanged() override;
    void rowChanged(int row) override;
    void currentChanged() override;
    void rebuildColumns();
    /// Follows rows appended or removed without a full reset.
    void syncRowCount();

    DataSet *m_dataSet = nullptr;
    std::vector<int> m_columns; ///< field index per column
    std::vector<bool> m_columnReadOnly;
    int m_rowCount = 0;
};

/// A decimal text in the regional format ("1.234,5") as a number; raises
/// ConvertError "'%s' is not a valid floating point value" otherwise.
double regionalTextToFloat(const std::string &text);

} // namespace zabros
