#include "ospite_qt/vassoio.hpp"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "ospite_qt/osservatore_xembed.hpp"

namespace ospite_qt {

namespace {

// Where a desktop's StatusNotifierItem hosts are announced (Qt asks the same).
const QString OSSERVATORE_SNI = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString PERCORSO_SNI = QStringLiteral("/StatusNotifierWatcher");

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
  gestori_ = gestori;
  icona_corrente_ = 0;
  suggerimento_ = suggerimento;
  creato_ = true;
  attendi_vassoio();
  return {};
}

void Vassoio::attendi_vassoio() {
  const bool su_x11 = QGuiApplication::platformName() == QLatin1String("xcb");
  if (su_x11) {
    auto* x = new OsservatoreXembed(this);
    if (!x->attivo()) {
      // No way to tell whether a tray is up: leave it to Qt.
      delete x;
      mostra();
      return;
    }
    osservatore_xembed_ = x;
    connect(x, &OsservatoreXembed::comparso, this, [this] { mostra(); });
    if (x->presente()) {
      mostra();
      return;
    }
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // No session bus: on X11 the XEmbed tray alone is waited for; elsewhere
    // nothing can be, and Qt makes its own choice.
    if (!su_x11) mostra();
    return;
  }
  // Watched before the first question, so that a host coming up in between
  // is not missed.
  osservatore_sni_ =
      new QDBusServiceWatcher(OSSERVATORE_SNI, bus, QDBusServiceWatcher::WatchForRegistration, this);
  connect(osservatore_sni_, &QDBusServiceWatcher::serviceRegistered, this, [this] { chiedi_host_sni(); });
  segnale_sni_ = bus.connect(OSSERVATORE_SNI, PERCORSO_SNI, OSSERVATORE_SNI,
                             QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(host_sni_registrato()));
  chiedi_host_sni();
}

void Vassoio::host_sni_registrato() { chiedi_host_sni(); }

void Vassoio::chiedi_host_sni() {
  if (icona_ != nullptr) return;
  QDBusMessage m = QDBusMessage::createMethodCall(OSSERVATORE_SNI, PERCORSO_SNI,
                                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Get"));
  m << OSSERVATORE_SNI << QStringLiteral("IsStatusNotifierHostRegistered");
  // A watcher that is not running is not started for this question.
  m.setAutoStartService(false);
  // Asynchronous: a watcher that is slow to answer must not hold the UI.
  auto* attesa = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(m, 10000), this);
  connect(attesa, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QDBusVariant> r = *w;
    if (!r.isError() && r.value().variant().toBool()) mostra();
    w->deleteLater();
  });
}

void Vassoio::mostra() {
  if (icona_ != nullptr) return;
  // Found: nothing more to wait for. Deleted later, as this may run inside
  // one of their signals.
  if (osservatore_xembed_) osservatore_xembed_->deleteLater();
  if (osservatore_sni_) osservatore_sni_->deleteLater();
  if (segnale_sni_) {
    QDBusConnection::sessionBus().disconnect(OSSERVATORE_SNI, PERCORSO_SNI, OSSERVATORE_SNI,
                                             QStringLiteral("StatusNotifierHostRegistered"), this,
                                             SLOT(host_sni_registrato()));
    segnale_sni_ = false;
  }
  // The first use of QSystemTrayIcon: Qt now picks the kind of tray it finds.
  icona_ = new QSystemTrayIcon(icone_[icona_corrente_], this);
  icona_->setToolTip(suggerimento_);
  icona_->setContextMenu(menu_);
  connect(icona_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason motivo) {
    if (motivo == QSystemTrayIcon::Trigger) gestori_->clic_vassoio();
  });
  icona_->show();
}

void Vassoio::imposta_icona(tarvo_lib::IconaVassoio quale) {
  if (!creato_) return;
  icona_corrente_ = indice(quale);
  if (icona_ != nullptr) icona_->setIcon(icone_[icona_corrente_]);
}

void Vassoio::imposta_suggerimento(const QString& testo) {
  if (!creato_) return;
  suggerimento_ = testo;
  if (icona_ != nullptr) icona_->setToolTip(testo);
}

void Vassoio::imposta_etichetta(const std::string& id, const QString& etichetta) {
  auto it = voci_.find(id);
  if (it != voci_.end()) it->second->setText(etichetta_letterale(etichetta));
}

void Vassoio::messaggio(const QString& titolo, const QString& corpo) {
  // No tray yet: the message is dropped (asking Qt would fix its choice).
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
  suggerimenti.insert(QStringLiteral("desktop-entry"), QString::fromUtf8(tarvo_lib::ID_APPLICAZIONE));
  m << QStringLiteral("Tarvo") << 0u << QString::fromUtf8(tarvo_lib::ID_APPLICAZIONE) << titolo << corpo << QStringList()
    << suggerimenti << -1;
  // Asynchronous: a daemon that is slow to answer must not hold the UI.
  auto* attesa = new QDBusPendingCallWatcher(bus.asyncCall(m, 10000), this);
  connect(attesa, &QDBusPendingCallWatcher::finished, this, [this, titolo, corpo](QDBusPendingCallWatcher* w) {
    if (w->isError()) messaggio(titolo, corpo);
    w->deleteLater();
  });
}

}  // namespace ospite_qt
