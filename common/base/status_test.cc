/*
 * Compares result-code texts, the errno mapping and the trimming of system texts with literals
 * written out in tables. Text rows go through ExpectStatusText, which asks for the UTF-16 and the
 * UTF-8 form of the same code. Rows outside the own table are also put to the system-text
 * functions directly, so the fallback must give the same words by either way in. A changed text or
 * code therefore has to be changed here too.
 */
#include "common/base/status.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace base {
namespace {

// Each row carries the text twice: the UTF-16 literal is converted by the
// compiler, so it checks our own conversion of the UTF-8 one.
struct TextCase {
  // Unsigned, because a failure such as 0x80280001u does not fit int32_t and would be a narrowing
  // error inside a row's braces.
  uint32_t code;
  const char16_t* wide;
  const char* narrow;
};

void ExpectStatusText(const TextCase& c) {
  SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.code);
  // The cast keeps the bits and changes the reading: 0xFFFFFFFF becomes -1, which is the number an
  // "Ошибка" text shows.
  const auto code = static_cast<StatusCode>(c.code);
  EXPECT_EQ(StatusText(code), std::u16string(c.wide));
  EXPECT_EQ(StatusTextA(code), std::string(c.narrow));
}

TEST(StatusTest, OwnCodesHaveTheirTexts) {
  const TextCase kCases[] = {
      {0x00280001u, u"Команда запущена", "Команда запущена"},
      {0x00280002u, u"Команда выполнена", "Команда выполнена"},
      {0x80280001u, u"Неверное имя пользователя или пароль",
       "Неверное имя пользователя или пароль"},
      {0x80280003u, u"Неверная версия", "Неверная версия"},
      {0x8028000Au, u"Нет связи с устройством", "Нет связи с устройством"},
      {0x8028000Fu,
       u"Объект не может быть удален из-за наличия зависимых объектов",
       "Объект не может быть удален из-за наличия зависимых объектов"},
      {0x80280010u, u"Сессия закрыта из-за остановки работы сервера",
       "Сессия закрыта из-за остановки работы сервера"},
      {0x80290000u, u"Устройством возвращена ошибка МЭК без указания причины",
       "Устройством возвращена ошибка МЭК без указания причины"},
      {0x80290004u, u"Неизвестный адрес МЭК", "Неизвестный адрес МЭК"},
  };
  for (const TextCase& c : kCases) ExpectStatusText(c);
  // The rows above use bare numbers, so these lines tie names to them: one value in full, then the
  // sign that parts failures from successes.
  EXPECT_EQ(STATUS_HAS_DEPENDENTS, static_cast<StatusCode>(0x8028000Fu));
  EXPECT_LT(STATUS_COMMAND_TIMEOUT, 0);
  EXPECT_GT(STATUS_COMMAND_DONE, 0);
}

// A code without a text is shown in signed decimal: 0x80280002 is 2150105090 unsigned, and less
// 2^32 that is -2144862206.
TEST(StatusTest, OtherCodesFallBackToSystemText) {
  const TextCase kCases[] = {
      // Gaps in the own table.
      {0x80280002u, u"Ошибка -2144862206", "Ошибка -2144862206"},
      {0x80280004u, u"Ошибка -2144862204", "Ошибка -2144862204"},
      // General codes.
      {0x80004005u, u"Неопознанная ошибка", "Неопознанная ошибка"},
      {0x80004001u, u"Не реализовано", "Не реализовано"},
      {0x80004004u, u"Операция прервана", "Операция прервана"},
      {0x80070005u, u"Отказано в доступе", "Отказано в доступе"},
      {0x80070057u, u"Параметр задан неверно", "Параметр задан неверно"},
      // Codes made from errno values.
      {0x80070000u | ENOENT, u"Не удается найти указанный файл",
       "Не удается найти указанный файл"},
      {0x80070000u | EROFS, u"Носитель защищен от записи",
       "Носитель защищен от записи"},
      {0x80070000u | ENOTSUP, u"Ошибка -2147024801", "Ошибка -2147024801"},
      // Success, said as such.
      {0x00000000u, u"Операция успешно завершена", "Операция успешно завершена"},
      // Neither own nor known.
      {0x00000002u, u"Ошибка 2", "Ошибка 2"},
      {0xFFFFFFFFu, u"Ошибка -1", "Ошибка -1"},
      {0x8029FFFFu, u"Ошибка -2144731137", "Ошибка -2144731137"},
  };
  for (const TextCase& c : kCases) {
    ExpectStatusText(c);
    const auto code = static_cast<int32_t>(c.code);
    // None of these codes is in the own table, so asking the system text directly must agree with
    // StatusText.
    EXPECT_EQ(GetSystemErrorText(code), std::u16string(c.wide));
    EXPECT_EQ(GetSystemErrorTextA(code), std::string(c.narrow));
  }
}

TEST(StatusTest, SystemTextIgnoresOwnTable) {
  // The own table is StatusText's; the system has no text for these codes.
  EXPECT_EQ(GetSystemErrorText(STATUS_HAS_DEPENDENTS), u"Ошибка -2144862193");
  // A success code gets the "Ошибка" text here as well, since the sign plays no part: 0x00280001
  // is 2621441.
  EXPECT_EQ(GetSystemErrorTextA(STATUS_COMMAND_STARTED), "Ошибка 2621441");
}

TEST(StatusTest, ResultFromErrno) {
  struct Case {
    int err;
    uint32_t code;
  };
  // On Linux EIO is 5 and EUSERS is 87 (0x57), the low halves of 0x80070005 and 0x80070057.
  // 0x12345 is wider than 16 bits and keeps only 0x2345.
  const Case kCases[] = {
      {EACCES, 0x80070005u},
      {EPERM, 0x80070005u},
      {EINVAL, 0x80070057u},
      // Their numbers would collide with the two codes above.
      {EIO, 0x80004005u},
      {EUSERS, 0x80004005u},
      {ENOENT, 0x80070002u},
      {ECONNREFUSED, 0x80070000u | ECONNREFUSED},
      {0x12345, 0x80072345u},
      {0, 0x80004005u},
      {-1, 0x80004005u},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.err);
    const StatusCode code = ResultFromErrno(c.err);
    EXPECT_EQ(static_cast<uint32_t>(code), c.code);
    // Holds for zero and negative input too, so a reported failure cannot come out as a success.
    EXPECT_LT(code, 0);
  }
  EXPECT_EQ(StatusText(ResultFromErrno(EACCES)), u"Отказано в доступе");
  EXPECT_EQ(StatusText(ResultFromErrno(EIO)), u"Неопознанная ошибка");
}

// Trimming takes the three characters in whatever order they come and stops at the first other
// one: "a.b.\n\r." loses four characters and keeps its inner period. Leading line ends stay, and a
// text made only of such characters becomes empty.
TEST(StatusTest, TrimSystemTextDropsTrailingPeriodsAndLineEnds) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  const Case kCases[] = {
      {u"Сбой...\r\n", u"Сбой"},
      {u"Неопознанная ошибка.\r\n", u"Неопознанная ошибка"},
      {u"a.b.\n\r.", u"a.b"},
      {u"\r\nтекст", u"\r\nтекст"},
      {u"...\r\n", u""},
      {u"", u""},
  };
  for (const Case& c : kCases) {
    // PrintToString is needed because a narrow stream has no output operator for UTF-16 strings.
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.in)));
    EXPECT_EQ(TrimSystemText(c.in), std::u16string(c.out));
  }
}

}  // namespace
}  // namespace base
