// Where a UI command goes. The page container asks the active view first
// and then itself; a view asks its object commands first. FindCommandTarget
// gives the object that runs the command (often the one asked), or null
// when nothing here handles it; a command without a target is shown
// disabled and never run.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>

namespace app {

class CommandTarget {
 public:
  virtual ~CommandTarget() = default;

  virtual CommandTarget* FindCommandTarget(int32_t command_id) = 0;
  virtual bool IsCommandEnabled(int32_t command_id) = 0;
  virtual bool IsCommandChecked(int32_t command_id) = 0;
  // Runs a command this target was found for.
  virtual void OnCommand(int32_t command_id) = 0;
};

}  // namespace app
