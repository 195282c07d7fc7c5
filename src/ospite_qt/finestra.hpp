// The window "principale" and its page, locked to the embedded page.
//
// The web engine serves only what the program embeds: every navigation to
// an address outside qrc:/ui/ is refused, no new window is ever made, a drop
// does not navigate, permission requests and downloads are refused, and a
// document the engine commits without asking (about:blank) is replaced by
// the page again. A click of the user on an https link (the guide's, in
// place or in a new window) is handed to the system browser instead; a
// script's own navigation never is. UI thread only.

#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <functional>

class QCloseEvent;
class QContextMenuEvent;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;

namespace ospite_qt {

// The address of the embedded page.
inline const char* const INDIRIZZO_PAGINA = "qrc:/ui/index.html";

// Whether url is one of the embedded page's files (qrc:/ui/...).
bool e_della_pagina(const QUrl& url);

// Whether a navigation or a new-window request for url, made by the user
// clicking a link, opens the system browser: https links with a host only.
bool va_al_browser(const QUrl& url);

class Pagina final : public QWebEnginePage {
  Q_OBJECT
 public:
  explicit Pagina(QWebEngineProfile* profilo, QObject* genitore);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType tipo, bool principale) override;

 private:
  void nuova_finestra(QWebEngineNewWindowRequest& richiesta);
};

class Vista final : public QWebEngineView {
  Q_OBJECT
 public:
  explicit Vista(QWidget* genitore);

 protected:
  // Only the editing entries (cut, copy, paste, select all, undo, redo):
  // no reload, no page source, no "open in a new window".
  void contextMenuEvent(QContextMenuEvent* evento) override;
};

class Finestra final : public QWidget {
  Q_OBJECT
 public:
  // Created hidden, 1040 x 720 (at least 760 x 520), centred on its screen.
  // alla_chiusura is called for every close request, which is refused.
  Finestra(Pagina* pagina, std::function<void()> alla_chiusura);

  // Shows the window, restores it from the minimised state and gives it the
  // focus.
  void mostra();

 protected:
  void closeEvent(QCloseEvent* evento) override;

 private:
  void centra();

  Vista* vista_;
  std::function<void()> alla_chiusura_;
};

}  // namespace ospite_qt
