/*
 * Turns the object paths of a saved window state into row ids of one config table and puts a
 * property page on them; a second view copies two fields of one row into fixed labels. In the
 * editor, LoadState has to come before the request for the page, because it fixes the table and
 * the refs that CreatePage builds from. From then on the page's own row set is the live one:
 * deletions shrink it and SaveState writes it, while the loaded refs stay as they were. The panel
 * does all its work in LoadState and keeps only the texts.
 */
#include "client/views/config/rec_editor_view.h"

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "client/app/client_log.h"
#include "client/app/edit_history.h"
#include "common/base/code_page.h"
#include "client/app/view_factory.h"
#include "client/app/window_descriptor.h"
#include "client/link/field_text.h"
#include "client/ui/label_element.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/config_table.h"
#include "common/model/object_tree.h"

namespace views {

// RecEditorView

RecEditorView::RecEditorView(const app::ViewContext& context) : ViewWindow(context) {
  SetContentElement(MakePropertyPageHost(this));
}

RecEditorView::~RecEditorView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The host element asks this view for its page.
  SetContentElement(nullptr);
  // The page goes after the host element that was using it, and observation ends last, while the
  // members that OnRowDeleting reads still exist.
  page_.reset();
  StopObservingAll();
}

void RecEditorView::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::ConfigStore* store = context().config_store;
  if (store == nullptr) return;
  for (const app::StateSection& section : descriptor.sections) {
    if (!base::EqualsIgnoreCase(section.name(), "Item")) continue;
    const model::RowRef ref = store->ParseObjectPath(section.GetValue("path", ""));
    if (ref.kind == 0) continue;
    model::ConfigTable* table = store->schema().FindTable(ref.kind);
    if (table == nullptr) continue;
    // The first path that names an existing row fixes the table. With TS.3, TIT.4, TS.7 the rows 3
    // and 7 are kept and TIT.4 is dropped. A path whose row is missing fixes nothing, as table_ is
    // set only after FindRow succeeds.
    if (table_ != nullptr && table != table_) continue;
    if (table->FindRow(ref.id) == nullptr) continue;
    table_ = table;
    objects_.push_back(ref);
  }
  if (table_ != nullptr) Observe(table_);
}

PropertyPage* RecEditorView::CreatePage() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A repeated call returns the same page until OnPageWindowGone drops it; after that a new one is
  // built from objects_.
  if (page_ != nullptr) return page_.get();
  if (table_ == nullptr) return nullptr;
  // OnRowDeleting leaves objects_ alone, so a row may have gone since LoadState and each id is
  // looked up again. The set also merges a path given twice.
  std::set<int32_t> rows;
  for (const model::RowRef& object : objects_)
    if (table_->FindRow(object.id) != nullptr) rows.insert(object.id);
  if (rows.empty()) return nullptr;
  // The set is ordered, so the lowest id supplies the row: for 7 and 3 it is row 3.
  page_ = CreatePropertyPage(*table_, table_->FindRow(*rows.begin()));
  if (page_ == nullptr) return nullptr;
  page_->SetTable(context().config_store, table_);
  page_->SetRows(std::move(rows));
  if (app::EditHistory* history = context().edit_history) {
    // The recorder captures the history pointer and not the view, so the history has to outlive
    // the page. The outcome comes by value, which lets both its parts be moved on.
    page_->set_edit_recorder([history](model::TableKind kind, const void* old_row,
                                       const void* new_row, PropertyPage::EditOutcome outcome) {
      history->RecordEditRow(kind, old_row, new_row, std::move(outcome.settled),
                             std::move(outcome.unknown));
    });
  }
  return page_.get();
}

void RecEditorView::OnPageWindowGone() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  page_.reset();
}

void RecEditorView::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The page decides what is saved. Without one nothing is written, even when objects_ holds refs.
  if (page_ == nullptr || table_ == nullptr) return;
  model::ConfigStore* store = context().config_store;
  for (int32_t id : page_->rows()) {
    // Without a store the path is put together by hand as kind name, dot and id, such as "TS.7".
    descriptor.AddSection("Item").SetValue(
        "path", store != nullptr ? store->FormatObjectPath(table_->kind(), id, false)
                                 : std::string(model::KindName(table_->kind())) + "." +
                                       std::to_string(id));
  }
}

