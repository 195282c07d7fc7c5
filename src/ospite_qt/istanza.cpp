#include "ospite_qt/istanza.hpp"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>

#include "piattaforma/piattaforma.hpp"
#include "tarvo_lib/ospite.hpp"

namespace ospite_qt {

namespace {

// What a later launch sends: one short line.
constexpr char RICHIESTA[] = "mostra\n";

QString percorso(const char* estensione) {
  return cartella_runtime() + QLatin1Char('/') + QString::fromUtf8(tarvo_lib::ID_APPLICAZIONE) + QLatin1String(estensione);
}

void avvisa(const std::string& testo) { std::fprintf(stderr, "tarvo: %s\n", testo.c_str()); }

// Tells the first instance. It may have taken the lock a moment ago and not
// be listening yet: try again for a few seconds.
bool avvisa_la_prima() {
  const QString nome = percorso(".sock");
  QDeadlineTimer scadenza(5000);
  while (true) {
    QLocalSocket s;
    s.connectToServer(nome);
    if (s.waitForConnected(1000)) {
      s.write(RICHIESTA, sizeof RICHIESTA - 1);
      const bool scritto = s.waitForBytesWritten(2000);
      s.disconnectFromServer();
      if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(1000);
      if (scritto) return true;
    }
    if (scadenza.hasExpired()) return false;
    QThread::msleep(50);
  }
}

}  // namespace

QString cartella_runtime() {
  // Qt checks that the folder belongs to the user and is 0700 (and makes a
  // private one under the temporary folder when XDG_RUNTIME_DIR is unset).
  // When it finds none, it gives nothing: the temporary folder itself is
  // shared by every user, whose files there would decide for this one.
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

IstanzaUnica::IstanzaUnica(QObject* genitore) : QObject(genitore) {}
IstanzaUnica::~IstanzaUnica() = default;

bool IstanzaUnica::prendi() {
  if (cartella_runtime().isEmpty()) {
    avvisa("istanza unica non garantita: nessuna cartella di runtime riservata all'utente");
    return true;
  }
  auto b = piattaforma::sistema().blocca_file(percorso(".lock").toStdString());
  if (!b) {
    if (b.errore().occupato) {
      if (!avvisa_la_prima()) avvisa("un'altra istanza di Tarvo è attiva ma non risponde");
      return false;
    }
    avvisa("istanza unica non garantita: " + b.errore().testo);
    return true;
  }
  blocco_ = std::move(*b);

  const QString nome = percorso(".sock");
  // The lock is ours: a socket left there belongs to an instance that died.
  QLocalServer::removeServer(nome);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(nome)) {
    avvisa("istanza unica: " + server_->errorString().toStdString());
    return true;
  }
  connect(server_, &QLocalServer::newConnection, this, &IstanzaUnica::connessione);
  return true;
}

void IstanzaUnica::connessione() {
  while (QLocalSocket* s = server_->nextPendingConnection()) {
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    connect(s, &QLocalSocket::readyRead, this, [this, s] {
      // Only a whole request counts; anything longer is no launch of ours.
      if (s->bytesAvailable() > 64) {
        s->abort();
        return;
      }
      if (!s->canReadLine()) return;
      const QByteArray riga = s->readLine();
      s->disconnectFromServer();
      if (riga != QByteArray(RICHIESTA)) return;
      if (alla_seconda_) alla_seconda_();
      else ++arrivate_;
    });
  }
}

void IstanzaUnica::ascolta(std::function<void()> alla_seconda) {
  alla_seconda_ = std::move(alla_seconda);
  for (; arrivate_ > 0; --arrivate_) alla_seconda_();
}

}  // namespace ospite_qt
