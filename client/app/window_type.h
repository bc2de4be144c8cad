// The kinds of view an operator can place on a page: one fixed table of
// window types with their XML names (the "type" of a window in
// "config.xml"), titles, flags and docking size hints. A type's id is also
// the UI command that opens a view of it and the resource id of its icon.
//
// Thread contract: the table is constant; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace app {

struct WindowType {
  // At most one view of the type on a page, docked at an edge; its title is
  // always the type's title.
  static constexpr uint32_t kSingleInstance = 0x01;
  // Takes dropped TS and TIT objects (and the objects of an open-object
  // request while it is the active view).
  static constexpr uint32_t kAcceptsObjects = 0x02;
  // A single-instance view of the type docks at the bottom, not the left.
  static constexpr uint32_t kDockBottom = 0x04;
  // Not a command: never offered in menus or toolbars.
  static constexpr uint32_t kNoCommand = 0x08;
  static constexpr uint32_t kPrintable = 0x10;
  // Needs the configure right.
  static constexpr uint32_t kNeedsConfigureRight = 0x20;

  int32_t id;
  const char* name;
  const char* title;
  uint32_t flags;
  int32_t default_width;
  int32_t default_height;

  bool Has(uint32_t flag) const { return (flags & flag) != 0; }
};

// The 27 rows in their stored order.
std::span<const WindowType> WindowTypes();

// Null when no row has the id.
const WindowType* FindWindowType(int32_t id);
// The id of the row whose name equals the text without regard to case; 0
// when none does.
int32_t FindWindowTypeByName(std::string_view name);

}  // namespace app
