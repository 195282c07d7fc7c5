"""Test support for the desktop program: a private desktop session per test.

A Sessione is a throw-away profile (HOME and the XDG folders, the runtime
folder 0700) with its own X server (Xvfb), its own D-Bus session bus (on
which nothing starts on demand) and, on request, a tray (trayer for XEmbed,
vassoio_sni.py for StatusNotifierItem) and a notification daemon (dunst). Programma runs the desktop program in it,
collects its output and drives its page over the web engine's
remote-debugging port (CDP over a websocket).

Every wait polls with a deadline, so that a broken program fails its test
instead of hanging it; no result depends on a fixed sleep. Every process a
session starts is in a process group of its own and is killed with it.
"""

import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import websocket

QUI = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


BUS_SESSIONE = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def attendi(condizione, secondi=20.0, passo=0.05, cosa="la condizione"):
    """Polls condizione until it gives a true value, which is returned."""
    scadenza = time.monotonic() + secondi
    while True:
        v = condizione()
        if v:
            return v
        if time.monotonic() > scadenza:
            raise AssertionError("scaduto il tempo per " + cosa)
        time.sleep(passo)


def discendenti(pid):
    """pid and every process below it (children, their children...)."""
    figli = {}
    for voce in os.listdir("/proc"):
        if voce.isdigit():
            try:
                with open("/proc/%s/stat" % voce) as f:
                    campi = f.read().rsplit(")", 1)[1].split()
                figli.setdefault(int(campi[1]), []).append(int(voce))
            except OSError:
                pass
    tutti, da_vedere = [], [pid]
    while da_vedere:
        p = da_vedere.pop()
        tutti.append(p)
        da_vedere.extend(figli.get(p, []))
    return tutti


def porta_libera():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def porta_aperta(porta, host="127.0.0.1"):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex((host, porta)) == 0


