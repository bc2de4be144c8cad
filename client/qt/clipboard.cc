#include "client/qt/clipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <QStringList>

namespace ui {
namespace {

QClipboard* SystemClipboard() {
  return QGuiApplication::instance() != nullptr ? QGuiApplication::clipboard() : nullptr;
}

}  // namespace

std::string Clipboard::MimeType(std::string_view format) {
  if (format.empty() || format.size() > 64) return {};
  for (char c : format) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    if (!ok) return {};
  }
  return "application/x-client-" + std::string(format);
}

bool Clipboard::SetData(std::string_view format, const void* bytes, size_t length) {
  const std::string mime = MimeType(format);
  QClipboard* clipboard = SystemClipboard();
  if (mime.empty() || clipboard == nullptr) return false;
  // The clipboard takes a whole new set of data: copy what is there.
  auto data = new QMimeData;
  if (const QMimeData* current = clipboard->mimeData()) {
    for (const QString& type : current->formats()) data->setData(type, current->data(type));
  }
  data->setData(QString::fromStdString(mime),
                QByteArray(static_cast<const char*>(bytes), static_cast<qsizetype>(length)));
  clipboard->setMimeData(data);
  return true;
}

bool Clipboard::GetData(std::string_view format, std::vector<uint8_t>* out, size_t limit) {
  out->clear();
  const std::string mime = MimeType(format);
  QClipboard* clipboard = SystemClipboard();
  if (mime.empty() || clipboard == nullptr) return false;
  const QMimeData* current = clipboard->mimeData();
  const QString type = QString::fromStdString(mime);
  if (current == nullptr || !current->hasFormat(type)) return false;
  const QByteArray bytes = current->data(type);
  if (static_cast<size_t>(bytes.size()) > limit) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace ui
