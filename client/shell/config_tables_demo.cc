// The server demos "config-formats" and "config-transmission": logged in as
// root, the demo adds formats with colours, a disabled IEC link with a
// device and the device's transmission map through the edit history, and
// once the mirror has them opens the formats table or the device's
// transmission table on the active page.
#include <cstring>
#include <memory>
#include <string>

#include "client/app/edit_history.h"
#include "client/app/window_type.h"
#include "client/link/configuration_proxy.h"
#include "client/qt/shell/client_app.h"
#include "client/qt/shell/main_frame.h"
#include "client/qt/shell/page_container.h"
#include "client/shell/demo_registry.h"
#include "common/base/message_loop.h"
#include "common/model/config_store.h"
#include "common/model/packed_row.h"

namespace shell {
namespace {

constexpr char kLinkName[] = "Демо линия";
constexpr char kDeviceName[] = "Демо КП";

// A state machine driven by the timer: each tick runs at most one step, because a later step needs
// the id of a row that an earlier one inserted, and that id can be read only once the row shows up
// in the store. The formats variant uses step 0 and the default case, the transmission variant
// steps 0 to 3.
class ConfigTablesDemo : public Demo {
 public:
  ConfigTablesDemo(client::ClientApp& app, bool transmission)
      : app_(app), transmission_(transmission) {
    timer_.Start(100);
  }

 private:
  model::ConfigStore* Store() const { return app_.configuration(); }
  // Copies the id out of the first four bytes of the row. No row gives 0, which the steps in
  // OnTick read as "not there yet".
  int32_t Find(model::TableKind kind, const char* name) const {
    const void* row = Store()->FindRowByName(kind, name);
    int32_t id = 0;
    if (row != nullptr) std::memcpy(&id, row, sizeof id);
    return id;
  }
  app::EditHistory* History() const { return &app_.edit_history(); }
  // Without an edit history the rows are dropped silently; OnTick checks for one before it runs a
  // step.
  void Insert(model::TableKind kind, const model::FieldValueList& values) {
    if (app::EditHistory* history = History()) history->RecordInsertRows(kind, values.values());
  }
  void AddFormats() {
    const struct {
      const char* name;
      const char* open;
      const char* close;
      uint8_t open_color, close_color;
    } kFormats[] = {
        {"Выключатель", "Отключен", "Включен", 5, 4},
        {"Авария", "Норма", "Авария", 0, 4},
        {"Дверь шкафа", "Закрыта", "Открыта", 3, 6},
    };
    for (const auto& f : kFormats) {
      model::FieldValueList values(*model::FindRecordType(model::TABLE_TS_PARAMS));
      values.SetText(model::FIELD_NAME, f.name);
      values.SetText(14, f.open);
      values.SetText(15, f.close);
      values.SetValue(60, f.open_color);
      values.SetValue(61, f.close_color);
      Insert(model::TABLE_TS_PARAMS, values);
    }
  }
  // The TS and TIT rows of the store, the first few of each.
  void AddTransmissions(int32_t device) {
    // The address runs on across both tables: with four or more TS rows they take 1001 to 1004 and
    // the TIT rows start at 1005; with two TS rows the TIT rows start at 1003.
    int32_t address = 1001;
    for (model::TableKind kind : {model::TABLE_TS, model::TABLE_TIT}) {
      int taken = 0;
      Store()->schema().GetTable(kind).ForEachRow([&](int32_t id, const void*) {
        // Returning ends just this call, so the walk still visits the remaining rows and skips
        // them.
        if (taken++ >= 4) return;
        model::FieldValueList values(*model::FindRecordType(model::TABLE_IEC_TRANSMIT));
        // The transmitted object is named by two fields, its table kind and its row id, since ids
        // alone do not tell a TS row from a TIT row.
        values.SetValue(model::FIELD_ITEM_TID, static_cast<uint8_t>(kind));
        values.SetValue(model::FIELD_ITEM_RID, id);
        values.SetValue(model::FIELD_DEVICE, device);
        values.SetValue(model::FIELD_DEVICE_ITEM, address++);
        Insert(model::TABLE_IEC_TRANSMIT, values);
      });
    }
  }
  // Uses the first frame of the application; with no frame nothing opens.
  void Open(const app::WindowDescriptor& descriptor) {
    if (app_.frames().empty()) return;
    (*app_.frames().begin())->page_container()->OpenWindow(descriptor, true);
  }

