#include "ospite_qt/vassoio.hpp"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "ospite_qt/ospite_qt.hpp"

namespace ospite_qt {

namespace {

const char* const FILE_ICONE[4] = {
    ":/icons/vassoio-ok.png",
    ":/icons/vassoio-corso.png",
    ":/icons/vassoio-pausa.png",
    ":/icons/vassoio-errore.png",
};

int indice(tarvo_lib::IconaVassoio quale) {
  switch (quale) {
    case tarvo_lib::IconaVassoio::ok: return 0;
    case tarvo_lib::IconaVassoio::corso: return 1;
    case tarvo_lib::IconaVassoio::pausa: return 2;
    case tarvo_lib::IconaVassoio::errore: return 3;
  }
  return 0;
}

}  // namespace

QString etichetta_letterale(const QString& testo) {
  QString s = testo;
  s.replace(QLatin1Char('&'), QLatin1String("&&"));
  return s;
}

Vassoio::Vassoio(QObject* genitore) : QObject(genitore) {}

motore::Esito<void> Vassoio::crea(const std::vector<tarvo_lib::VoceMenu>& voci, const QString& suggerimento,
                                  tarvo_lib::Gestori* gestori) {
  for (int i = 0; i < 4; ++i) {
    QPixmap p;
    if (!p.load(QString::fromLatin1(FILE_ICONE[i])) || p.isNull())
      return motore::fallimento(std::string("icona del vassoio non leggibile: ") + (FILE_ICONE[i] + 2));
    icone_[i] = QIcon(p);
  }
  menu_ = new QMenu();
  for (const auto& v : voci) {
    if (v.separatore) {
      menu_->addSeparator();
      continue;
    }
    if (v.id.empty()) return motore::fallimento("voce del menu senza id: " + v.etichetta);
    if (voci_.count(v.id) != 0) return motore::fallimento("voce del menu doppia: " + v.id);
    QAction* a = menu_->addAction(etichetta_letterale(QString::fromStdString(v.etichetta)));
    a->setEnabled(true);
    const std::string id = v.id;
    connect(a, &QAction::triggered, this, [gestori, id] { gestori->voce_scelta(id); });
    voci_[id] = a;
  }
  icona_ = new QSystemTrayIcon(icone_[0], this);
  icona_->setToolTip(suggerimento);
  icona_->setContextMenu(menu_);
  connect(icona_, &QSystemTrayIcon::activated, this, [gestori](QSystemTrayIcon::ActivationReason motivo) {
    if (motivo == QSystemTrayIcon::Trigger) gestori->clic_vassoio();
  });
  // With no tray yet Qt keeps the icon and shows it once a tray appears.
  icona_->show();
  return {};
}

void Vassoio::imposta_icona(tarvo_lib::IconaVassoio quale) {
  if (icona_ != nullptr) icona_->setIcon(icone_[indice(quale)]);
}

void Vassoio::imposta_suggerimento(const QString& testo) {
  if (icona_ != nullptr) icona_->setToolTip(testo);
}

void Vassoio::imposta_etichetta(const std::string& id, const QString& etichetta) {
  auto it = voci_.find(id);
  if (it != voci_.end()) it->second->setText(etichetta_letterale(etichetta));
}

void Vassoio::messaggio(const QString& titolo, const QString& corpo) {
  if (icona_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable())
    icona_->showMessage(titolo, corpo, icone_[0], 10000);
}

void Vassoio::notifica(const QString& titolo, const QString& corpo) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    messaggio(titolo, corpo);
    return;
  }
  QDBusMessage m = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap suggerimenti;
  suggerimenti.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(ID_APPLICAZIONE));
  m << QStringLiteral("Tarvo") << 0u << QString::fromLatin1(ID_APPLICAZIONE) << titolo << corpo << QStringList()
    << suggerimenti << -1;
  // Asynchronous: a daemon that is slow to answer must not hold the UI.
  auto* attesa = new QDBusPendingCallWatcher(bus.asyncCall(m, 10000), this);
  connect(attesa, &QDBusPendingCallWatcher::finished, this, [this, titolo, corpo](QDBusPendingCallWatcher* w) {
    if (w->isError()) messaggio(titolo, corpo);
    w->deleteLater();
  });
}

}  // namespace ospite_qt
