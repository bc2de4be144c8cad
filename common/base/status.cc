#include "common/base/status.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "common/base/string_util.h"

namespace base {

namespace {

struct CodeText {
  uint32_t code;
  std::string_view text;  // UTF-8
};

// The system's own codes. 0x80280002 and 0x80280004 have no text of their
// own on purpose: they fall back like any other code.
constexpr CodeText kStatusTexts[] = {
    {0x00280001u, "Команда запущена"},
    {0x00280002u, "Команда выполнена"},
    {0x80280001u, "Неверное имя пользователя или пароль"},
    {0x80280003u, "Неверная версия"},
    {0x80280005u, "В данный момент выполняется другая команда"},
    {0x80280006u, "Объект не найден"},
    {0x80280007u, "Драйвер не найден или остановлен"},
    {0x80280008u, "Действие прервано"},
    {0x80280009u, "Ошибка устройства или устройство не найдено"},
    {0x8028000Au, "Нет связи с устройством"},
    {0x8028000Bu, "Сессия не может быть восстановлена"},
    {0x8028000Cu, "Соединение закрыто удаленной стороной"},
    {0x8028000Du, "Удаленное устройство сообщило об ошибке"},
    {0x8028000Eu, "Таймаут при выполнении команды"},
    {0x8028000Fu, "Объект не может быть удален из-за наличия зависимых объектов"},
    {0x80280010u, "Сессия закрыта из-за остановки работы сервера"},
    {0x80290000u, "Устройством возвращена ошибка МЭК без указания причины"},
    {0x80290001u, "Неизвестная функция МЭК"},
    {0x80290002u, "Неизвестный адрес устройства МЭК"},
    {0x80290003u, "Неизвестная причина передачи МЭК"},
    {0x80290004u, "Неизвестный адрес МЭК"},
};

// What the operating system's message table would say for the general
// codes the system raises.
constexpr CodeText kSystemTexts[] = {
    // Success: a reply reported with its text ("showWriteOk") says so.
    {0x00000000u, "Операция успешно завершена"},
    {0x80004005u, "Неопознанная ошибка"},
    {0x80004001u, "Не реализовано"},
    {0x80004004u, "Операция прервана"},
    {0x80070005u, "Отказано в доступе"},
    {0x80070057u, "Параметр задан неверно"},
};

struct ErrnoText {
  int err;
  std::string_view text;  // UTF-8
};

// Texts for the errno values that most often end up in a 0x8007xxxx code
// (ResultFromErrno). Others are shown by number.
constexpr ErrnoText kErrnoTexts[] = {
    {ENOENT, "Не удается найти указанный файл"},
    {EEXIST, "Файл уже существует"},
    {ENOSPC, "Недостаточно места на диске"},
    {ENOMEM, "Недостаточно памяти для обработки команды"},
    {EBUSY, "Запрошенный ресурс занят"},
    {EAGAIN, "Ресурс временно недоступен"},
    {ETIMEDOUT, "Превышено время ожидания операции"},
    {ECONNREFUSED, "Подключение не установлено, так как конечный компьютер отверг запрос на подключение"},
    {ECONNRESET, "Удаленный хост принудительно разорвал существующее подключение"},
    {EADDRINUSE, "Обычно разрешается только одно использование адреса сокета (протокол/сетевой адрес/порт)"},
    {EPIPE, "Канал был закрыт"},
    {ENOTDIR, "Неверно задано имя папки"},
    {EISDIR, "Указанный путь является папкой"},
    {EMFILE, "Слишком много открытых файлов"},
    {EROFS, "Носитель защищен от записи"},
};

constexpr uint32_t kErrnoFacilityMask = 0xFFFF0000u;
constexpr uint32_t kErrnoFacility = 0x80070000u;

// CR, LF and '.' never occur inside a multi-byte UTF-8 sequence, so the same
// trimming serves both forms.
template <typename String>
String TrimTrailing(String text) {
  while (!text.empty()) {
    const auto c = text.back();
    if (c != '\r' && c != '\n' && c != '.') break;
    text.pop_back();
  }
  return text;
}

std::u16string ToWide(const std::string& text) {
  return NarrowToWide(text.data(), text.size());
}

std::string SystemErrorTextUtf8(int32_t code) {
  const auto ucode = static_cast<uint32_t>(code);
  for (const CodeText& row : kSystemTexts) {
    if (row.code == ucode) return TrimTrailing(std::string(row.text));
  }
  if ((ucode & kErrnoFacilityMask) == kErrnoFacility) {
    const auto err = static_cast<int>(ucode & 0xFFFFu);
    for (const ErrnoText& row : kErrnoTexts) {
      if (row.err == err) return TrimTrailing(std::string(row.text));
    }
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "Ошибка %d", static_cast<int>(code));
  return buf;
}

std::string StatusTextUtf8(StatusCode code) {
  const auto ucode = static_cast<uint32_t>(code);
  for (const CodeText& row : kStatusTexts) {
    if (row.code == ucode) return std::string(row.text);
  }
  return SystemErrorTextUtf8(code);
}

}  // namespace

std::u16string StatusText(StatusCode code) {
  return ToWide(StatusTextUtf8(code));
}

std::string StatusTextA(StatusCode code) { return StatusTextUtf8(code); }

std::u16string GetSystemErrorText(int32_t code) {
  return ToWide(SystemErrorTextUtf8(code));
}

std::string GetSystemErrorTextA(int32_t code) {
  return SystemErrorTextUtf8(code);
}

StatusCode ResultFromErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return kResultAccessDenied;
    case EINVAL:
      return kResultInvalidArg;
    default:
      break;
  }
  if (err <= 0) return kResultFail;
  const auto code = static_cast<StatusCode>(
      kErrnoFacility | (static_cast<uint32_t>(err) & 0xFFFFu));
  // EIO (5) and EUSERS (87) would read as access denied and invalid
  // argument; a plain failure is the honest answer for them.
  if (code == kResultAccessDenied || code == kResultInvalidArg) {
    return kResultFail;
  }
  return code;
}

std::u16string TrimSystemText(std::u16string text) {
  return TrimTrailing(std::move(text));
}

}  // namespace base