class Sessione:
    def __init__(self, nome="sessione"):
        self.cartella = tempfile.mkdtemp(prefix="tarvo-" + nome + "-")
        self.casa = os.path.join(self.cartella, "casa")
        runtime = os.path.join(self.cartella, "runtime")
        self.bin = os.path.join(self.cartella, "bin")
        for c in (self.casa, runtime, self.bin):
            os.makedirs(c)
        os.chmod(runtime, 0o700)
        self.aperture = os.path.join(self.cartella, "aperture.txt")
        # The system browser: records what the program asked it to open.
        with open(os.path.join(self.bin, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$*" >> "' + self.aperture + '"\n')
        os.chmod(os.path.join(self.bin, "xdg-open"), 0o755)
        self.ambiente = {
            "HOME": self.casa,
            "USER": os.environ.get("USER", "root"),
            "PATH": self.bin + ":/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": os.path.join(self.casa, ".config"),
            "XDG_DATA_HOME": os.path.join(self.casa, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.casa, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "QT_QPA_PLATFORM": "xcb",
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
        }
        for nome in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if nome in os.environ:
                self.ambiente[nome] = os.environ[nome]
        if os.geteuid() == 0:
            # The web engine's sandbox refuses to run as root (CI does).
            self.ambiente["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self._processi = []
        self._file = []
        self.display = None
        try:
            self._avvia_x()
            self._avvia_dbus()
        except BaseException:
            self.chiudi()
            raise

    # ---- processes -----------------------------------------------------

    def avvia(self, argv, ambiente=None, **opzioni):
        env = dict(self.ambiente)
        env.update(ambiente or {})
        p = subprocess.Popen(argv, env=env, start_new_session=True, stdin=subprocess.DEVNULL, **opzioni)
        self._processi.append(p)
        return p

    def ferma(self, p, secondi=5):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(secondi)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(secondi)
        else:
            # Its children (the web engine's processes) may outlive it.
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass

    def chiudi(self):
        for p in reversed(self._processi):
            self.ferma(p)
            for f in (p.stdout, p.stderr):
                if f is not None:
                    f.close()
        self._processi.clear()
        for f in self._file:
            f.close()
        self._file.clear()
        shutil.rmtree(self.cartella, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.chiudi()

    def _avvia_x(self):
        r, w = os.pipe()
        p = self.avvia(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                       pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            numero = f.readline().strip()
        if not numero:
            raise RuntimeError("Xvfb non è partito (codice %s)" % p.poll())
        self.display = ":" + numero
        self.ambiente["DISPLAY"] = self.display

    def _avvia_dbus(self):
        # The session bus of a desktop, but with no service it would start
        # on demand: on it is only what the test starts (the system's dunst,
        # say, would otherwise answer the first notification).
        configurazione = os.path.join(self.cartella, "bus.conf")
        with open(configurazione, "w") as f:
            f.write(BUS_SESSIONE)
        r, w = os.pipe()
        self.avvia(["dbus-daemon", "--config-file=" + configurazione, "--nofork", "--nopidfile",
                    "--print-address=" + str(w)],
                   pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            indirizzo = f.readline().strip()
        if not indirizzo:
            raise RuntimeError("dbus-daemon non è partito")
        self.ambiente["DBUS_SESSION_BUS_ADDRESS"] = indirizzo

    # ---- the desktop around the program --------------------------------

    def avvia_trayer(self):
        """An XEmbed tray (a panel with a notification area)."""
        for tentativo in range(2):
            log = open(os.path.join(self.cartella, "trayer-%d.txt" % tentativo), "w")
            self._file.append(log)
            p = self.avvia(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                            "--height", "32", "--SetDockType", "true", "--transparent", "false"],
                           stdout=log, stderr=subprocess.STDOUT)
            try:
                attendi(lambda: self.proprietario_selezione("_NET_SYSTEM_TRAY_S0") or p.poll() is not None,
                        cosa="il vassoio XEmbed")
            except AssertionError:
                pass
            if self.proprietario_selezione("_NET_SYSTEM_TRAY_S0"):
                return p
            # A panel that died on its way up is started once more.
            self.ferma(p)
        raise AssertionError("il vassoio XEmbed non è partito: " + open(log.name).read()[-500:])

    def avvia_sni(self):
        """A StatusNotifierItem watcher and host; returns (process, line queue)."""
        p = self.avvia([PYTHON, os.path.join(QUI, "vassoio_sni.py")], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True)
        righe = Righe(p.stdout)
        righe.attendi(lambda r: r == "pronto", cosa="il vassoio StatusNotifierItem")
        return p, righe

    def avvia_dunst(self):
        p = self.avvia(["dunst"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        attendi(lambda: self.sul_bus("org.freedesktop.Notifications"), cosa="il demone delle notifiche")
        return p

    def spia_notifiche(self):
        """dbus-monitor on the notification interface; returns its line queue."""
        p = self.avvia(["dbus-monitor", "--session", "interface='org.freedesktop.Notifications'"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        righe = Righe(p.stdout)
        righe.attendi(lambda r: "NameAcquired" in r or "member=Hello" in r or r.startswith("signal"),
                      secondi=10, cosa="dbus-monitor")
        return righe

    # ---- looking at the desktop ----------------------------------------

    def xlib(self):
        from Xlib import display
        return display.Display(self.display)

    def proprietario_selezione(self, nome):
        d = self.xlib()
        try:
            return d.get_selection_owner(d.intern_atom(nome)) != 0
        finally:
            d.close()

    def sul_bus(self, nome):
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + nome],
                           env=self.ambiente, capture_output=True, text=True, timeout=10)
        return "boolean true" in r.stdout

    def finestre(self, titolo, inizio=False):
        """The top-level windows with this title (or a title that begins with
        it): [(id, mapped, x, y, w, h)]."""
        d = self.xlib()
        try:
            fuori = []
            nome_net = d.intern_atom("_NET_WM_NAME")
            utf8 = d.intern_atom("UTF8_STRING")
            for w in d.screen().root.query_tree().children:
                try:
                    p = w.get_full_property(nome_net, utf8)
                    nome = p.value.decode() if p else (w.get_wm_name() or "")
                    if nome != titolo and not (inizio and nome.startswith(titolo)):
                        continue
                    a = w.get_attributes()
                    g = w.get_geometry()
                    pos = w.translate_coords(d.screen().root, 0, 0)
                    fuori.append((w.id, a.map_state == 2, -pos.x, -pos.y, g.width, g.height))
                except Exception:
                    continue
            return fuori
        finally:
            d.close()

    def finestre_mappate(self):
        """Every mapped top-level window: [(id, x, y, w, h)]."""
        d = self.xlib()
        try:
            fuori = []
            for w in d.screen().root.query_tree().children:
                try:
                    if w.get_attributes().map_state != 2:
                        continue
                    g = w.get_geometry()
                    fuori.append((w.id, g.x, g.y, g.width, g.height))
                except Exception:
                    continue
            return fuori
        finally:
            d.close()

    def finestra_visibile(self, titolo="Tarvo", inizio=False):
        vis = [f for f in self.finestre(titolo, inizio) if f[1]]
        return vis[0] if vis else None

    def finestra_col_fuoco(self):
        """The id of the window that has the keyboard (what xdotool types into)."""
        d = self.xlib()
        try:
            fuoco = d.get_input_focus().focus
            return fuoco if isinstance(fuoco, int) else fuoco.id
        finally:
            d.close()

    def suggerimenti_dimensione(self, id_finestra):
        d = self.xlib()
        try:
            return d.create_resource_object("window", id_finestra).get_wm_normal_hints()
        finally:
            d.close()

    def chiedi_chiusura(self, id_finestra):
        """What a window manager sends when the user closes a window."""
        from Xlib import X
        from Xlib.protocol import event
        d = self.xlib()
        try:
            w = d.create_resource_object("window", id_finestra)
            protocolli = d.intern_atom("WM_PROTOCOLS")
            chiudi = d.intern_atom("WM_DELETE_WINDOW")
            ev = event.ClientMessage(window=w, client_type=protocolli, data=(32, [chiudi, X.CurrentTime, 0, 0, 0]))
            errori = []
            w.send_event(ev, event_mask=X.NoEventMask, onerror=lambda e, *a: errori.append(e))
            d.sync()
            if errori:
                raise AssertionError("invio della chiusura: %s" % errori)
        finally:
            d.close()

    def icone_xembed(self):
        """The client windows docked in the XEmbed tray."""
        d = self.xlib()
        try:
            atomo = d.intern_atom("_XEMBED_INFO")
            trovate = []

            def visita(w, profondita):
                try:
                    if w.get_full_property(atomo, 0) is not None:
                        trovate.append(w.id)
                    if profondita < 6:
                        for c in w.query_tree().children:
                            visita(c, profondita + 1)
                except Exception:
                    pass
            proprietario = d.get_selection_owner(d.intern_atom("_NET_SYSTEM_TRAY_S0"))
            if proprietario:
                # The tray's panel: the top-level window holding the manager.
                for w in d.screen().root.query_tree().children:
                    visita(w, 0)
            return trovate
        finally:
            d.close()

    def schermata_non_vuota(self, file, riquadro=None, secondi=30.0):
        """A screenshot that shows something (the web engine paints a moment
        after the page has loaded): polls until there is one."""
        ultima = []

        def prova():
            ultima[:] = [self.schermata(file, riquadro)]
            return immagine_non_vuota(ultima[0])
        try:
            attendi(prova, secondi, passo=0.2, cosa="una schermata non vuota")
        except AssertionError:
            return False
        return True

    def schermata(self, file, riquadro=None):
        """Saves the screen (or the box x, y, w, h) as PNG; returns the image."""
        from PIL import ImageGrab
        img = ImageGrab.grab(xdisplay=self.display)
        if riquadro:
            x, y, w, h = riquadro
            img = img.crop((x, y, x + w, y + h))
        os.makedirs(os.path.dirname(file), exist_ok=True)
        img.save(file)
        return img

    def scrivi(self, testo):
        """Types testo on the keyboard (a line feed is the Enter key)."""
        self._tasti_per(testo)
        subprocess.run(["xdotool", "type", "--delay", "10", testo], env=self.ambiente, check=True, timeout=30)

    def _tasti_per(self, testo):
        """Gives each character of testo that the keyboard lacks ("à", say) a
        key of its own, for good. xdotool would bind a spare key to it for the
        moment of the keystroke and take it away at once, and a busy program
        that reads the keystroke after that gets no character at all."""
        mancanti = sorted({c for c in testo if ord(c) > 0x7e})
        if not mancanti:
            return
        d = self.xlib()
        try:
            primo = d.display.info.min_keycode
            mappa = d.get_keyboard_mapping(primo, d.display.info.max_keycode - primo + 1)
            presenti = {ks for tasto in mappa for ks in tasto}
            liberi = [primo + i for i, tasto in enumerate(mappa) if not any(tasto)]
            for c in mancanti:
                # Latin-1 keysyms are the code point; the others are Unicode keysyms.
                ks = ord(c) if ord(c) < 0x100 else 0x01000000 | ord(c)
                if ks in presenti:
                    continue
                if not liberi:
                    raise AssertionError("nessun tasto libero per %r" % c)
                d.change_keyboard_mapping(liberi.pop(), [(ks, ks)])
                presenti.add(ks)
            d.sync()
        finally:
            d.close()

    def tasto(self, nome):
        subprocess.run(["xdotool", "key", nome], env=self.ambiente, check=True, timeout=10)

    def clic(self, x, y, tasto=1):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", str(tasto)], env=self.ambiente,
                       check=True, timeout=10)


class ServerDocumenti:
    """An HTTP server on 127.0.0.1 that serves a page for any path and notes
    every path asked of it: what a navigation elsewhere would reach."""

    def __init__(self):
        import http.server
        richieste = self.richieste = []

        class Gestore(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                richieste.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<p>altrove</p>")

            def log_message(self, *_):
                pass
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestore)
        self.indirizzo = "http://127.0.0.1:%d/" % self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def chiudi(self):
        self._server.shutdown()
        self._server.server_close()


class Righe:
    """The lines a process writes, read by a thread, waited for with a deadline."""

    def __init__(self, flusso):
        self._coda = queue.Queue()
        self.tutte = []
        t = threading.Thread(target=self._leggi, args=(flusso,), daemon=True)
        t.start()

    def _leggi(self, flusso):
        for r in flusso:
            self._coda.put(r.rstrip("\n"))
        self._coda.put(None)

    def attendi(self, condizione, secondi=30.0, cosa="una riga"):
        """The first new line that satisfies condizione."""
        scadenza = time.monotonic() + secondi
        while True:
            resta = scadenza - time.monotonic()
            if resta <= 0:
                raise AssertionError("scaduto il tempo per " + cosa + "; righe: " + repr(self.tutte[-20:]))
            try:
                r = self._coda.get(timeout=resta)
            except queue.Empty:
                continue
            if r is None:
                self._coda.put(None)
                raise AssertionError("fine dell'uscita prima di " + cosa + "; righe: " + repr(self.tutte[-20:]))
            self.tutte.append(r)
            if condizione(r):
                return r


class Programma:
    """The desktop program (or the host's test program) running in a Sessione."""

    def __init__(self, sessione, argv, ambiente=None, debug=True):
        self.sessione = sessione
        amb = dict(ambiente or {})
        self.porta = None
        if debug:
            self.porta = porta_libera()
            amb["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:%d" % self.porta
        self.errori_file = os.path.join(sessione.cartella, "errori-%d.txt" % len(sessione._processi))
        self._errori = open(self.errori_file, "w")
        sessione._file.append(self._errori)
        self.processo = sessione.avvia(argv, amb, stdout=subprocess.PIPE, stderr=self._errori, text=True)
        self.righe = Righe(self.processo.stdout)
        self._ws = None
        self._id = 0

    @property
    def pid(self):
        return self.processo.pid

    def vivo(self):
        return self.processo.poll() is None

    def fine(self, secondi=20.0):
        """Waits for the end; gives the exit code."""
        try:
            return self.processo.wait(secondi)
        except subprocess.TimeoutExpired:
            raise AssertionError("il programma non è finito entro %s s" % secondi)

    def errori(self):
        self._errori.flush()
        with open(self.errori_file, errors="replace") as f:
            return f.read()

    # ---- the page over CDP ---------------------------------------------

    def pagina(self, secondi=30.0):
        """Connects to the page qrc:/ui/index.html over the debugging port."""
        if self._ws is not None:
            return self

        def bersaglio():
            if not self.vivo():
                raise AssertionError("il programma è finito: " + self.errori()[-2000:])
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/json" % self.porta, timeout=2) as r:
                    for t in json.load(r):
                        if t.get("type") == "page" and t.get("url", "").startswith("qrc:/ui/"):
                            return t["webSocketDebuggerUrl"]
            except OSError:
                return None
            return None

        url = attendi(bersaglio, secondi, passo=0.1, cosa="la pagina sulla porta di debug")
        self._ws = websocket.create_connection(url, timeout=secondi)
        # The target is listed as soon as its load starts: wait for the document.
        attendi(lambda: self.valuta("location.href.startsWith('qrc:/ui/') && document.readyState === 'complete'"
                                    " && typeof window.tarvo === 'object'"), secondi, passo=0.1,
                cosa="il documento della pagina")
        return self

    def cdp(self, metodo, parametri=None, secondi=30.0):
        self.pagina()
        self._id += 1
        mio = self._id
        try:
            self._ws.settimeout(secondi)
            self._ws.send(json.dumps({"id": mio, "method": metodo, "params": parametri or {}}))
            while True:
                m = json.loads(self._ws.recv())
                if m.get("id") == mio:
                    break
        except (websocket.WebSocketException, OSError) as e:
            # The engine may give a new document a new target: the next call
            # connects again.
            self._ws = None
            raise AssertionError("CDP %s: connessione persa (%s)" % (metodo, e))
        if "error" in m:
            raise AssertionError("CDP %s: %s" % (metodo, m["error"]))
        return m["result"]

    def valuta(self, espressione, secondi=30.0):
        """The value of a JavaScript expression in the page (a Promise is
        awaited); a thrown error or a rejection raises ErroreJs."""
        r = self.cdp("Runtime.evaluate", {"expression": espressione, "awaitPromise": True,
                                          "returnByValue": True, "timeout": int(secondi * 1000)}, secondi + 5)
        if "exceptionDetails" in r:
            d = r["exceptionDetails"]
            valore = d.get("exception", {}).get("value", d.get("exception", {}).get("description", d.get("text")))
            raise ErroreJs(valore)
        return r["result"].get("value")

    def invoca(self, nome, argomenti="{}"):
        """(True, value) or (False, error text) of window.tarvo.invoke; argomenti is JavaScript text."""
        return self.valuta("window.tarvo.invoke(%s, %s).then(v => [true, v], e => [false, e])"
                           % (json.dumps(nome), argomenti))


class ErroreJs(Exception):
    pass


def immagine_non_vuota(img):
    """Whether a screenshot shows something: more than a few colours and
    not one colour over nearly all of it."""
    piccola = img.convert("RGB").resize((200, 140))
    colori = piccola.getcolors(200 * 140)
    if not colori or len(colori) < 8:
        return False
    piu_frequente = max(c for c, _ in colori)
    return piu_frequente < 0.97 * 200 * 140
