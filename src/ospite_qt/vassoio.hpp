// The tray icon with its menu, and desktop notifications.
//
// The tray icon is Qt's: a StatusNotifierItem when a host of those is on
// the session bus at start, an XEmbed icon otherwise. An XEmbed tray that
// comes up after the program (a panel started later at login) gets the icon
// when it appears; Qt picks its kind of tray once, so a panel that offers
// only StatusNotifierItem must be up first (an autostart entry can ask to
// start after the panel; the usual panels take XEmbed icons too).
// Notifications go to org.freedesktop.Notifications on the session bus;
// when no service answers, the tray icon shows the message itself.
// UI thread only.

#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "motore/esito.hpp"
#include "tarvo_lib/ospite.hpp"

class QMenu;
class QSystemTrayIcon;
class QAction;

namespace ospite_qt {

class Vassoio final : public QObject {
  Q_OBJECT
 public:
  explicit Vassoio(QObject* genitore);

  // Builds the icon ("ok"), its tooltip and menu, and shows it. Menu entries
  // call gestori.voce_scelta with their id; a left click calls
  // gestori.clic_vassoio.
  motore::Esito<void> crea(const std::vector<tarvo_lib::VoceMenu>& voci, const QString& suggerimento,
                           tarvo_lib::Gestori* gestori);
  bool creato() const { return icona_ != nullptr; }

  void imposta_icona(tarvo_lib::IconaVassoio quale);
  void imposta_suggerimento(const QString& testo);
  void imposta_etichetta(const std::string& id, const QString& etichetta);

  // Shows a desktop notification, or the tray's message when no
  // notification service answers.
  void notifica(const QString& titolo, const QString& corpo);

 private:
  void messaggio(const QString& titolo, const QString& corpo);

  QSystemTrayIcon* icona_ = nullptr;
  QMenu* menu_ = nullptr;
  std::map<std::string, QAction*> voci_;
  QIcon icone_[4];
};

// A menu label as Qt shows it literally: "&" is no accelerator mark.
QString etichetta_letterale(const QString& testo);

}  // namespace ospite_qt
