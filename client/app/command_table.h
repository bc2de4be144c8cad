// The commands of the command bar and of the objects' context menus: one
// fixed table of every command a view, the page container or the object
// commands can handle, with its group, captions and command bar picture.
// The command bar and the menus walk it and ask their command targets which
// entries apply; GroupCommands sorts what they keep into groups.
//
// Thread contract: the user-interface thread. The table is built on first
// use and never changes; it is destroyed by the innermost exit callback
// stack (or at process exit when there is none).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/base/sequence_checker.h"

namespace app {

struct CommandEntry {
  // Listed on the command bar even without a command target: its group
  // counts as present (and so gets its separator).
  static constexpr int32_t kListedWithoutTarget = 1 << 8;

  int32_t id;
  int32_t group;
  const char* caption;
  // On the command bar when the group is inline; null: the caption.
  const char* short_caption;
  int32_t flags;
  // Index in the command bar's picture strip; -1: none (0 is a picture).
  int32_t image;
  // The caption in menus, its key marked with '&' before it.
  const char* menu_caption;

  const char* bar_caption() const { return short_caption ? short_caption : caption; }
};

class CommandTable {
 public:
  static CommandTable& Instance();

  const std::vector<const CommandEntry*>& Entries() const { return entries_; }
  // Null when the table has no such command.
  const CommandEntry* Find(int32_t id) const;

  // The table's entries of the given ids, by group in ascending number and
  // within a group in the order given; ids not in the table are skipped.
  std::map<int32_t, std::vector<const CommandEntry*>> GroupCommands(
      const std::vector<int32_t>& ids) const;

  // Groups 0-9; "" for any other number.
  static const char* GroupName(int32_t group);
  // Shown inline, not as a drop-down named by the group.
  static bool IsInlineGroup(int32_t group);

 private:
  CommandTable();

  std::vector<const CommandEntry*> entries_;
  std::map<int32_t, const CommandEntry*> by_id_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace app
