#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "platform/DataSet.h"

class QLabel;
class QPushButton;

namespace zabros {

class Compositions;
class DBGrid;

/// The modal window "Versões da composição" that F7 opens on an empty list:
/// the entry product's versions, newest first, with when, who, how many
/// items and which is current. Enter or "Tornar atual" makes the version on
/// the current row current again, as a new version equal to it; "Excluir"
/// deletes the stored composition (its versions stay); Escape closes. It
/// works through the window's compositions, which outlive it.
class FormComposicao : public QDialog, private DataSetObserver
{
    Q_OBJECT

public:
    FormComposicao(Compositions &compositions, std::int32_t entry, std::string product,
                   QWidget *parent = nullptr);
    ~FormComposicao() override;

    /// One row per version.
    DataSet CS_Versoes;
    DBGrid *GradeVersoes = nullptr;
    QLabel *LProduto = nullptr;
    /// The items of the version on the current row ("7101 × 2, 7102 × 1").
    QLabel *LItens = nullptr;
    QPushButton *BtTornarAtual = nullptr;
    QPushButton *BtExcluirComposicao = nullptr;

    /// Reads the versions again; the newest becomes the current row.
    void LoadVersoes();
    void BtTornarAtualClick();
    void BtExcluirComposicaoClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void followCurrentRow();
    void dataSetChanged() override { followCurrentRow(); }
    void rowChanged(int) override { followCurrentRow(); }
    void currentChanged() override { followCurrentRow(); }

    Compositions &m_compositions;
    std::int32_t m_entry;
    std::string m_product;
    bool m_hasCurrent = false;
};

}  // namespace zabros
