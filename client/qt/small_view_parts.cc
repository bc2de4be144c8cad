/*
 * Installs the summary period dialog and the document browser with one call.
 */
#include "client/qt/small_view_parts.h"

#include "client/qt/document_browser_element.h"
#include "client/qt/summary_period_dialog.h"

namespace ui {

void InstallSmallViewParts() {
  InstallSummaryPeriodDialog();
  InstallDocumentBrowser();
}

}  // namespace ui
