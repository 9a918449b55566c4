#pragma once

namespace zabros {

/// Loads Qt's own translations into the host's application (qtbase_pt_BR.qm from
/// Qt's translations folder, package qt6-translations-l10n), so that Qt's
/// dialogs the workstation opens, the print dialog and the print preview's
/// toolbar, speak the operator's Portuguese. The message boxes keep the
/// titles and buttons they are given. Called by the host once its
/// QApplication exists; false when the file is not there (Qt's English then).
bool installQtTranslations();

} // namespace zabros
