#include "client/qt/clipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <QStringList>

namespace ui {
namespace {

constexpr char kMimePrefix[] = "application/x-client-";

// The data this program last put on the clipboard; compared, never read
// through (the clipboard owns and may have deleted it).
const QMimeData* g_our_data = nullptr;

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
  return kMimePrefix + std::string(format);
}

bool Clipboard::SetData(std::string_view format, const void* bytes, size_t length) {
  const std::string mime = MimeType(format);
  QClipboard* clipboard = SystemClipboard();
  if (mime.empty() || clipboard == nullptr) return false;
  // The clipboard takes a whole new set of data. Data of this program is
  // in memory and copied whole; of another program's data only the
  // client's formats are fetched (another workstation's records), never
  // every foreign format on each write.
  const QString type = QString::fromStdString(mime);
  auto data = new QMimeData;
  if (const QMimeData* current = clipboard->mimeData()) {
    const bool ours = current == g_our_data || clipboard->ownsClipboard();
    for (const QString& other : current->formats()) {
      if (other == type || (!ours && !other.startsWith(QLatin1String(kMimePrefix)))) continue;
      data->setData(other, current->data(other));
    }
  }
  data->setData(type,
                QByteArray(static_cast<const char*>(bytes), static_cast<qsizetype>(length)));
  clipboard->setMimeData(data);
  g_our_data = data;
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
  if (bytes.isEmpty() || static_cast<size_t>(bytes.size()) > limit) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace ui
