// Text handed to Qt: the QString of a UTF-8 string.
//
// Thread contract: pure; any thread.
#pragma once

#include <QString>
#include <string>

namespace ui {

inline QString ToQt(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace ui
