/*
 * Picks the property page for a table's kind and builds the element that hosts a page through one
 * replaceable factory. CreatePropertyPage returns a fresh page and stores nothing, while the
 * setter and MakePropertyPageHost share a single function-local factory object. A host can be made
 * only once a factory is installed; until then the caller gets null.
 */
#include "client/views/config/property_pages.h"

#include <utility>

#include "client/views/config/device_pages.h"
#include "client/views/config/signal_pages.h"
#include "client/views/config/simple_pages.h"
#include "client/ui/element.h"
#include "common/model/config_table.h"

namespace views {
namespace {

// Built on first use, so the order of static initialisation across files does not matter.
PropertyPageHostFactory& HostFactory() {
  static PropertyPageHostFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<PropertyPage> CreatePropertyPage(const model::ConfigTable& table,
                                                 const void* first_row) {
  switch (table.kind()) {
    case model::TABLE_TS:
      return std::make_unique<TsPage>();
    case model::TABLE_TIT:
      return std::make_unique<TitPage>();
    case model::TABLE_MODBUS_DEVICES:
      return std::make_unique<ModbusDevicePage>();
    case model::TABLE_GROUP:
      return std::make_unique<GroupPage>();
    case model::TABLE_HISTORICAL_DB:
      return std::make_unique<HistoricalDbPage>();
    case model::TABLE_EXPR:
      return std::make_unique<ExprPage>();
    case model::TABLE_SIM_ITEM:
      return std::make_unique<SimItemPage>();
    case model::TABLE_IEC_LINK: {
      // The link page depends on the row's protocol, so without a row there is nothing to choose
      // by; the other cases ignore first_row.
      if (first_row == nullptr) return nullptr;
      const uint8_t protocol = model::AsRecord<model::IecLinkRecord>(first_row)->protocol;
      if (protocol == 1) return std::make_unique<IecLinkPage>(IecLinkPage::kDialog101);
      if (protocol == 0 || protocol == 255)
        return std::make_unique<IecLinkPage>(IecLinkPage::kDialog104);
      return nullptr;
    }
    case model::TABLE_IEC_DEV:
      return std::make_unique<IecDevPage>();
    case model::TABLE_MODBUS_PORTS:
      return std::make_unique<ModbusPortPage>();
    case model::TABLE_TS_PARAMS:
      return std::make_unique<TsParamsPage>();
    default:
      // A kind without its own case gets the plain name page, provided its record has a name
      // field.
      if (table.type().FindField(model::FIELD_NAME) == nullptr) return nullptr;
      return std::make_unique<NamePage>();
  }
}

void SetPropertyPageHostFactory(PropertyPageHostFactory factory) {
  HostFactory() = std::move(factory);
}

std::unique_ptr<ui::Element> MakePropertyPageHost(PropertyPageHostDelegate* delegate) {
  // An empty std::function tests false, and calling it would throw.
  return HostFactory() ? HostFactory()(delegate) : nullptr;
}

}  // namespace views
