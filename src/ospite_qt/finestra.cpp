#include "ospite_qt/finestra.hpp"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace ospite_qt {

bool e_della_pagina(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("qrc") && url.host().isEmpty() &&
         url.path().startsWith(QLatin1String("/ui/")) && !url.path().contains(QLatin1String(".."));
}

bool va_al_browser(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
         url.userInfo().isEmpty();
}

Pagina::Pagina(QWebEngineProfile* profilo, QObject* genitore) : QWebEnginePage(profilo, genitore) {
  QWebEngineSettings* s = settings();
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  QWebEngineScript clic;
  clic.setName(QStringLiteral("tarvo-clic"));
  clic.setInjectionPoint(QWebEngineScript::DocumentCreation);
  clic.setWorldId(QWebEngineScript::ApplicationWorld);
  clic.setRunsOnSubFrames(false);
  clic.setSourceCode(QStringLiteral(
      "var ultimoClicTarvo;\n"
      "document.addEventListener('click', (e) => { if (e.isTrusted) ultimoClicTarvo = performance.now(); }, true);\n"));
  scripts().insert(clic);
  connect(this, &QWebEnginePage::newWindowRequested, this, &Pagina::nuova_finestra);
  // The engine commits some documents without asking (about:blank): such a
  // document gets no bridge, and the embedded page is put back at once.
  connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (!url.isEmpty() && !e_della_pagina(url)) load(QUrl(QString::fromLatin1(INDIRIZZO_PAGINA)));
  });
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origine, Feature f) { setFeaturePermission(origine, f, PermissionDeniedByUser); });
}

bool Pagina::acceptNavigationRequest(const QUrl& url, NavigationType tipo, bool principale) {
  if (e_della_pagina(url)) return true;
  // The engine calls a script's location change a link click too: only one
  // that follows a click of the user's own, noted by the host's script in a
  // world of its own where no page script reaches, goes to the browser.
  if (tipo == NavigationTypeLinkClicked && principale && va_al_browser(url)) {
    runJavaScript(QStringLiteral("typeof ultimoClicTarvo === 'number' && performance.now() - ultimoClicTarvo < 1000"),
                  QWebEngineScript::ApplicationWorld, [url](const QVariant& dal_clic) {
                    if (dal_clic.toBool()) QDesktopServices::openUrl(url);
                  });
  }
  return false;
}

// A link with a target, or window.open: no window is made (the request is
// never taken up); a link the user clicked to an https address goes to the
// system browser.
void Pagina::nuova_finestra(QWebEngineNewWindowRequest& richiesta) {
  if (richiesta.isUserInitiated() && va_al_browser(richiesta.requestedUrl()))
    QDesktopServices::openUrl(richiesta.requestedUrl());
}

Vista::Vista(QWidget* genitore) : QWebEngineView(genitore) { setAcceptDrops(false); }

void Vista::contextMenuEvent(QContextMenuEvent* evento) {
  QMenu* menu = createStandardContextMenu();
  const QWebEnginePage::WebAction ammesse[] = {
      QWebEnginePage::Undo, QWebEnginePage::Redo,  QWebEnginePage::Cut,
      QWebEnginePage::Copy, QWebEnginePage::Paste, QWebEnginePage::PasteAndMatchStyle,
      QWebEnginePage::SelectAll,
  };
  for (QAction* a : menu->actions()) {
    bool tieni = a->isSeparator();
    for (auto w : ammesse)
      if (page()->action(w) == a) tieni = true;
    if (!tieni) menu->removeAction(a);
  }
  // Separators left at the ends or side by side.
  QAction* precedente = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator() && (precedente == nullptr || precedente->isSeparator())) menu->removeAction(a);
    else precedente = a;
  }
  if (precedente != nullptr && precedente->isSeparator()) menu->removeAction(precedente);
  if (menu->actions().isEmpty()) {
    delete menu;
    return;
  }
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  menu->popup(evento->globalPos());
}

Finestra::Finestra(Pagina* pagina, std::function<void()> alla_chiusura)
    : vista_(new Vista(this)), alla_chiusura_(std::move(alla_chiusura)) {
  setObjectName(QStringLiteral("principale"));
  setWindowTitle(QStringLiteral("Tarvo"));
  setMinimumSize(760, 520);
  resize(1040, 720);
  auto* disposizione = new QVBoxLayout(this);
  disposizione->setContentsMargins(0, 0, 0, 0);
  disposizione->addWidget(vista_);
  vista_->setPage(pagina);
  centra();
}

void Finestra::centra() {
  QScreen* schermo = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (schermo == nullptr) return;
  QRect area = schermo->availableGeometry();
  QRect r(QPoint(0, 0), size());
  r.moveCenter(area.center());
  move(r.topLeft());
}

void Finestra::mostra() {
  show();
  if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

void Finestra::closeEvent(QCloseEvent* evento) {
  evento->ignore();
  if (alla_chiusura_) alla_chiusura_();
}

}  // namespace ospite_qt
