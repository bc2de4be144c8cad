// The state of every piece of equipment, as the equipment tree shows it:
// 0 unknown, 1 switched off, 2 cut off, 3 working. The program keeps one
// over its configuration store (the value specs), reached through the
// views' context; a listener hears every change of a state.
//
// Thread contract: the user-interface thread. Listeners are not owned and
// leave before they go.
#pragma once

#include <cstdint>

namespace app {

class EquipmentStateListener {
 public:
  virtual void OnSpecStateChanged(uint8_t kind, int32_t id, int32_t state) = 0;

 protected:
  virtual ~EquipmentStateListener() = default;
};

class EquipmentStates {
 public:
  // The state of the object; 0 when none is known.
  virtual int32_t GetState(uint8_t kind, int32_t id) const = 0;
  virtual void AddListener(EquipmentStateListener* listener) = 0;
  virtual void RemoveListener(EquipmentStateListener* listener) = 0;

 protected:
  virtual ~EquipmentStates() = default;
};

}  // namespace app
