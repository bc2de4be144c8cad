#include "client/qt/dialogs/document_browser_element.h"

#include <errno.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QTextBrowser>
#include <QScrollBar>
#include <QUrl>
#include <utility>

#include "client/app/client_log.h"
#include "client/app/document_browser.h"
#include "client/qt/qt_text.h"
#include "platform/read_file.h"

namespace ui {
namespace {

std::string FromQt(const QString& text) { return text.toUtf8().toStdString(); }

constexpr size_t kMaxFileBytes = static_cast<size_t>(DocumentBrowserElement::kMaxFileBytes);

// The bytes of a local file, read as every file the program reads; false,
// with the pane's text in *refusal and a log line, when it is not read.
bool ReadLocalFile(const QString& path, std::string* bytes, QString* refusal) {
  const int error = platform::ReadRegularFile(FromQt(path), kMaxFileBytes, bytes);
  if (error == 0) return true;
  const char* text = error == ENOENT                     ? "Документ не найден: "
                     : error == platform::kNotRegularFile ? "Это не файл: "
                     : error == platform::kFileTooLarge   ? "Документ слишком велик: "
                                                          : "Документ не читается: ";
  if (refusal != nullptr) *refusal = QString::fromUtf8(text) + path;
  app::LogPrintf("Documentation: %s %s", FromQt(path).c_str(),
                 platform::ReadFileErrorText(error, kMaxFileBytes).c_str());
  return false;
}

// A text browser that reads the shown document and what it takes in (its
// pictures, style sheets) through ReadLocalFile: a FIFO or a device named
// by a link or a picture cannot hold up the program.
//
// A document is shown from its top until the operator scrolls it: the
// browser is made, and given its document, before its pane has a size, and
// while it has none, keeping the cursor in view scrolls the text down a
// line or two, which the first real size would otherwise keep.
class DocumentTextBrowser : public QTextBrowser {
 public:
  explicit DocumentTextBrowser(QWidget* parent) : QTextBrowser(parent) {
    // Only the operator's scrolling triggers the bar's actions.
    QObject::connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
                     [this] { scrolled_ = true; });
  }

  // A new document: shown from its top, or where the browser put its
  // anchor.
  void Shown(bool at_anchor) {
    scrolled_ = at_anchor;
    if (!at_anchor) ToTheTop();
  }

  QVariant loadResource(int type, const QUrl& name) override {
    const QUrl url = name.isRelative() && !source().isRelative() ? source().resolved(name) : name;
    if (!url.isLocalFile() && !url.scheme().isEmpty()) return QTextBrowser::loadResource(type, url);
    std::string bytes;
    // A refusal is no bytes, not nothing: given nothing, the document
    // would open the file itself.
    if (!ReadLocalFile(url.isLocalFile() ? url.toLocalFile() : url.path(), &bytes, nullptr))
      return QByteArray();
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextBrowser::resizeEvent(event);
    if (!scrolled_ && !viewport()->size().isEmpty()) ToTheTop();
  }

 private:
  void ToTheTop() {
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
  }

  bool scrolled_ = false;
};

// Shows a file address in the browser, or why it cannot.
void ShowFile(QTextBrowser* browser, const QUrl& url) {
  std::string bytes;
  QString refusal;
  if (!ReadLocalFile(url.toLocalFile(), &bytes, &refusal)) {
    browser->setPlainText(refusal);
    return;
  }
  // HTML and Markdown by their names (their pictures come through the
  // browser's loadResource); anything else is plain text, whose line
  // breaks a browser reading it as HTML would lose.
  const QString suffix = QFileInfo(url.toLocalFile()).suffix().toLower();
  if (suffix == QLatin1String("html") || suffix == QLatin1String("htm")) {
    browser->setSource(url, QTextDocument::HtmlResource);
  } else if (suffix == QLatin1String("md") || suffix == QLatin1String("markdown")) {
    browser->setSource(url, QTextDocument::MarkdownResource);
  } else {
    browser->setPlainText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
  }
  if (auto* document = dynamic_cast<DocumentTextBrowser*>(browser))
    document->Shown(url.hasFragment());
}

// A link followed inside a shown document.
void Follow(QTextBrowser* browser, const QUrl& link) {
  const QUrl url = browser->source().resolved(link);
  const std::string text = FromQt(url.toString());
  switch (app::ClassifyDocumentAddress(text)) {
    case app::DocumentAddressKind::kFile:
      ShowFile(browser, url);
      break;
    case app::DocumentAddressKind::kWeb:
      QDesktopServices::openUrl(url);
      break;
    case app::DocumentAddressKind::kRefused:
      app::LogPrintf("Documentation: the link \"%s\" is refused: only file, http and https "
                     "addresses are followed",
                     text.c_str());
      break;
  }
}

}  // namespace

DocumentBrowserElement::DocumentBrowserElement(std::function<std::string()> address)
    : address_(std::move(address)) {}

DocumentBrowserElement::~DocumentBrowserElement() = default;

void DocumentBrowserElement::AttachWindow(std::unique_ptr<NativeWindow> window) {
  ActiveXElement::AttachWindow(std::move(window));
  Show(address_ ? address_() : std::string());
}

void DocumentBrowserElement::Show(const std::string& address) {
  shown_.clear();
  switch (app::ClassifyDocumentAddress(address)) {
    case app::DocumentAddressKind::kFile: {
      if (!CreateControl(kViewerComponent)) return;
      auto* browser = qobject_cast<QTextBrowser*>(QueryControl());
      if (browser == nullptr) return;
      ShowFile(browser, QUrl(ToQt(address)));
      break;
    }
    case app::DocumentAddressKind::kWeb: {
      if (!CreateControl(kLinkComponent)) return;
      auto* label = qobject_cast<QLabel*>(QueryControl());
      if (label == nullptr) return;
      const QString escaped = ToQt(address).toHtmlEscaped();
      label->setText(QStringLiteral("Документ открывается в браузере:<br><a href=\"%1\">%1</a>")
                         .arg(escaped));
      QObject::connect(label, &QLabel::linkActivated, label, [address] {
        QDesktopServices::openUrl(QUrl(ToQt(address)));
      });
      break;
    }
    case app::DocumentAddressKind::kRefused:
      return;  // the view has logged why
  }
  shown_ = address;
}

void InstallDocumentBrowser() {
  RegisterComponent(DocumentBrowserElement::kViewerComponent, [](QWidget* parent) -> QWidget* {
    auto* browser = new DocumentTextBrowser(parent);
    // Links go through Follow, which keeps to the allowed schemes.
    browser->setOpenLinks(false);
    QObject::connect(browser, &QTextBrowser::anchorClicked, browser,
                     [browser](const QUrl& link) { Follow(browser, link); });
    return browser;
  });
  RegisterComponent(DocumentBrowserElement::kLinkComponent, [](QWidget* parent) -> QWidget* {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMargin(8);
    label->setWordWrap(true);
    return label;
  });
  app::SetDocumentBrowserFactory([](std::function<std::string()> address) {
    return std::make_unique<DocumentBrowserElement>(std::move(address));
  });
}

}  // namespace ui
