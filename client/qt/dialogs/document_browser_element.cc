#include "client/qt/dialogs/document_browser_element.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTextBrowser>
#include <QUrl>
#include <utility>

#include "client/app/client_log.h"
#include "client/app/document_browser.h"
#include "client/qt/qt_text.h"

namespace ui {
namespace {

std::string FromQt(const QString& text) { return text.toUtf8().toStdString(); }
// Why a local file is not shown; "" when it may be.
QString CheckFile(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return QStringLiteral("Документ не найден: ") + path;
  if (!info.isFile()) return QStringLiteral("Это не файл: ") + path;
  if (info.size() > DocumentBrowserElement::kMaxFileBytes)
    return QStringLiteral("Документ слишком велик: ") + path;
  return {};
}

// Shows a file address in the browser, or why it cannot.
void ShowFile(QTextBrowser* browser, const QUrl& url) {
  const QString refusal = CheckFile(url.toLocalFile());
  if (!refusal.isEmpty()) {
    app::LogPrintf("Documentation: %s", FromQt(refusal).c_str());
    browser->setPlainText(refusal);
    return;
  }
  // HTML and Markdown by their names; anything else is plain text, whose
  // line breaks a browser reading it as HTML would lose.
  const QString suffix = QFileInfo(url.toLocalFile()).suffix().toLower();
  if (suffix == QLatin1String("html") || suffix == QLatin1String("htm")) {
    browser->setSource(url, QTextDocument::HtmlResource);
  } else if (suffix == QLatin1String("md") || suffix == QLatin1String("markdown")) {
    browser->setSource(url, QTextDocument::MarkdownResource);
  } else {
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
      const QString error = QStringLiteral("Документ не читается: ") + url.toLocalFile();
      app::LogPrintf("Documentation: %s: %s", FromQt(error).c_str(),
                     FromQt(file.errorString()).c_str());
      browser->setPlainText(error);
      return;
    }
    browser->setPlainText(QString::fromUtf8(file.readAll()));
  }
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
    auto* browser = new QTextBrowser(parent);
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
