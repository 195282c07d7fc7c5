#include "ospite_qt/ospite_qt.hpp"

#include <QApplication>
#include <QIcon>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <cstdio>
#include <mutex>

#include "motore/informazioni.hpp"
#include "ospite_qt/debug_remoto.hpp"
#include "ospite_qt/finestra.hpp"
#include "ospite_qt/istanza.hpp"
#include "ospite_qt/ponte.hpp"
#include "ospite_qt/switch_motore.hpp"
#include "ospite_qt/vassoio.hpp"

namespace ospite_qt {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The web engine reads its switches from the environment when it starts;
// set them before it does. The debugging port opens only on loopback.
void prepara_motore_web() {
  if (qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING")) {
    const QByteArray valore = qgetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    if (auto indirizzo = indirizzo_debug_remoto(valore.toStdString())) {
      qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray::fromStdString(*indirizzo));
    } else {
      qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
      std::fprintf(stderr, "tarvo: QTWEBENGINE_REMOTE_DEBUGGING ignorata: solo 127.0.0.1:PORTA\n");
    }
  }
  if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            QByteArray::fromStdString(senza_debug_remoto(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString())));
  }
}

// When the web engine uses no GPU it paints the page in software, and Qt
// need not draw the window through OpenGL: left to itself it would still
// load the system's OpenGL driver to show the engine's image (on a machine
// without a GPU, Mesa's software renderer and LLVM with it, some 80 MB) and
// copy every frame through it. Qt's scene graph then draws in software too,
// and Qt's X11 side opens no OpenGL at all. A choice of the user's own
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND, QT_XCB_GL_INTEGRATION) stands.
// Called before the application object is made; gives whether it set
// QT_XCB_GL_INTEGRATION, which finita_scelta_opengl drops once it is read.
bool scegli_disegno() {
  if (!gpu_spenta(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString())) return false;
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return false;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  if (qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) return false;
  qputenv("QT_XCB_GL_INTEGRATION", "none");
  return true;
}

// Once the application object exists: Qt's X11 side makes its OpenGL
// choice on its first question about OpenGL, asked here if nothing asked
// yet, and keeps it; the variable is then dropped, so that the programs
// the user opens from this one (the system browser) do not inherit it.
void finita_scelta_opengl() {
  QOpenGLContext::supportsThreadedOpenGL();
  qunsetenv("QT_XCB_GL_INTEGRATION");
}

class OspiteQt final : public tarvo_lib::Ospite {
 public:
  explicit OspiteQt(std::string programma) : programma_(std::move(programma)) {}

  int esegui(tarvo_lib::Gestori& gestori, const tarvo_lib::OpzioniCiclo& opzioni) override;
  void posta(std::function<void()> compito) override;
  void esci(int codice) override;
  void mostra_finestra() override;
  void nascondi_finestra() override;
  void emetti_evento(std::string_view nome, std::string_view payload_json) override;
  motore::Esito<void> crea_vassoio(const std::vector<tarvo_lib::VoceMenu>& voci,
                                   std::string_view suggerimento) override;
  void imposta_icona(tarvo_lib::IconaVassoio icona) override;
  void imposta_suggerimento(std::string_view testo) override;
  void imposta_etichetta(std::string_view id, std::string_view etichetta) override;
  void notifica(std::string_view titolo, std::string_view corpo) override;

 private:
  // Runs f now when called on the UI thread, else posts it there.
  void sul_thread_ui(std::function<void()> f);

  std::string programma_;
  tarvo_lib::Gestori* gestori_ = nullptr;

  std::mutex mutex_;
  QObject* contesto_ = nullptr;  // guarded by mutex_: set while the loop may run
  QThread* thread_ui_ = nullptr;  // guarded by mutex_

  // UI thread only.
  Finestra* finestra_ = nullptr;
  Ponte* ponte_ = nullptr;
  Vassoio* vassoio_ = nullptr;
};

