/*
 * Shows each message in a modal QMessageBox built on the stack, so the call blocks until the user
 * has answered. The two questions share one helper and differ only in the button preset for Enter.
 * Text comes in as UTF-8 and is converted on the way to the box.
 */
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

namespace {

bool ask(const std::string &text, QMessageBox::StandardButton defaultButton, QWidget *parent)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), fromUtf8(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(defaultButton);
    // Esc or closing the window answers No, even where Yes is the default button.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

bool MessageBoxDialogs::confirm(const std::string &text)
{
    return ask(text, QMessageBox::Yes, m_parent.data());
}

bool MessageBoxDialogs::confirmDefaultNo(const std::string &text)
{
    return ask(text, QMessageBox::No, m_parent.data());
}

} // namespace zabros
