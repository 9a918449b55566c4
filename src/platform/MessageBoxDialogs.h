#pragma once

#include "Dialogs.h"

#include <QPointer>
#include <QWidget>

namespace zabros {

/// The real message boxes, QMessageBox with the titles and buttons of the
/// Dialogs contract, parented to the given window when it is still alive.
class MessageBoxDialogs final : public Dialogs
{
public:
    explicit MessageBoxDialogs(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

    void information(const std::string &text) override;
    void error(const std::string &text) override;
    bool confirm(const std::string &text) override;
    bool confirmNo(const std::string &text) override;
    bool confirmNo(const std::string &text, const std::string &details) override;

private:
    bool ask(const std::string &text, bool yesIsDefault, const std::string &details = {});

    QPointer<QWidget> m_parent;
};

} // namespace zabros
