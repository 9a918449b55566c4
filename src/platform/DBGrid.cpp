/*
 * A table view over one dataset that keeps its current row and the dataset's cursor together in
 * both directions. The delegate paints with the colours cellColors returns and sends keys typed in
 * a cell editor through the same keyDown and keyPress handlers as the view itself. Key handlers,
 * cell writes, deletions and cursor moves started from the view run through runGuarded, and for
 * writes and moves its result decides what happens next. Two flags stop loops: m_following while
 * the dataset moves the view, and m_resending while a replaced key goes back to the editor.
 */
#include "DBGrid.h"

#include "DataSet.h"
#include "Field.h"
#include "FittedText.h"

#include "KeyCode.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyledItemDelegate>

namespace zabros {

namespace {

/// Words end in an ellipsis where their cell ends; figures, codes and dates
/// are condensed into it, since any of them cut would read as another value.
TextFit fitOf(const Field *field)
{
    // A column without a field is treated as text and elided.
    switch (field ? field->dataType() : FieldType::String) {
    case FieldType::String:
    case FieldType::FixedChar:
    case FieldType::WideString:
    case FieldType::Memo:
    case FieldType::FmtMemo:
        return TextFit::Elide;
    default:
        return TextFit::Condense;
    }
}

} // namespace

namespace detail {

/// Paints the cells in the colours the grid's handler gives them, and runs
/// the grid's key handlers and its guard for the cell editor too.
class DBGridDelegate : public QStyledItemDelegate
{
public:
    explicit DBGridDelegate(DBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QColor background;
        QColor fontColor;
        // The highlight comes from cellColors alone; the selection state in the option is not
        // consulted.
        m_grid->cellColors(index.row(), index.column(), background, fontColor);
        painter->save();
        painter->fillRect(option.rect, background);
        painter->setPen(fontColor);
        painter->setFont(option.font);
        const auto align = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
        drawFittedText(*painter, option.rect.adjusted(2, 0, -2, 0), align,
                       index.data(Qt::DisplayRole).toString(), fitOf(m_grid->columnField(index.column())));
        painter->restore();
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &,
                          const QModelIndex &index) const override
    {
        auto *edit = new QLineEdit(parent);
        edit->setFrame(false);
        edit->setAlignment(Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()));
        return edit;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *edit = qobject_cast<QLineEdit *>(editor))
            edit->setText(index.data(Qt::EditRole).toString());
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override
    {
        auto *edit = qobject_cast<QLineEdit *>(editor);
        if (!edit) {
            // An editor of another kind has nothing to write, so it counts as success and does not
            // keep the editor open.
            m_commitOk = true;
            return;
        }
        const QString text = edit->text();
        // The outcome is left in m_commitOk because commitData is a signal and hands nothing back
        // to eventFilter.
        m_commitOk = m_grid->runGuarded([&] { model->setData(index, text, Qt::EditRole); });
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *editor = qobject_cast<QWidget *>(object);
        // A key being resent skips the handlers, which have already seen it.
        if (!editor || event->type() != QEvent::KeyPress || m_resending)
            return QStyledItemDelegate::eventFilter(object, event);
        auto *key = static_cast<QKeyEvent *>(event);
        const int code = keyCodeOf(key);

        if (code == 13) {
            // Enter writes the cell first, so that the key handler posts
            // the value the operator typed.
            m_commitOk = true;
            // The view answers this signal by calling setModelData before emit returns, so
            // m_commitOk is current on the next line. After a failed write the key is swallowed
            // and the editor stays open with the typed text.
            emit commitData(editor);
            if (!m_commitOk)
                return true;
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            m_grid->keyDown(13);
            return true;
        }
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Tab leaves the grid from the cell editor as from the grid.
            m_commitOk = true;
            emit commitData(editor);
            if (!m_commitOk)
                return true;
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            // The base delegate would open an editor on the next cell. Sent to the grid, where Tab
            // navigation is off, the key moves the focus on instead.
            QKeyEvent tab(QEvent::KeyPress, key->key(), key->modifiers());
            QCoreApplication::sendEvent(m_grid, &tab);
            return true;
        }

