#pragma once

#include <string>

namespace zabros {

/// The modal message boxes the module shows: an information box (title
/// "Information", OK), an error box (title "Error", OK) and a confirmation
/// box (title "Confirm", Yes and No, Yes the default, Esc answering No), also
/// with No the default for a question whose Yes cannot be taken back.
/// Texts are UTF-8. Tests install their own implementation to read and
/// answer the boxes.
class Dialogs
{
public:
    virtual ~Dialogs() = default;
    virtual void information(const std::string &text) = 0;
    virtual void error(const std::string &text) = 0;
    virtual bool confirm(const std::string &text) = 0;
    /// The confirmation box with No as the default button.
    virtual bool confirmNo(const std::string &text) = 0;
    /// The same box with `details` under its text, in a smaller type: what
    /// the question is about (the posting a reversal would undo).
    virtual bool confirmNo(const std::string &text, const std::string &details) = 0;
};

/// The dialogs in force; a no-op implementation until one is installed.
Dialogs &dialogs();
/// Installs `d` (not owned; nullptr restores the no-op one) and returns the previous one.
Dialogs *setDialogs(Dialogs *d);

} // namespace zabros
