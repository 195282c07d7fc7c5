// The page's bridge: one object "ponte" over QWebChannel, and the script
// that turns it into window.tarvo in the page (ponte.js).
//
// The page calls invoca (a command) and scegli (the open dialog) with an id
// of its own; each gets exactly one risposta with that id. evento carries
// the program's events to the page. Calls are served only while the view
// shows the embedded page, and page commands reach the program only once
// its setup has run (those sent before wait, in order). Nothing the page
// sends is trusted: names and arguments are passed on as texts, and the
// program's dispatcher answers what it does not know.
// UI thread only, except where a comment says otherwise.

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "motore/esito.hpp"
#include "tarvo_lib/ospite.hpp"

class QFileDialog;
class QWidget;

namespace ospite_qt {

class Pagina;

class Ponte final : public QObject {
  Q_OBJECT
 public:
  // dialoghi: the window the open dialog belongs to.
  Ponte(Pagina* pagina, QWidget* dialoghi);

  // From now on page commands go to gestori; those sent before go now.
  void apri(tarvo_lib::Gestori* gestori);

  // Sends an event to the page's listeners.
  void emetti(const QString& nome, const QString& payload_json) { emit evento(nome, payload_json); }

  // What the page can call (over the channel).
  Q_INVOKABLE void invoca(const QString& id, const QString& nome, const QString& argomenti_json);
  Q_INVOKABLE void scegli(const QString& id, bool cartella, const QString& titolo);

 signals:
  void risposta(const QString& id, bool ok, const QString& testo);
  void evento(const QString& nome, const QString& payload_json);

 private:
  bool dalla_pagina() const;
  void passa(const QString& id, const QString& nome, const QString& argomenti_json);

  Pagina* pagina_;
  QPointer<QWidget> dialoghi_;
  tarvo_lib::Gestori* gestori_ = nullptr;
  struct Sospesa {
    QString id, nome, argomenti;
  };
  std::vector<Sospesa> sospese_;
  QPointer<QFileDialog> dialogo_;
};

// Puts the bridge into the page: the channel with ponte as "ponte", and the
// script that makes window.tarvo before the page's own scripts run (Qt's
// qwebchannel.js, read from the QtWebChannel library, with ponte.js). Fails
// when either script cannot be read.
motore::Esito<void> installa_ponte(Pagina* pagina, Ponte* ponte);

}  // namespace ospite_qt
