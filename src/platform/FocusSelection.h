#pragma once

class QWidget;

namespace zabros {

/// Edit boxes that hold their whole text selected whenever the focus reaches
/// them from the keyboard or from the program, as the edit boxes of the
/// desktop this module imitates do: what the operator types next replaces
/// the text instead of being added to it. A mouse click places the caret as
/// usual. Date pickers keep Qt's own rule, which selects their first part
/// and moves on part by part as the operator types.
///
/// Installs the behaviour on every edit box under `root` that exists now
/// (the grid's cell editors, made later, select their text themselves).
void selectTextOnFocus(QWidget *root);

/// Gives `control` the focus from the program, with its text selected by the
/// rule above also when it has the focus already (a refusal that puts the
/// focus back on the box the operator is typing in).
void focusControl(QWidget *control);

} // namespace zabros
