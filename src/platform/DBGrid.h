#pragma once

#include "DataSetModel.h"

#include <QColor>
#include <QTableView>

#include <functional>
#include <memory>

namespace zabros {

class DataSet;
class Field;

/// A data grid over one DataSet: one column per visible field (title = the
/// field's display label), the cells in the fields' display formats, in-cell
/// editing of the columns that are not read-only. The dataset cursor and the
/// grid's current row follow each other. The grid owns its model; the
/// dataset is the caller's and must outlive the grid or be detached first.
class DBGrid : public QTableView
{
    Q_OBJECT

public:
    explicit DBGrid(QWidget *parent = nullptr);
    ~DBGrid() override;

    /// Binds the grid to `dataSet` (nullptr detaches).
    void setDataSet(DataSet *dataSet);
    DataSet *dataSet() const;
    DataSetModel *dataSetModel() const { return m_model.get(); }

    /// Column `column` shows `field`; the read-only flag decides editing.
    int columnCount() const;
    Field *columnField(int column) const;
    void setColumnReadOnly(int column, bool readOnly);
    /// Width of a column of a ten-character number in the cell font.
    int defaultColumnWidth() const;

    /// Called for each data cell about to be painted with its row's record
    /// number (1-based; -1 for a line being added), its field, whether the
    /// cell is highlighted (the current cell while the grid has the focus),
    /// and the colours to paint with (in and out).
    using CellParamsHandler =
        std::function<void(int recNo, const Field &field, bool highlight, QColor &background, QColor &fontColor)>;
    void setCellParamsHandler(CellParamsHandler h) { m_cellParams = std::move(h); }
    /// The colours a cell is painted with, as the handler decides them.
    void cellColors(int row, int column, QColor &background, QColor &fontColor) const;
    /// A list of rows to choose from: the whole current row is highlighted,
    /// also while another control has the focus, so that it is always plain
    /// which row a button will act on. Off by default (the current cell,
    /// while the grid has the focus).
    void setCurrentRowAlwaysShown(bool shown);

    /// Key events of the grid before it handles them itself: a key-down
    /// handler (the key code) and a character handler that may replace the
    /// typed text (empty text discards it). The character handler also sees
    /// what is typed into the cell editor.
    std::function<void(int key)> onKeyDown;
    std::function<void(QString &text)> onKeyPress;
    /// The grid's own delete-line command (Ctrl+Delete) on a list that holds
    /// a line: the owner's handler when set (which asks and recomputes),
    /// otherwise the current line is deleted at once.
    std::function<void()> onDeleteLine;

    /// Title row colours and bold font (see StyleGridTitles).
    void setTitleColors(const QColor &background, const QColor &text, bool bold);
    QColor titleBackground() const { return m_titleBackground; }
    QColor titleTextColor() const { return m_titleText; }
    bool titleBold() const { return m_titleBold; }

    /// Runs a callable inside the owner's event guard and tells whether it
    /// ran to its end. The grid has no error handler of its own: the window
    /// installs its guard so that nothing escapes into Qt's event loop.
    std::function<bool(const std::function<void()> &)> guard;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    friend class detail::DBGridDelegate;
    bool runGuarded(const std::function<void()> &fn);
    /// Runs onKeyDown inside the guard.
    void keyDown(int key);
    /// Runs onKeyPress inside the guard; true when the character is discarded.
    bool keyPress(QString &text);
    void applyDefaultWidths();
    void followDataSetCursor();

    std::unique_ptr<DataSetModel> m_model;
    detail::DBGridDelegate *m_delegate; ///< owned by the grid as its QObject child
    CellParamsHandler m_cellParams;
    QColor m_titleBackground;
    QColor m_titleText;
    bool m_titleBold = false;
    bool m_following = false;
    bool m_currentRowAlwaysShown = false;
};

/// Title row of every column: background #567DB0, white text, bold alone.
void StyleGridTitles(DBGrid &grid);

} // namespace zabros
