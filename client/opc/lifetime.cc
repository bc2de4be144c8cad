/*
 * Keeps a set of living participants, maintained by their constructors and destructors, and a flag
 * that shutdown raises before telling them.
 */
#include "client/opc/lifetime.h"

#include <set>
#include <vector>

namespace opc {
namespace {

std::set<ShutdownParticipant*>& Participants() {
  static std::set<ShutdownParticipant*> participants;
  return participants;
}

bool stopped = false;

}  // namespace

ShutdownParticipant::ShutdownParticipant() { Participants().insert(this); }

ShutdownParticipant::~ShutdownParticipant() { Participants().erase(this); }

void ShutDownObjects() {
  stopped = true;
  // A participant's end may end others (a server releasing its groups).
  std::vector<ShutdownParticipant*> all(Participants().begin(), Participants().end());
  // The set may change during a call, so the loop walks a copy and skips participants that have
  // gone.
  for (ShutdownParticipant* participant : all)
    if (Participants().count(participant)) participant->OnShutDown();
}

bool ObjectsStopped() { return stopped; }

void RestartObjects() { stopped = false; }

}  // namespace opc
