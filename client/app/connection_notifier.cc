/*
 * Reduces the connection's callbacks to a two-state record, link up or link lost, and writes to
 * the log only when that state changes. Errors from either callback lead to Lost, a login or an
 * error-free session state to Restored. A takeover takes a separate path, to a message box shown
 * from the message loop.
 */
#include "client/app/connection_notifier.h"

#include <utility>

#include "client/app/local_event_log.h"
#include "client/app/operator_prompts.h"
#include "common/base/message_loop.h"
#include "common/base/net/net_error.h"
#include "common/base/string_util.h"

namespace app {
namespace {

// The format must hold exactly one %s, which receives the error's name.
std::u16string WithErrorName(const char* format, int32_t error) {
  return base::WStringPrintf(format, base::NetErrorName(error));
}

}  // namespace

ConnectionNotifier::ConnectionNotifier(client::ClientConnection* connection,
                                       LocalEventLog* log)
    : connection_(connection), log_(log) {
  connection_->AddObserver(this);
}

ConnectionNotifier::~ConnectionNotifier() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A takeover message may still be queued with a captured this; invalidating the weak pointers
  // keeps it from running on a destroyed notifier.
  weak_factory_.InvalidateWeakPtrs();
  connection_->RemoveObserver(this);
}

void ConnectionNotifier::OnConnected() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A new login makes a later takeover news again; a session that merely recovers does not reset
  // this.
  taken_over_ = false;
  Restored(u"Связь с сервером восстановлена. Выполнен повторный вход в систему");
}

void ConnectionNotifier::OnDisconnected(int32_t error) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Lost(2, error != 0 ? WithErrorName("Связь с сервером разорвана из-за ошибки (%s)", error)
                     : u"Разрыв связи со стороны сервера");
}

void ConnectionNotifier::OnSessionState(int32_t error) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (error != 0) {
    Lost(1, WithErrorName("Нет связи с сервером (%s)", error));
  } else {
    Restored(u"Связь с сервером восстановлена");
  }
}

void ConnectionNotifier::OnTakenOver() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (taken_over_) return;
  taken_over_ = true;
  // The box runs a loop of its own: not inside the connection's
  // notification.
  if (base::IoMessageLoop* loop = base::IoMessageLoop::Current()) {
    // The weak pointer ties the task to the notifier's life.
    loop->PostTask(weak_factory_.GetWeakPtr(), [this] { ShowTakenOver(); });
  } else {
    ShowTakenOver();
  }
}

void ConnectionNotifier::ShowTakenOver() {
  ShowMessage(kTakenOverText, kTakenOverCaption, MessageIcon::kWarning);
}

void ConnectionNotifier::Lost(int32_t severity_class, std::u16string text) {
  if (lost_) {
    // The loss itself is not counted: one loss followed by ten more errors gives 10.
    ++failed_attempts_;
    return;
  }
  lost_ = true;
  failed_attempts_ = 0;
  log_->Add(severity_class, std::move(text));
}

void ConnectionNotifier::Restored(std::u16string text) {
  // The first login is no restoration.
  if (!lost_) return;
  lost_ = false;
  failed_attempts_ = 0;
  log_->Add(0, std::move(text));
}

}  // namespace app
