// The per-user single-instance guard: a lock file and a local socket in the
// user's runtime folder ($XDG_RUNTIME_DIR, which only the user may enter;
// the socket itself is made user-only too). Without such a folder the
// program runs unguarded rather than share a folder with other users.
//
// The first instance holds the lock for its whole life and listens on the
// socket; a later launch finds the lock held, tells the first one over the
// socket, and ends. UI thread only.

#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace piattaforma {
class BloccoFile;
}
class QLocalServer;

namespace ospite_qt {

class IstanzaUnica final : public QObject {
  Q_OBJECT
 public:
  explicit IstanzaUnica(QObject* genitore);
  ~IstanzaUnica() override;

  // Takes the guard. True: this is the first instance (or the guard could
  // not be made at all, which is written to standard error: the program
  // then runs unguarded). False: another instance holds it and has been
  // told of this launch (or did not answer within a few seconds).
  bool prendi();

  // Calls alla_seconda for every later launch that reaches this instance;
  // launches that came before this call are passed on now.
  void ascolta(std::function<void()> alla_seconda);

 private:
  void connessione();

  std::unique_ptr<piattaforma::BloccoFile> blocco_;
  QLocalServer* server_ = nullptr;
  std::function<void()> alla_seconda_;
  int arrivate_ = 0;
};

// The runtime folder the guard's files live in: the user's own (0700);
// empty when there is none, and then there is no guard.
QString cartella_runtime();

}  // namespace ospite_qt
