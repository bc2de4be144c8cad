/*
 * Runs both Qt installers in one call, ahead of any view being made.
 */
#include "client/qt/dialogs/small_view_parts.h"

#include "client/qt/dialogs/document_browser_element.h"
#include "client/qt/dialogs/summary_period_dialog.h"

namespace ui {

void InstallSmallViewParts() {
  InstallSummaryPeriodDialog();
  InstallDocumentBrowser();
}

}  // namespace ui
