// ObjectSelectDialog (243 "Выбор объектов"): objects chosen from the
// object tree ("Все объекты"). The tree (1062) holds its groups, nested as
// configured; choosing one lists what lies right below it (1041), in tree
// order, groups with the group picture and the other objects with the
// object picture; several may be selected. OK gives the selected objects as a set of row
// references.
//
// The pictures come from the strip 206 (16 x 16 each: a group, an object).
//
// Thread contract: the user-interface thread, with a HostedMessageLoop.
#pragma once

#include <cstdint>
#include <set>

#include "client/qt/dialogs/modal_dialog.h"
#include "common/model/row_ref.h"

namespace model {
class ConfigStore;
}

namespace ui {

class ObjectSelectDialog : public ModalDialog {
 public:
  enum ControlId : uint16_t { kList = 1041, kTree = 1062 };

  // Offers the objects of `store` (not owned, outlives the dialog; null:
  // none).
  explicit ObjectSelectDialog(const model::ConfigStore* store);

  // The objects selected when OK was pressed.
  const std::set<model::RowRef>& result() const { return result_; }

 protected:
  void Build(QWidget* content) override;
  void OnInit() override;
  void OnOK() override;

 private:
  // Lists the children of the group.
  void FillList(model::RowRef group);

  const model::ConfigStore* const store_;
  std::set<model::RowRef> result_;
};

}  // namespace ui
