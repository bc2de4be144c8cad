// The end of the OPC objects when the program ends: outside references may
// keep objects alive past the data link, so before the proxies go every
// live group is marked deleted (its links released, its pending delivery
// voided) and every HDA server drops its handles; from then on no class
// makes new objects.
//
// Thread contract: the thread that owns the data model.
#pragma once

namespace opc {

// An object that lets go of the data link at the end.
class ShutdownParticipant {
 public:
  virtual void OnShutDown() = 0;

 protected:
  ShutdownParticipant();
  virtual ~ShutdownParticipant();
};

// OnShutDown to every participant alive; stops the making of objects.
void ShutDownObjects();
bool ObjectsStopped();
// Objects may be made again (each test starts afresh).
void RestartObjects();

}  // namespace opc
