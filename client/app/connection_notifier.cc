#include "client/app/connection_notifier.h"

#include "client/app/local_event_log.h"
#include "common/base/net/net_error.h"
#include "common/base/string_util.h"

namespace app {
namespace {

std::u16string WithErrorName(const char* format, int32_t error) {
  return base::WStringPrintf(format, base::NetErrorName(error));
}

}  // namespace

ConnectionNotifier::ConnectionNotifier(client::ClientConnection* connection)
    : connection_(connection) {
  connection_->AddObserver(this);
}

ConnectionNotifier::~ConnectionNotifier() { connection_->RemoveObserver(this); }

void ConnectionNotifier::OnConnected() {
  LocalEventLog::Instance().Add(
      0, u"Связь с сервером восстановлена. Выполнен повторный вход в систему");
}

void ConnectionNotifier::OnDisconnected(int32_t error) {
  LocalEventLog::Instance().Add(
      2, error != 0 ? WithErrorName("Связь с сервером разорвана из-за ошибки (%s)", error)
                    : u"Разрыв связи со стороны сервера");
}

void ConnectionNotifier::OnSessionState(int32_t error) {
  if (error != 0) {
    LocalEventLog::Instance().Add(1, WithErrorName("Нет связи с сервером (%s)", error));
  } else {
    LocalEventLog::Instance().Add(0, u"Связь с сервером восстановлена");
  }
}

}  // namespace app
