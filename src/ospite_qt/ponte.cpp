/*
 * Carries calls from the embedded page to the program and the answers back. A command enters
 * through invoca, waits in sospese_ until apri supplies the handlers, then goes through passa,
 * which gives the program a callback that emits risposta with the same id. scegli answers through
 * the same signal, but from a file dialog and without the handlers. installa_ponte makes all this
 * reachable from the page, and has to run before the page loads, as its script is injected at
 * document creation.
 */
#include "ospite_qt/ponte.hpp"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QThread>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "motore/json/scrittore.hpp"
#include "ospite_qt/finestra.hpp"

namespace ospite_qt {

namespace {

motore::Esito<QString> leggi_risorsa(const QString& percorso) {
  QFile f(percorso);
  if (!f.open(QIODevice::ReadOnly)) return motore::fallimento("risorsa mancante: " + percorso.toStdString());
  return QString::fromUtf8(f.readAll());
}

}  // namespace

Ponte::Ponte(Pagina* pagina, QWidget* dialoghi) : QObject(pagina), pagina_(pagina), dialoghi_(dialoghi) {}

bool Ponte::dalla_pagina() const { return e_della_pagina(pagina_->url()); }

void Ponte::apri(tarvo_lib::Gestori* gestori) {
  gestori_ = gestori;
  std::vector<Sospesa> sospese;
  // Taken out first, so that a second apri has nothing to send again and the loop walks a list no
  // call back into this object can alter.
  sospese.swap(sospese_);
  for (auto& s : sospese) passa(s.id, s.nome, s.argomenti);
}

void Ponte::invoca(const QString& id, const QString& nome, const QString& argomenti_json) {
  if (!dalla_pagina()) return;
  if (gestori_ == nullptr) {
    sospese_.push_back({id, nome, argomenti_json});
    return;
  }
  passa(id, nome, argomenti_json);
}

void Ponte::passa(const QString& id, const QString& nome, const QString& argomenti_json) {
  // The program may answer after the bridge has been destroyed: the guarded pointer is then null
  // and the answer is dropped.
  QPointer<Ponte> io(this);
  tarvo_lib::Rispondi rispondi = [io, id](tarvo_lib::Risposta r) {
    const QString testo = QString::fromStdString(r.testo);
    const bool ok = r.ok;
    if (io.isNull()) return;
    if (QThread::currentThread() == io->thread()) {
      emit io->risposta(id, ok, testo);
      return;
    }
    // Answers belong to the UI thread; one that comes from elsewhere is
    // carried there.
    QMetaObject::invokeMethod(
        io.data(),
        [io, id, ok, testo] {
          if (!io.isNull()) emit io->risposta(id, ok, testo);
        },
        Qt::QueuedConnection);
  };
  gestori_->comando(nome.toStdString(), argomenti_json.toStdString(), std::move(rispondi));
}

void Ponte::scegli(const QString& id, bool cartella, const QString& titolo) {
  if (!dalla_pagina()) return;
  // One dialog at a time: the window is modal to it, so a second request
  // can only come from a script, and it is cancelled.
  if (!dialogo_.isNull() || dialoghi_.isNull()) {
    emit risposta(id, true, QStringLiteral("null"));
    return;
  }
  auto* d = new QFileDialog(dialoghi_.data(), titolo);
  d->setAttribute(Qt::WA_DeleteOnClose, true);
  d->setWindowModality(Qt::WindowModal);
  d->setOption(QFileDialog::DontUseNativeDialog, true);
  d->setDirectory(QDir::homePath());
  if (cartella) {
    d->setFileMode(QFileDialog::Directory);
    d->setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    d->setFileMode(QFileDialog::ExistingFile);
  }
  // Turns null by itself once the closed dialog is deleted, which lets the next request through.
  dialogo_ = d;
  QPointer<Ponte> io(this);
  connect(d, &QFileDialog::finished, this, [io, d, id](int esito) {
    if (io.isNull()) return;
    // Stays null when the user cancels, still sent with ok true, so the page tells a cancel from a
    // path by the text alone.
    std::string json = "null";
    const QStringList scelti = d->selectedFiles();
    if (esito == QDialog::Accepted && !scelti.isEmpty()) {
      json.clear();
      motore::json::aggiungi_testo_json(json, QFileInfo(scelti.first()).absoluteFilePath().toStdString());
    }
    emit io->risposta(id, true, QString::fromStdString(json));
  });
  d->open();
}

motore::Esito<void> installa_ponte(Pagina* pagina, Ponte* ponte) {
  auto canale_js = leggi_risorsa(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!canale_js) return motore::fallimento(canale_js.errore());
  auto ponte_js = leggi_risorsa(QStringLiteral(":/ospite_qt/ponte.js"));
  if (!ponte_js) return motore::fallimento(ponte_js.errore());

  QWebEngineScript script;
  script.setName(QStringLiteral("tarvo-ponte"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  // The wrapping function keeps the scripts' top-level declarations out of the page's globals; the
  // newline keeps a closing line comment in the first from swallowing the second.
  script.setSourceCode(QStringLiteral("(function () {\n") + *canale_js + QStringLiteral("\n") + *ponte_js +
                       QStringLiteral("\n})();\n"));
  pagina->scripts().insert(script);

  auto* canale = new QWebChannel(pagina);
  canale->registerObject(QStringLiteral("ponte"), ponte);
  // Has to be the world the script runs in: the channel's transport object is exposed only there.
  pagina->setWebChannel(canale, QWebEngineScript::MainWorld);
  return {};
}

}  // namespace ospite_qt