  void OnTick() {
    // A tick that comes too early leaves step_ as it is, so the same step is tried again on the
    // next one.
    if (Store() == nullptr || !Store()->loaded() || History() == nullptr || History()->busy())
      return;
    // step_ already names the next step while a case runs. A case that returns keeps the timer
    // going; one that breaks ends the sequence.
    switch (step_++) {
      case 0:
        if (!transmission_) {
          AddFormats();
          // Matches no case, so the next tick goes to the default one and opens the formats table.
          step_ = 10;
          return;
        }
        {
          model::FieldValueList link(*model::FindRecordType(model::TABLE_IEC_LINK));
          link.SetText(model::FIELD_NAME, kLinkName);
          link.SetValue(model::FIELD_DISABLED, uint8_t{1});
          Insert(model::TABLE_IEC_LINK, link);
        }
        return;
      case 1: {
        // The device below needs the link's id as its parent. Stepping back undoes the increment
        // in the switch, so this case repeats until the link is found.
        if (Find(model::TABLE_IEC_LINK, kLinkName) == 0) {
          --step_;  // the mirror has not shown the link yet
          return;
        }
        model::FieldValueList device(*model::FindRecordType(model::TABLE_IEC_DEV));
        device.SetText(model::FIELD_NAME, kDeviceName);
        device.SetValue(model::FIELD_PARENT, Find(model::TABLE_IEC_LINK, kLinkName));
        Insert(model::TABLE_IEC_DEV, device);
        return;
      }
      case 2:
        // The same wait as for the link: the transmission rows carry the device's id.
        if (Find(model::TABLE_IEC_DEV, kDeviceName) == 0) {
          --step_;
          return;
        }
        AddTransmissions(Find(model::TABLE_IEC_DEV, kDeviceName));
        return;
      case 3: {
        app::WindowDescriptor descriptor(app::FindWindowType(149));
        // The path is the table name, a dot and the row id, such as IEC_DEV.7 for a device with id
        // 7.
        descriptor.AddSection("Item").SetValue(
            "path", "IEC_DEV." + std::to_string(Find(model::TABLE_IEC_DEV, kDeviceName)));
        Open(descriptor);
        break;
      }
      default:
        Open(app::WindowDescriptor(app::FindWindowType(105)));
        break;
    }
    // Reached from the two steps that open a window, so the window is opened once.
    timer_.Stop();
  }

  client::ClientApp& app_;
  bool transmission_;
  int step_ = 0;
  // Declared last, so it is destroyed first, while the fields OnTick uses still exist.
  base::MethodTimer<ConfigTablesDemo> timer_{this, &ConfigTablesDemo::OnTick};
};

// The container goes unused: the window opens some ticks later, through the application's list of
// frames.
std::unique_ptr<Demo> BuildFormatsDemo(client::ClientApp& app, client::PageContainer&) {
  return std::make_unique<ConfigTablesDemo>(app, false);
}
std::unique_ptr<Demo> BuildTransmissionDemo(client::ClientApp& app, client::PageContainer&) {
  return std::make_unique<ConfigTablesDemo>(app, true);
}

const bool formats_registered = RegisterServerDemo("config-formats", &BuildFormatsDemo);
const bool transmission_registered =
    RegisterServerDemo("config-transmission", &BuildTransmissionDemo);

}  // namespace
}  // namespace shell
