#include "MessageBoxDialogs.h"

#include <QMessageBox>
#include <QPushButton>

namespace zabros {

namespace {

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

void MessageBoxDialogs::information(const std::string &text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), fromUtf8(text),
                    QMessageBox::Ok, m_parent.data());
    box.exec();
}

void MessageBoxDialogs::error(const std::string &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), fromUtf8(text),
                    QMessageBox::Ok, m_parent.data());
    box.exec();
}

bool MessageBoxDialogs::confirm(const std::string &text)
{
    return ask(text, true);
}

bool MessageBoxDialogs::confirmNo(const std::string &text)
{
    return ask(text, false);
}

bool MessageBoxDialogs::ask(const std::string &text, bool yesIsDefault)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), fromUtf8(text),
                    QMessageBox::Yes | QMessageBox::No, m_parent.data());
    box.setDefaultButton(yesIsDefault ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace zabros