int OspiteQt::esegui(tarvo_lib::Gestori& gestori, const tarvo_lib::OpzioniCiclo& opzioni) {
  gestori_ = &gestori;
  prepara_motore_web();
  const bool senza_opengl = scegli_disegno();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Only the program's name reaches Qt: no switch of the command line
  // (--remote-debugging-port among them) is read by Qt or the web engine.
  static int argc = 1;
  static std::string nome = programma_.empty() ? std::string("tarvo") : programma_;
  static char* argv[] = {nome.data(), nullptr};
  // Never deleted: the program ends its process after the loop, without
  // tearing the web engine down.
  auto* app = new QApplication(argc, argv);
  if (senza_opengl) finita_scelta_opengl();
  QCoreApplication::setApplicationName(QStringLiteral("tarvo"));
  QCoreApplication::setApplicationVersion(qs(motore::VERSIONE));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarvo"));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(tarvo_lib::ID_APPLICAZIONE));
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/ui/icona.png")));
  QApplication::setQuitOnLastWindowClosed(false);

  auto* istanza = new IstanzaUnica(app);
  if (opzioni.istanza_unica && !istanza->prendi()) return 0;

  {
    std::lock_guard<std::mutex> l(mutex_);
    contesto_ = new QObject(app);
    thread_ui_ = app->thread();
  }

  // Off the record: the page keeps nothing on disk.
  auto* profilo = new QWebEngineProfile(app);
  profilo->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profilo->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  auto* pagina = new Pagina(profilo, profilo);
  finestra_ = new Finestra(pagina, [this] { gestori_->chiusura_richiesta(); });
  ponte_ = new Ponte(pagina, finestra_);
  if (auto e = installa_ponte(pagina, ponte_); !e) {
    std::fprintf(stderr, "avvio di Tarvo: %s\n", e.errore().c_str());
    return 1;
  }
  vassoio_ = new Vassoio(app);
  pagina->load(QUrl(QString::fromLatin1(INDIRIZZO_PAGINA)));

  QTimer::singleShot(0, contesto_, [this, istanza] {
    auto e = gestori_->prepara();
    if (!e) {
      std::fprintf(stderr, "avvio di Tarvo: %s\n", e.errore().c_str());
      QCoreApplication::exit(1);
      return;
    }
    ponte_->apri(gestori_);
    istanza->ascolta([this] { gestori_->seconda_istanza(); });
  });

  const int codice = app->exec();
  {
    std::lock_guard<std::mutex> l(mutex_);
    contesto_ = nullptr;
  }
  return codice;
}

void OspiteQt::posta(std::function<void()> compito) {
  std::lock_guard<std::mutex> l(mutex_);
  if (contesto_ == nullptr) return;
  QMetaObject::invokeMethod(contesto_, std::move(compito), Qt::QueuedConnection);
}

void OspiteQt::sul_thread_ui(std::function<void()> f) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (contesto_ == nullptr) return;
    if (QThread::currentThread() != thread_ui_) {
      QMetaObject::invokeMethod(contesto_, std::move(f), Qt::QueuedConnection);
      return;
    }
  }
  f();
}

void OspiteQt::esci(int codice) {
  sul_thread_ui([codice] { QCoreApplication::exit(codice); });
}

void OspiteQt::mostra_finestra() {
  sul_thread_ui([this] {
    if (finestra_ != nullptr) finestra_->mostra();
  });
}

void OspiteQt::nascondi_finestra() {
  sul_thread_ui([this] {
    if (finestra_ != nullptr) finestra_->hide();
  });
}

void OspiteQt::emetti_evento(std::string_view nome, std::string_view payload_json) {
  sul_thread_ui([this, n = qs(nome), p = qs(payload_json)] {
    if (ponte_ != nullptr) ponte_->emetti(n, p);
  });
}

motore::Esito<void> OspiteQt::crea_vassoio(const std::vector<tarvo_lib::VoceMenu>& voci,
                                           std::string_view suggerimento) {
  if (vassoio_ == nullptr || vassoio_->creato()) return motore::fallimento("vassoio: già creato o fuori tempo");
  return vassoio_->crea(voci, qs(suggerimento), gestori_);
}

void OspiteQt::imposta_icona(tarvo_lib::IconaVassoio icona) {
  sul_thread_ui([this, icona] {
    if (vassoio_ != nullptr) vassoio_->imposta_icona(icona);
  });
}

void OspiteQt::imposta_suggerimento(std::string_view testo) {
  sul_thread_ui([this, t = qs(testo)] {
    if (vassoio_ != nullptr) vassoio_->imposta_suggerimento(t);
  });
}

void OspiteQt::imposta_etichetta(std::string_view id, std::string_view etichetta) {
  sul_thread_ui([this, i = std::string(id), e = qs(etichetta)] {
    if (vassoio_ != nullptr) vassoio_->imposta_etichetta(i, e);
  });
}

void OspiteQt::notifica(std::string_view titolo, std::string_view corpo) {
  sul_thread_ui([this, t = qs(titolo), c = qs(corpo)] {
    if (vassoio_ != nullptr) vassoio_->notifica(t, c);
  });
}

}  // namespace

std::unique_ptr<tarvo_lib::Ospite> crea(std::string programma) {
  return std::make_unique<OspiteQt>(std::move(programma));
}

}  // namespace ospite_qt
