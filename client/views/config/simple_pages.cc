/*
 * Each constructor hands PropertyPage its dialog id and a list of bindings, and has no other work
 * to do. A binding ties one control id to one record field, together with its label and, for
 * numbers, the accepted range. Most lists are written out in place; SimItemPage builds its own in
 * a lambda because its radio buttons come from a loop.
 */
#include "client/views/config/simple_pages.h"

#include <limits>

namespace views {
namespace {

// With both limits, a range leaves out no 32-bit value.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

}  // namespace

GroupPage::GroupPage()
    : PropertyPage(kDialogId, {
          bind::Flag(kSimulate, "Эмуляция", PAGE_FIELD(model::GroupRecord, simulate)),
      }) {}

// The field's range and the Steps limits differ here: the range admits 0 and anything up to
// kIntMax, while Steps is given 1 to 999.
HistoricalDbPage::HistoricalDbPage()
    : PropertyPage(kDialogId, {
          bind::Int(kDepth, PageControl::kDigits, "Глубина (дн):",
                    PAGE_FIELD(model::HistoricalDbRecord, depth), 0, kIntMax)
              .Steps(1, 999),
      }) {}

ExprPage::ExprPage()
    : PropertyPage(kDialogId, {
          bind::Text(kExpr, PageControl::kMultiLine, "Выражение:",
                     PAGE_FIELD(model::ExprRecord, expr)),
      }) {}

// The lambda runs before the base class is constructed, so it captures nothing and uses only
// static constants.
SimItemPage::SimItemPage()
    : PropertyPage(kDialogId, [] {
        using R = model::SimItemRecord;
        PageBindings bindings = {bind::Group("Тип сигнала")};
        const char* shapes[] = {"Случайный", "Пилообразный", "Скачкообразный", "Синусоидальный",
                                "Косинусоидальный"};
        // A TYP outside 1-4 shows the first.
        for (uint16_t i = 0; i < 5; ++i) {
          // The index i is both the control's offset and the TYP value, so the order of shapes
          // fixes what stored records mean. For i = 3 the button is 1096, labelled
          // "Синусоидальный", with TYP 3. A new shape belongs at the end, with the loop bound
          // raised.
          const PageBinding radio = bind::Radio(kRandom + i, shapes[i], PAGE_FIELD(R, typ), i);
          bindings.push_back(i == 0 ? radio.Other() : radio);
        }
        bindings.push_back(bind::Group(""));
        // -1: the field never set.
        bindings.push_back(bind::Int(kPeriod, PageControl::kEdit, "Период (мс):",
                                     PAGE_FIELD(R, period), kIntMin, kIntMax)
                               .Unset(-1, 60000));
        // The range reaches down to kIntMin, so it includes the -1 of an unset field. The second
        // Unset argument differs per field: 60000, 1000 and 0.
        bindings.push_back(bind::Int(kUpdateInterval, PageControl::kEdit,
                                     "Частота обновления (мс):", PAGE_FIELD(R, update_interval),
                                     kIntMin, kIntMax)
                               .Unset(-1, 1000));
        bindings.push_back(bind::Int(kPhase, PageControl::kEdit, "Фаза (мс):",
                                     PAGE_FIELD(R, phase), kIntMin, kIntMax)
                               .Unset(-1, 0));
        return bindings;
      }()) {}

// Both numbers span one byte, 0 to 255, with the same limits for Steps.
ModbusDevicePage::ModbusDevicePage()
    : PropertyPage(kDialogId, {
          bind::Flag(kDisabled, "Отключено", PAGE_FIELD(model::ModbusDeviceRecord, disabled)),
          bind::Int(kAddress, PageControl::kDigits, "Адрес:",
                    PAGE_FIELD(model::ModbusDeviceRecord, address), 0, 255)
              .Steps(0, 255),
          bind::Int(kRepeatCount, PageControl::kDigits, "Число повторов при неответе:",
                    PAGE_FIELD(model::ModbusDeviceRecord, repeat_count), 0, 255)
              .Steps(0, 255),
      }) {}

// The open fields belong to state 0 and the close fields to state 1, for labels and colours alike.
TsParamsPage::TsParamsPage()
    : PropertyPage(kDialogId, {
          bind::Text(kLabelOpen, PageControl::kEditList, "Подпись 0:",
                     PAGE_FIELD(model::TsParamsRecord, lbl_open)),
          bind::Text(kLabelClose, PageControl::kEditList, "Подпись 1:",
                     PAGE_FIELD(model::TsParamsRecord, lbl_close)),
          bind::Color(kColorOpen, "Цвет 0:", PAGE_FIELD(model::TsParamsRecord, clr_open)),
          bind::Color(kColorClose, "Цвет 1:", PAGE_FIELD(model::TsParamsRecord, clr_close)),
      }) {}

}  // namespace views
