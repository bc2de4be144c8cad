// Turns the connection's changes into local events for the operator: one
// notice when the link is lost (a break of the session, with the network
// error's name, or the session's end) and one when it is back (the session
// restored, or a login again), however many attempts lie between; the
// status line shows how many failed. A session that another login of the
// same user took over is told to the operator once, in a message: the
// connection does not log in again by itself then.
// It follows the connection from construction to destruction; the page
// container owns one for its whole life.
//
// Thread contract: the connection's (user-interface) thread; the
// connection outlives the notifier.
#pragma once

#include <cstdint>

#include "client/link/client_connection.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"

namespace app {

class LocalEventLog;

class ConnectionNotifier : public client::ConnectionObserver {
 public:
  // What the operator is told when his session was taken over.
  static constexpr const char* kTakenOverCaption = "Связь с сервером";
  static constexpr const char* kTakenOverText =
      "Сеанс работы завершен: пользователь вошел в систему на другом рабочем месте. "
      "Чтобы продолжить работу здесь, войдите в систему снова (Настройки - Вход в систему...).";

  // The notices go into the log (not owned, outlives the notifier).
  ConnectionNotifier(client::ClientConnection* connection, LocalEventLog* log);
  ~ConnectionNotifier() override;
  ConnectionNotifier(const ConnectionNotifier&) = delete;
  ConnectionNotifier& operator=(const ConnectionNotifier&) = delete;

  void OnConnected() override;
  void OnDisconnected(int32_t error) override;
  void OnSessionState(int32_t error) override;
  void OnTakenOver() override;

  // The link is lost and not yet back.
  bool lost() const { return lost_; }
  // The attempts that failed since the loss (the first one not counted).
  int32_t failed_attempts() const { return failed_attempts_; }

 private:
  // The first loss is noted; the others only counted.
  void Lost(int32_t severity_class, std::u16string text);
  void Restored(std::u16string text);
  void ShowTakenOver();

  client::ClientConnection* const connection_;
  LocalEventLog* const log_;
  bool lost_ = false;
  int32_t failed_attempts_ = 0;
  bool taken_over_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
  base::WeakPtrFactory<ConnectionNotifier> weak_factory_{this};
};

}  // namespace app
