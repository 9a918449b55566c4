#include "MessageBoxDialogs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace zabros {

namespace {

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// Room a title bar takes beside its title: the window's icon and its
/// buttons, as common desktops draw them.
constexpr int kTitleBarRoom = 120;

/// The buttons keep the texts they are known by, whatever language Qt's
/// own translations give its standard buttons; and the box is wide enough
/// for its title, which QMessageBox sizes by its text alone (a short refusal
/// would cut "Information" in the title bar).
void prepare(QMessageBox &box)
{
    const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
    if (auto *text = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        text->setMinimumWidth(title.horizontalAdvance(box.windowTitle()) + kTitleBarRoom);

    const struct {
        QMessageBox::StandardButton which;
        const char *text;
    } names[] = {{QMessageBox::Ok, "OK"}, {QMessageBox::Yes, "&Yes"}, {QMessageBox::No, "&No"}};
    for (const auto &n : names)
        if (QAbstractButton *b = box.button(n.which))
            b->setText(QString::fromLatin1(n.text));
}

} // namespace

void MessageBoxDialogs::information(const std::string &text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), fromUtf8(text),
                    QMessageBox::Ok, m_parent.data());
    prepare(box);
    box.exec();
}

void MessageBoxDialogs::error(const std::string &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), fromUtf8(text),
                    QMessageBox::Ok, m_parent.data());
    prepare(box);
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

bool MessageBoxDialogs::confirmNo(const std::string &text, const std::string &details)
{
    return ask(text, false, details);
}

bool MessageBoxDialogs::ask(const std::string &text, bool yesIsDefault, const std::string &details)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), fromUtf8(text),
                    QMessageBox::Yes | QMessageBox::No, m_parent.data());
    if (!details.empty())
        box.setInformativeText(fromUtf8(details));
    prepare(box);
    box.setDefaultButton(yesIsDefault ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace zabros
