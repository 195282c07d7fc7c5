// The tray icon with its menu, and desktop notifications.
//
// The tray icon is Qt's: a StatusNotifierItem when a host of those is on
// the session bus, an XEmbed icon otherwise. Qt picks the kind once, the
// first time anything asks it about the tray, and keeps it for the life of
// the process; so nothing here asks Qt until a tray exists. When the program
// sets up its tray and no tray is up yet (a start at login before the
// panel), Vassoio keeps the menu, the icon and the tooltip and waits: for
// org.kde.StatusNotifierWatcher to report a host on the session bus, and
// for an XEmbed tray to take its selection on the X display. Whichever comes
// first gets the icon, with all the program has set meanwhile.
// Notifications go to org.freedesktop.Notifications on the session bus;
// when no service answers, the tray icon shows the message itself (with no
// tray yet, the message is dropped).
// UI thread only.

#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "motore/esito.hpp"
#include "tarvo_lib/ospite.hpp"

class QMenu;
class QSystemTrayIcon;
class QAction;
class QDBusServiceWatcher;

namespace ospite_qt {

class OsservatoreXembed;

class Vassoio final : public QObject {
  Q_OBJECT
 public:
  explicit Vassoio(QObject* genitore);

  // Builds the icon ("ok"), its tooltip and menu, and shows it: now when a
  // tray is up, else as soon as one comes up. Menu entries call
  // gestori.voce_scelta with their id; a left click calls
  // gestori.clic_vassoio.
  motore::Esito<void> crea(const std::vector<tarvo_lib::VoceMenu>& voci, const QString& suggerimento,
                           tarvo_lib::Gestori* gestori);
  bool creato() const { return creato_; }

  // Before crea, nothing; before a tray is found, kept for it.
  void imposta_icona(tarvo_lib::IconaVassoio quale);
  void imposta_suggerimento(const QString& testo);
  void imposta_etichetta(const std::string& id, const QString& etichetta);

  // Shows a desktop notification, or the tray's message when no
  // notification service answers.
  void notifica(const QString& titolo, const QString& corpo);

 private slots:
  // org.kde.StatusNotifierWatcher's StatusNotifierHostRegistered.
  void host_sni_registrato();

 private:
  void attendi_vassoio();
  void chiedi_host_sni();
  void mostra();
  void messaggio(const QString& titolo, const QString& corpo);

  tarvo_lib::Gestori* gestori_ = nullptr;
  bool creato_ = false;
  QSystemTrayIcon* icona_ = nullptr;
  QMenu* menu_ = nullptr;
  std::map<std::string, QAction*> voci_;
  QIcon icone_[4];
  int icona_corrente_ = 0;
  QString suggerimento_;
  // While waiting for a tray.
  QPointer<QDBusServiceWatcher> osservatore_sni_;
  bool segnale_sni_ = false;
  QPointer<OsservatoreXembed> osservatore_xembed_;
};

// A menu label as Qt shows it literally: "&" is no accelerator mark.
QString etichetta_letterale(const QString& testo);

}  // namespace ospite_qt
