#include "client/views/shell/small_views.h"

#include <memory>

#include "client/app/view_factory.h"
#include "client/views/shell/documentation_view.h"
#include "client/views/shell/status_view.h"
#include "client/views/shell/summary_view.h"

namespace views {

void RegisterSmallViews() {
  app::RegisterViewCreator(StatusView::kTypeId, [] { return std::make_unique<StatusView>(); });
  app::RegisterViewCreator(SummaryView::kTypeId, [] { return std::make_unique<SummaryView>(); });
  app::RegisterViewCreator(DocumentationView::kTypeId,
                           [] { return std::make_unique<DocumentationView>(); });
}

}  // namespace views