        // The key-down handler runs first and cannot stop the key; only the character handler can,
        // by emptying the text.
        m_grid->keyDown(code);
        if (!key->text().isEmpty()) {
            QString text = key->text();
            if (m_grid->keyPress(text))
                return true;
            // The text of an event cannot be changed, so a changed character travels in a new
            // event and the original is dropped. If the handler turns "." into ",", the editor
            // receives only ",".
            if (text != key->text()) {
                QKeyEvent replaced(key->type(), key->key(), key->modifiers(), text,
                                   key->isAutoRepeat(), key->count());
                // The resent event passes through this same filter; without the flag the handler
                // would be called again on its own output.
                m_resending = true;
                QCoreApplication::sendEvent(editor, &replaced);
                m_resending = false;
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    DBGrid *m_grid;
    // Mutable because setModelData is const. It is set to true before each commit from
    // eventFilter, so an earlier failure does not linger.
    mutable bool m_commitOk = true;
    bool m_resending = false;
};

} // namespace detail

DBGrid::DBGrid(QWidget *parent)
    : QTableView(parent), m_model(std::make_unique<DataSetModel>()),
      m_delegate(new detail::DBGridDelegate(this))
{
    // The view does not take ownership of the model; the unique_ptr keeps it.
    setModel(m_model.get());
    setItemDelegate(m_delegate);
    // Editing starts from the keyboard only: the edit key or a typed character. A click or double
    // click just moves the current cell.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // Nothing is ever selected; cellColors works from the current index instead.
    setSelectionMode(QAbstractItemView::NoSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setShowGrid(true);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor(0xF3, 0xF3, 0xF3));
    setPalette(pal);

    // Capturing this is sound because the grid owns the model that holds the callback.
    m_model->onCurrentChanged = [this] { followDataSetCursor(); };
}

DBGrid::~DBGrid()
{
    // The model outlives the view's use of it only if detached first.
    setModel(nullptr);
}

// The model is bound first, since the widths need its columns and the cursor its rows. Each call
// resets the column widths, including those the user has dragged.
void DBGrid::setDataSet(DataSet *dataSet)
{
    m_model->setDataSet(dataSet);
    applyDefaultWidths();
    followDataSetCursor();
}

DataSet *DBGrid::dataSet() const
{
    return m_model->dataSet();
}

int DBGrid::columnCount() const
{
    return m_model->columnCount();
}

Field *DBGrid::columnField(int column) const
{
    return m_model->columnField(column);
}

void DBGrid::setColumnReadOnly(int column, bool readOnly)
{
    m_model->setColumnReadOnly(column, readOnly);
}

int DBGrid::defaultColumnWidth() const
{
    // Ten digits of the cell font and the cell's margins.
    return 10 * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 4;
}

void DBGrid::applyDefaultWidths()
{
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    for (int c = 0; c < m_model->columnCount(); ++c)
        setColumnWidth(c, defaultColumnWidth());
}

// Starts from white and the palette's text colour, then lets the handler change them. With a
// handler set, the standard highlight colours are not applied: it receives the highlight flag and
// has to act on it itself.
void DBGrid::cellColors(int row, int column, QColor &background, QColor &fontColor) const
{
    background = QColor(Qt::white);
    fontColor = palette().color(QPalette::Text);
    const QModelIndex idx = m_model->index(row, column);
    // In the always-shown mode the row alone decides and focus is not tested; otherwise it must be
    // the exact current cell of a focused grid.
    const bool highlight = m_currentRowAlwaysShown ? currentIndex().isValid() && currentIndex().row() == row
                                                   : hasFocus() && currentIndex() == idx;
    const Field *f = m_model->columnField(column);
    if (m_cellParams && f) {
        m_cellParams(m_model->recNoOfRow(row), *f, highlight, background, fontColor);
    } else if (highlight) {
        background = palette().color(QPalette::Highlight);
        fontColor = palette().color(QPalette::HighlightedText);
    }
}

void DBGrid::setCurrentRowAlwaysShown(bool shown)
{
    m_currentRowAlwaysShown = shown;
    viewport()->update();
}

void DBGrid::setTitleColors(const QColor &background, const QColor &text, bool bold)
{
    m_titleBackground = background;
    m_titleText = text;
    m_titleBold = bold;
    // name() gives the colour as #rrggbb, so QColor(0x56, 0x7D, 0xB0) enters the style sheet as
    // #567db0 and any alpha is lost.
    horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: %1; color: %2; font-weight: %3;"
                       " border: none; border-right: 1px solid #808080;"
                       " border-bottom: 1px solid #808080; padding-left: 2px; }")
            .arg(background.name(), text.name(), bold ? QStringLiteral("bold") : QStringLiteral("normal")));
}

