// The record editor (window type 152 "RecEditor", "Параметры"): the
// property page of the objects its window descriptor names ("Item"
// sections, "path"), all of one table; objects of another table, missing
// rows and unreadable paths are passed over. The page is made when the
// view's content element makes its window (the toolkit layer hosts it in a
// scrolled pane) and loads the first row.
//
// Rows deleted on the server leave the page; when none is left the view
// asks its container to close it, by a posted task (never from inside the
// table's notification). SaveState writes the rows the page still edits.
//
// The properties panel (type 327 "NewProps", "Свойства") shows the NAME and
// DEPTH of a history database, read only, once, from its state.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/app/view_window.h"
#include "client/ui/table_layout.h"
#include "client/views/config/property_pages.h"
#include "common/base/observer.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/model/row_ref.h"

namespace model {
class ConfigTable;
}

namespace views {

class RecEditorView : public app::ViewWindow,
                      public PropertyPageHostDelegate,
                      private base::Observer {
 public:
  static constexpr int32_t kTypeId = 152;

  explicit RecEditorView(const app::ViewContext& context);
  ~RecEditorView() override;

  void LoadState(const app::WindowDescriptor& descriptor) override;
  void SaveState(app::WindowDescriptor& descriptor) override;

  // PropertyPageHostDelegate
  PropertyPage* CreatePage() override;
  void OnPageWindowGone() override;

  PropertyPage* page() const { return page_.get(); }
  const model::ConfigTable* table() const { return table_; }
  const std::vector<model::RowRef>& objects() const { return objects_; }

 private:
  // base::Observer
  void OnRowDeleting(const base::ObserverSubject& table, int32_t row_id,
                     const void* row) override;
  void CloseSelf();

  model::ConfigTable* table_ = nullptr;
  std::vector<model::RowRef> objects_;
  std::unique_ptr<PropertyPage> page_;
  SEQUENCE_CHECKER(sequence_checker_);
  base::WeakPtrFactory<RecEditorView> weak_factory_{this};
};

class NewPropsView : public app::ViewWindow {
 public:
  static constexpr int32_t kTypeId = 327;

  explicit NewPropsView(const app::ViewContext& context);
  ~NewPropsView() override;

  void LoadState(const app::WindowDescriptor& descriptor) override;

  // The texts shown, row by row: label, value.
  const std::vector<std::pair<std::u16string, std::u16string>>& rows() const { return rows_; }

 private:
  ui::TableLayout::ColumnSet columns_{{100, 100, 200}, 0};
  ui::TableLayout* layout_ = nullptr;
  std::vector<std::pair<std::u16string, std::u16string>> rows_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// Registers both views with the view factory.
void RegisterConfigViews();

}  // namespace views
