// The guard of an object that calls out to code which may close or delete
// it from inside the call (a listener that deletes its transport in OnData).
// The owner holds a reference to its current token and kills it when it
// closes or goes away; whoever calls out keeps a reference of its own across
// the call and afterwards touches nothing of the owner when the token is
// dead:
//
//   RefPtr<LivenessToken> alive = token_;
//   listener_->OnData(...);
//   if (alive->dead()) return;  // `this` may be gone
//
// Thread contract: the count may be shared across threads; dead() and Kill()
// belong to the owner's thread.
#pragma once

#include "common/base/ref_counted.h"

namespace base {

class LivenessToken : public RefCounted {
 public:
  bool dead() const { return dead_; }
  void Kill() { dead_ = true; }

 private:
  bool dead_ = false;
};

// A fresh token for an owner that opens (again).
inline RefPtr<LivenessToken> NewLivenessToken() { return MakeRefCounted<LivenessToken>(); }

// Kills the token held in `token`, if any, and drops the owner's reference.
inline void KillLivenessToken(RefPtr<LivenessToken>* token) {
  if (*token) (*token)->Kill();
  token->reset();
}

}  // namespace base
