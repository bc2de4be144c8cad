/*
 * Writes the position into the message once, at construction, so what() carries the same numbers
 * as line() and column(); without a line, the message stays unchanged.
 */
#include "client/xml/xml_error.h"

#include "common/base/string_util.h"

namespace xml {
namespace {

std::string WithPosition(const std::string& message, int line, int column) {
  if (line <= 0)
    return message;
  return message + base::StringPrintf(" at line %d, column %d", line, column);
}

}  // namespace

Error::Error(const std::string& message, int line, int column)
    : std::runtime_error(WithPosition(message, line, column)), line_(line), column_(column) {}

}  // namespace xml