bool DBGrid::runGuarded(const std::function<void()> &fn)
{
    // An installed guard replaces the fallback below entirely. It must return false when fn did
    // not finish, because callers then keep the editor open or move the grid back.
    if (guard)
        return guard(fn);
    try {
        fn();
        return true;
    } catch (...) {
        // A grid with no owner's guard has no one to report to; the failed
        // step simply does not happen.
        return false;
    }
}

void DBGrid::keyDown(int key)
{
    if (onKeyDown)
        runGuarded([&] { onKeyDown(key); });
}

bool DBGrid::keyPress(QString &text)
{
    if (onKeyPress)
        runGuarded([&] { onKeyPress(text); });
    // Both callers pass text that is not empty, so empty text here means the handler discarded it.
    // Without a handler the text is unchanged and the result is false.
    return text.isEmpty();
}

// The order is key-down handler, Ctrl+Delete, character handler, then the base class, which moves
// the current cell or opens an editor.
void DBGrid::keyPressEvent(QKeyEvent *event)
{
    keyDown(keyCodeOf(event));

    if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
        // The grid's own delete-line command. An empty list has no line to
        // delete, so there is nothing to ask about either.
        DataSet *ds = dataSet();
        if (ds && ds->active() && ds->recordCount() > 0) {
            if (onDeleteLine)
                runGuarded([this] { onDeleteLine(); });
            else
                runGuarded([ds] { ds->deleteRecord(); });
        }
        // Ctrl+Delete is consumed even when there was no line to delete, so neither the character
        // handler nor the base class sees it.
        event->accept();
        return;
    }
    if (!event->text().isEmpty()) {
        QString text = event->text();
        if (keyPress(text)) {
            event->accept();
            return;
        }
        if (text != event->text()) {
            QKeyEvent replaced(event->type(), event->key(), event->modifiers(), text,
                               event->isAutoRepeat(), event->count());
            QTableView::keyPressEvent(&replaced);
            // Qt looks at the original event to decide whether the parent widget gets the key, so
            // the outcome is copied back to it.
            event->setAccepted(replaced.isAccepted());
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void DBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The base class writes an open cell editor into the previous cell first.
    QTableView::currentChanged(current, previous);
    // Repaints everything, because a highlighted row covers more cells than the two whose index
    // changed.
    viewport()->update();
    DataSet *ds = dataSet();
    // While m_following is set the change came from the dataset, which must not be moved again in
    // response.
    if (m_following || !ds || !ds->active() || !current.isValid())
        return;
    // A move sideways stays on the same record and must not reach setRecNo, which would post the
    // line being edited. Rows count from 0 and records from 1, so row 4 is record 5.
    if (ds->viewCurrentRow() != current.row()) {
        const int recNo = current.row() + 1;
        // Moving the dataset posts a pending line; if that fails the grid
        // goes back to the line the dataset stayed on.
        if (!runGuarded([ds, recNo] { ds->setRecNo(recNo); }))
            followDataSetCursor();
    }
}

// Moves the view to the dataset's row and keeps the current column, or takes column 0 when there
// is no current cell. It does nothing when the cursor has no row (-1) or the row lies outside the
// model.
void DBGrid::followDataSetCursor()
{
    DataSet *ds = dataSet();
    if (m_following || !ds || !ds->active())
        return;
    const int row = ds->viewCurrentRow();
    if (row < 0 || row >= m_model->rowCount())
        return;
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    const QModelIndex target = m_model->index(row, column);
    if (target == currentIndex())
        return;
    m_following = true;
    // This calls currentChanged before it returns, so the flag has to be set around it. NoUpdate
    // moves the current cell without touching the selection.
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
    m_following = false;
}

void DBGrid::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    // Without the always-shown mode the highlight depends on focus, so the cells are repainted
    // when it arrives.
    viewport()->update();
}

void DBGrid::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    // Repainted again on leaving, or the old highlight could stay on screen.
    viewport()->update();
}

void StyleGridTitles(DBGrid &grid)
{
    // Every column's title takes the same look, so the header holds it once.
    grid.setTitleColors(QColor(0x56, 0x7D, 0xB0), QColor(0xFF, 0xFF, 0xFF), true);
}

} // namespace zabros
