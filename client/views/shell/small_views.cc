/*
 * Ties each shell view's window type to a creator, so that app::ViewFactory can build the view
 * from its type number and a context.
 */
#include "client/views/shell/small_views.h"

#include <memory>

#include "client/app/view_factory.h"
#include "client/views/shell/documentation_view.h"
#include "client/views/shell/status_view.h"
#include "client/views/shell/summary_view.h"

namespace views {

// The creators capture nothing, so they stay valid after this returns.
void RegisterSmallViews() {
  app::RegisterViewCreator(StatusView::kTypeId, [](const app::ViewContext& context) {
    return std::make_unique<StatusView>(context);
  });
  app::RegisterViewCreator(SummaryView::kTypeId, [](const app::ViewContext& context) {
    return std::make_unique<SummaryView>(context);
  });
  app::RegisterViewCreator(DocumentationView::kTypeId, [](const app::ViewContext& context) {
    return std::make_unique<DocumentationView>(context);
  });
}

}  // namespace views
