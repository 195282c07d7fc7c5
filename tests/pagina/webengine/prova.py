#!/usr/bin/python3
"""The page in the engine the desktop program embeds: Qt WebEngine 6.4, that is
Chromium 102. The browser tests drive a newer Chromium; this run walks the
page through every view in the old one, with a canned stand-in of the program
injected at document creation (as the host injects its bridge), and fails on
any console warning or error, any security-policy violation, and any text that
ran as markup. A screenshot of each step goes to the output folder.

Usage: prova.py UI_FOLDER OUTPUT_FOLDER   (under an X server: xvfb-run -a ...)
"""

import atexit
import functools
import http.server
import json
import os
import shutil
import sys
import tempfile
import threading

if os.geteuid() == 0:
    os.environ.setdefault('QTWEBENGINE_DISABLE_SANDBOX', '1')   # the sandbox cannot run as root
os.environ.setdefault('QTWEBENGINE_CHROMIUM_FLAGS', '--disable-gpu')
if 'XDG_RUNTIME_DIR' not in os.environ:
    os.environ['XDG_RUNTIME_DIR'] = tempfile.mkdtemp(prefix='tarvo-webengine-')
    atexit.register(shutil.rmtree, os.environ['XDG_RUNTIME_DIR'], True)

from PyQt6.QtCore import QTimer, QUrl  # noqa: E402
from PyQt6.QtWebEngineCore import QWebEnginePage, QWebEngineScript  # noqa: E402
from PyQt6.QtWebEngineWidgets import QWebEngineView  # noqa: E402
from PyQt6.QtWidgets import QApplication  # noqa: E402

QUI = os.path.dirname(os.path.abspath(__file__))
UI, USCITA = sys.argv[1], sys.argv[2]
os.makedirs(USCITA, exist_ok=True)


class Servizio(http.server.SimpleHTTPRequestHandler):
    """Serves the page's files, same-origin, on a loopback port."""

    def log_message(self, *argomenti):
        pass


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Servizio, directory=UI))
threading.Thread(target=server.serve_forever, daemon=True).start()

app = QApplication(sys.argv[:1])
problemi = []


class Pagina(QWebEnginePage):
    def javaScriptConsoleMessage(self, livello, messaggio, riga, fonte):
        print(f'console {livello.name}: {messaggio} ({fonte}:{riga})')
        if livello != QWebEnginePage.JavaScriptConsoleMessageLevel.InfoMessageLevel:
            problemi.append(messaggio)


vista = QWebEngineView()
pagina = Pagina(vista)   # Qt 6's default profile is off the record: fresh each run
vista.setPage(pagina)
copione = QWebEngineScript()
with open(os.path.join(QUI, 'programma.js'), encoding='utf-8') as f:
    copione.setSourceCode(f.read())
copione.setInjectionPoint(QWebEngineScript.InjectionPoint.DocumentCreation)
copione.setWorldId(QWebEngineScript.ScriptWorldId.MainWorld)
pagina.scripts().insert(copione)
vista.resize(1040, 720)
vista.show()

with open(os.path.join(QUI, 'percorso.json'), encoding='utf-8') as f:
    passi = json.load(f)
indice = 0


def avanti():
    global indice
    if indice >= len(passi):
        pagina.runJavaScript("""JSON.stringify({
            motore: navigator.userAgent,
            violazioni: window.__violazioni,
            iniettato: window.__iniettato === undefined ? null : window.__iniettato,
            immagini: document.images.length,
            altezza: window.__altezza,
            chiamate: [...new Set(window.__chiamate)].sort(),
        })""", fine)
        return
    nome, codice = passi[indice]
    indice += 1

    def fotografa(_):
        vista.grab().save(os.path.join(USCITA, nome + '.png'))
        QTimer.singleShot(50, avanti)

    pagina.runJavaScript(codice, lambda _: QTimer.singleShot(400, lambda: fotografa(None)))


def fine(testo):
    esito = json.loads(testo)
    print(json.dumps(esito, indent=1))
    if 'Chrome/102.' not in esito['motore']:
        problemi.append('not the embedded engine: ' + esito['motore'])
    if esito['violazioni']:
        problemi.append('security-policy violations: %r' % esito['violazioni'])
    if esito['iniettato'] is not None or esito['immagini'] != 2:
        problemi.append('a text ran as markup')
    if esito['altezza'] < 10000 * 34:
        problemi.append('the restore browser does not hold the 10,000 entries (%d px)' % esito['altezza'])
    attese = sorted(['stato_app', 'riepilogo_indice', 'r2_leggi', 'r2_prova', 'r2_salva', 'config_leggi', 'anteprima',
                     'config_salva', 'sfoglia', 'versioni', 'ripristina', 'storico', 'log_di_oggi', 'ai_stato',
                     'avvio_automatico', 'info'])
    if esito['chiamate'] != attese:
        problemi.append('commands called: %r' % esito['chiamate'])
    for p in problemi:
        print('PROBLEMA:', p)
    print('1 passed, 0 failed' if not problemi else '0 passed, 1 failed')
    app.exit(1 if problemi else 0)


def caricata(ok):
    if ok:
        QTimer.singleShot(800, avanti)
    else:
        print('PROBLEMA: the page did not load')
        app.exit(1)


vista.loadFinished.connect(caricata)
QTimer.singleShot(120000, lambda: (print('PROBLEMA: time-out'), app.exit(1)))
vista.load(QUrl(f'http://127.0.0.1:{server.server_address[1]}/index.html'))
sys.exit(app.exec())
