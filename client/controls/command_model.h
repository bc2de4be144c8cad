// Lists of commands for menus: CommandModel is the abstract list (commands,
// separators and submenus) a menu is built from; CommandList is the one
// kept in a vector, whose commands go to a command target.
//
// Thread contract: the user-interface thread; submenu models and the
// target are not owned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/sequence_checker.h"

namespace ui {

class CommandModel {
 public:
  enum Kind : int32_t { kCommand = 0, kSeparator = 3, kSubmenu = 4 };

  virtual ~CommandModel() = default;
  virtual int32_t GetCount() = 0;
  virtual int32_t GetKind(int32_t index) = 0;
  virtual void GetText(std::string* text, int32_t index) = 0;
  virtual int32_t GetId(int32_t index) = 0;
  virtual CommandModel* GetSubmenu(int32_t index) = 0;
  virtual bool IsEnabled(int32_t index);
  virtual bool IsChecked(int32_t index);
  // The pointer rests on an item.
  virtual void OnHighlight(int32_t index);
  virtual void Execute(int32_t index) = 0;
  // Before the menu of this model is shown.
  virtual void OnOpen();
};

class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  virtual void Execute(int32_t command_id) = 0;
};

struct CommandItem {
  int32_t kind = CommandModel::kCommand;
  int32_t command_id = 0;
  std::string text;
  CommandModel* submenu = nullptr;
};

class CommandList : public CommandModel {
 public:
  explicit CommandList(CommandTarget* target = nullptr) : target_(target) {}

  void set_target(CommandTarget* target) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    target_ = target;
  }
  void AddCommand(int32_t id, const std::string& text);
  void AddSeparator();
  void AddSubmenu(const std::string& text, CommandModel* submenu);
  // Outside the items: nothing.
  void RemoveAt(int32_t index);
  const std::vector<CommandItem>& items() const { return items_; }

  int32_t GetCount() override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return static_cast<int32_t>(items_.size());
  }
  int32_t GetKind(int32_t index) override;
  void GetText(std::string* text, int32_t index) override;
  int32_t GetId(int32_t index) override;
  CommandModel* GetSubmenu(int32_t index) override;
  // Nothing without a target, for a submenu or outside the items.
  void Execute(int32_t index) override;

 private:
  const CommandItem* At(int32_t index) const;

  CommandTarget* target_;
  std::vector<CommandItem> items_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
