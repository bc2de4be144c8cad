// Property pages without a toolkit: controls that keep their state in
// maps, and a store holding the rows the tests edit.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/views/config/property_page.h"
#include "common/base/status.h"

namespace views::test {

// Controls as plain values; a list's text is its current item.
class FakeControls : public PageControls {
 public:
  struct State {
    PageControl::Kind kind = PageControl::kEdit;
    std::string text;
    bool checked = false;
    bool enabled = true;
    bool shown = true;
    std::vector<std::string> items;
    int32_t selection = -1;
  };

  // Groups share id 0 and hold no value, so they get no state. Every accessor here uses at(), so
  // an id the template does not declare throws std::out_of_range instead of creating a control.
  explicit FakeControls(const PageTemplate& page) {
    for (const PageControl& control : page.controls)
      if (control.kind != PageControl::kGroup) state[control.id].kind = control.kind;
  }

  std::string GetText(uint16_t id) const override {
    const State& s = state.at(id);
    if (s.kind == PageControl::kList || s.kind == PageControl::kColorList)
      return s.selection >= 0 ? s.items.at(s.selection) : std::string();
    return s.text;
  }
  void SetText(uint16_t id, const std::string& text) override { state.at(id).text = text; }
  int32_t GetInt(uint16_t id) const override {
    // Going through GetText lets a list be read as a number: a "1" to "5" list with selection 2
    // gives "3", hence 3.
    const std::string text = GetText(id);
    size_t used = 0;
    long long value = 0;
    try {
      value = std::stoll(text, &used);
    } catch (const std::exception&) {
      throw base::kResultInvalidArg;
    }
    // stoll stops at the first character it cannot use, so "12a" leaves used at 2 of 3 and is
    // refused, as is a number beyond 32 bits.
    if (used != text.size() || value < INT32_MIN || value > INT32_MAX)
      throw base::kResultInvalidArg;
    return static_cast<int32_t>(value);
  }
  void SetInt(uint16_t id, int32_t value) override { SetText(id, std::to_string(value)); }
  bool IsChecked(uint16_t id) const override { return state.at(id).checked; }
  void SetChecked(uint16_t id, bool checked) override { state.at(id).checked = checked; }
  void Enable(uint16_t id, bool enabled) override { state.at(id).enabled = enabled; }
  bool IsEnabled(uint16_t id) const override { return state.at(id).enabled; }
  void Show(uint16_t id, bool shown) override { state.at(id).shown = shown; }
  void SetItems(uint16_t id, const std::vector<std::string>& items) override {
    state.at(id).items = items;
    // New items drop the old selection, so a caller fills the list first and selects afterwards.
    state.at(id).selection = -1;
  }
  int32_t GetSelection(uint16_t id) const override { return state.at(id).selection; }
  void SetSelection(uint16_t id, int32_t index) override { state.at(id).selection = index; }
  void Focus(uint16_t id) override { focused = id; }
  void ReportInvalid(uint16_t id) override {
    focused = id;
    reported.push_back(id);
  }
  bool EditTransport(std::string* address) override {
    if (transport_answer.empty()) return false;
    *address = transport_answer;
    return true;
  }

  // What the operator does: each notifies the page as the toolkit would.
  void Type(PropertyPage& page, uint16_t id, const std::string& text) {
    state.at(id).text = text;
    page.OnCommand(id, 0x300);
  }
  void Click(PropertyPage& page, uint16_t id) {
    State& s = state.at(id);
    // Only a check box flips by itself; for a radio button the test sets `checked` in `state`
    // before the click.
    if (s.kind == PageControl::kCheckBox) s.checked = !s.checked;
    page.OnCommand(id, 0);
  }
  void Choose(PropertyPage& page, uint16_t id, const std::string& item) {
    State& s = state.at(id);
    // An item that is not in the list leaves nothing selected; among duplicates the last one wins.
    s.selection = -1;
    for (size_t i = 0; i < s.items.size(); ++i)
      if (s.items[i] == item) s.selection = static_cast<int32_t>(i);
    // An editable list is read from `text`, not from its items, so the choice has to be copied
    // there.
    if (s.kind == PageControl::kEditList && s.selection >= 0) s.text = item;
    page.OnCommand(id, 1);
  }

  std::map<uint16_t, State> state;
  uint16_t focused = 0;
  std::vector<uint16_t> reported;
  // What EditTransport hands back; empty stands for a cancelled dialog, which returns false and
  // leaves the address alone.
  std::string transport_answer;
};

}  // namespace views::test