void RecEditorView::OnRowDeleting(const base::ObserverSubject& table, int32_t row_id,
                                  const void*) {
  if (page_ == nullptr || &table != table_) return;
  // Only the deletion that empties the page gets past these checks to the post. With rows 3 and 7,
  // deleting 3 leaves {7} and returns below; deleting 7 posts the close.
  if (page_->rows().count(row_id) == 0) return;
  page_->RemoveRow(row_id);
  if (!page_->rows().empty()) return;
  // Not from inside the table's notification: the container takes the view
  // apart.
  base::IoMessageLoop* loop = base::IoMessageLoop::Current();
  if (loop == nullptr) return;
  // The view may be destroyed before the task runs; the weak pointer keeps the task from reaching
  // it then.
  loop->PostTask(weak_factory_.GetWeakPtr(), [](RecEditorView* view) { view->CloseSelf(); });
}

void RecEditorView::CloseSelf() {
  if (container() != nullptr) container()->RequestCloseView(this);
}

// NewPropsView

NewPropsView::NewPropsView(const app::ViewContext& context) : ViewWindow(context) {
  auto panel = std::make_unique<ui::Element>();
  panel->SetBackground(std::make_unique<ui::SolidBackground>(ui::Color{0xFFFFFFFFu}));
  auto layout = std::make_unique<ui::TableLayout>(5, 5);
  // A borrowed pointer: the panel owns the layout and the view's content element is the panel, so
  // it holds only while that element stays in place.
  layout_ = layout.get();
  panel->SetLayout(std::move(layout));
  SetContentElement(std::move(panel));
}

NewPropsView::~NewPropsView() = default;

void NewPropsView::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const app::StateSection* section = descriptor.FindSection("Item");
  model::ConfigStore* store = context().config_store;
  if (section == nullptr || store == nullptr) return;
  const model::RowRef ref = store->ParseObjectPath(section->GetValue("path", ""));
  // A path that leads to no node with a row, or to a row of another kind, leaves the panel blank.
  const model::ObjectTreeNode* node = store->FindObjectNode(ref.kind, ref.id);
  if (node == nullptr || node->row() == nullptr) return;
  if (ref.kind != model::TABLE_HISTORICAL_DB) return;
  const model::RecordType& type = *model::FindRecordType(ref.kind);
  struct Line {
    const char* label;
    uint8_t field;
    int32_t span;
  };
  for (const Line& line : {Line{"Имя:", model::FIELD_NAME, 2}, Line{"Глубина:", model::FIELD_DEPTH, 1}}) {
    const model::FieldDescriptor* field = type.FindField(line.field);
    if (field == nullptr) continue;
    // The length is in bytes, not characters: "Имя:" is 7 bytes in UTF-8.
    const std::u16string label = base::NarrowToWide(line.label, std::strlen(line.label));
    const std::string value_text = client::FieldValueToText(node->row(), *field);
    const std::u16string value = base::NarrowToWide(value_text.data(), value_text.size());
    rows_.emplace_back(label, value);
    auto* caption = new ui::LabelElement(label);
    caption->SetBounds(ui::Rect{0, 0, 0, 19});
    // Read only: the panel shows what the row held when it was opened.
    auto* text = new ui::LabelElement(value);
    text->SetBounds(ui::Rect{0, 0, 0, 19});
    content_element()->AddChild(caption);
    content_element()->AddChild(text);
    // Both rows are given the same column set, so captions and values line up. The name's value
    // then spans two columns from column 1, the depth's just one.
    layout_->AddRow(22, &columns_);
    layout_->SetCell(caption, 0);
    layout_->SetCell(text, 1, line.span);
  }
  content_element()->Layout();
}

void RegisterConfigViews() {
  app::RegisterViewCreator(RecEditorView::kTypeId, [](const app::ViewContext& context) {
    return std::make_unique<RecEditorView>(context);
  });
  app::RegisterViewCreator(NewPropsView::kTypeId, [](const app::ViewContext& context) {
    return std::make_unique<NewPropsView>(context);
  });
}

}  // namespace views
