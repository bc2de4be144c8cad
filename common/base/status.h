// Result codes and their texts for the operator.
//
// A service reports the outcome of a request as a 32-bit result code: a
// negative value is a failure. The system's own codes live in facility 0x28
// (0x0028xxxx successes, 0x8028xxxx failures); failures reported by IEC
// 60870-5 devices in facility 0x29. Each own code has a fixed Russian text;
// both programs carry the same table, so a code that the server puts into a
// reply is shown by the client with the same words. Any other code (the
// general failures below, errors of the operating system as 0x8007xxxx) gets
// the system's text for it, or "Ошибка <code>" when there is none.
//
// Thread contract: every function here is pure and may be called from any
// thread. None of them fails.
#pragma once

#include <cstdint>
#include <string>

namespace base {

using StatusCode = int32_t;

// The system's own codes.
inline constexpr StatusCode STATUS_COMMAND_STARTED = static_cast<StatusCode>(0x00280001u);
inline constexpr StatusCode STATUS_COMMAND_DONE = static_cast<StatusCode>(0x00280002u);
inline constexpr StatusCode STATUS_BAD_USER_OR_PASSWORD = static_cast<StatusCode>(0x80280001u);
inline constexpr StatusCode STATUS_BAD_VERSION = static_cast<StatusCode>(0x80280003u);
inline constexpr StatusCode STATUS_COMMAND_BUSY = static_cast<StatusCode>(0x80280005u);
inline constexpr StatusCode STATUS_OBJECT_NOT_FOUND = static_cast<StatusCode>(0x80280006u);
inline constexpr StatusCode STATUS_DRIVER_NOT_FOUND = static_cast<StatusCode>(0x80280007u);
inline constexpr StatusCode STATUS_ABORTED = static_cast<StatusCode>(0x80280008u);
inline constexpr StatusCode STATUS_DEVICE_ERROR = static_cast<StatusCode>(0x80280009u);
inline constexpr StatusCode STATUS_NO_CONNECTION = static_cast<StatusCode>(0x8028000Au);
inline constexpr StatusCode STATUS_SESSION_NOT_RESTORED = static_cast<StatusCode>(0x8028000Bu);
inline constexpr StatusCode STATUS_CLOSED_BY_PEER = static_cast<StatusCode>(0x8028000Cu);
inline constexpr StatusCode STATUS_REMOTE_DEVICE_ERROR = static_cast<StatusCode>(0x8028000Du);
inline constexpr StatusCode STATUS_COMMAND_TIMEOUT = static_cast<StatusCode>(0x8028000Eu);
inline constexpr StatusCode STATUS_HAS_DEPENDENTS = static_cast<StatusCode>(0x8028000Fu);
inline constexpr StatusCode STATUS_SERVER_STOPPED = static_cast<StatusCode>(0x80280010u);
inline constexpr StatusCode STATUS_IEC_ERROR = static_cast<StatusCode>(0x80290000u);
inline constexpr StatusCode STATUS_IEC_BAD_TYPE = static_cast<StatusCode>(0x80290001u);
inline constexpr StatusCode STATUS_IEC_BAD_COMMON_ADDRESS = static_cast<StatusCode>(0x80290002u);
inline constexpr StatusCode STATUS_IEC_BAD_CAUSE = static_cast<StatusCode>(0x80290003u);
inline constexpr StatusCode STATUS_IEC_BAD_OBJECT_ADDRESS = static_cast<StatusCode>(0x80290004u);

// General codes that the system raises itself. Their values are the ones the
// peers of the wire protocol know, so they must not change.
inline constexpr StatusCode kResultFail = static_cast<StatusCode>(0x80004005u);
inline constexpr StatusCode kResultNotImplemented = static_cast<StatusCode>(0x80004001u);
inline constexpr StatusCode kResultAbort = static_cast<StatusCode>(0x80004004u);
inline constexpr StatusCode kResultAccessDenied = static_cast<StatusCode>(0x80070005u);
inline constexpr StatusCode kResultInvalidArg = static_cast<StatusCode>(0x80070057u);

// The text of a code: the own table first, then GetSystemErrorText.
std::u16string StatusText(StatusCode code);
// The same text in UTF-8 (for log lines).
std::string StatusTextA(StatusCode code);

// The system's text for a code outside the own table, with the trailing
// period and line end dropped; "Ошибка <code as signed decimal>" for a code
// the system has no text for.
std::u16string GetSystemErrorText(int32_t code);
// The same text in UTF-8.
std::string GetSystemErrorTextA(int32_t code);

// The result code for an errno value: EACCES and EPERM give
// kResultAccessDenied, EINVAL kResultInvalidArg; any other positive errno e
// gives 0x8007xxxx with e in the low 16 bits, except EIO and EUSERS, whose
// numbers would read as the access-denied and invalid-argument codes and so
// give kResultFail. Zero or a negative value gives kResultFail too: the
// caller is reporting a failure, so it must never turn into a success.
StatusCode ResultFromErrno(int err);

// Drops every trailing CR, LF and '.' of a system text: "text...\r\n" gives
// "text".
std::u16string TrimSystemText(std::u16string text);

}  // namespace base
