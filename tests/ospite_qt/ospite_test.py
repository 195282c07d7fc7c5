"""The Qt host under a real X server, D-Bus session, tray and notification
daemon, run with the fake program logic of ospite_prova.cpp.

Environment: OSPITE_PROVA (the test program), TARVO_ARTEFATTI (where the
screenshots are kept).
"""

import fcntl
import json
import os
import pwd
import signal
import subprocess
import time
import unittest

import dbus

from sessione import (ErroreJs, Programma, ServerDocumenti, Sessione, attendi, discendenti, porta_aperta,
                      porta_libera)

PROGRAMMA = os.environ.get("OSPITE_PROVA", "")
ARTEFATTI = os.environ.get("TARVO_ARTEFATTI", "/tmp/tarvo-artefatti")


def avvia(sessione, ambiente=None, debug=True):
    p = Programma(sessione, [PROGRAMMA], ambiente, debug=debug)
    p.righe.attendi(lambda r: r == "prepara", cosa="la preparazione")
    return p


def clic_su(p, selettore):
    """A click of the user's mouse on the page's element."""
    box = p.valuta("(() => { const r = document.querySelector(%s).getBoundingClientRect();"
                   " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selettore))
    for tipo in ("mousePressed", "mouseReleased"):
        p.cdp("Input.dispatchMouseEvent", {"type": tipo, "x": box[0], "y": box[1], "button": "left",
                                           "clickCount": 1})


def driver_opengl(pid):
    """The system's OpenGL driver files that the program or its children
    have loaded (Mesa's, the only ones under Xvfb)."""
    trovati = set()
    for p in discendenti(pid):
        try:
            with open("/proc/%d/maps" % p) as f:
                for riga in f:
                    nome = os.path.basename(riga.split()[-1])
                    if nome.startswith(("libGLX_mesa", "libEGL_mesa", "libLLVM")) or "_dri.so" in nome:
                        trovati.add(nome)
        except OSError:
            pass
    return sorted(trovati)


class Ponte(unittest.TestCase):
    """window.tarvo: the page's commands, events and lock-down."""

    @classmethod
    def setUpClass(cls):
        cls.s = Sessione("ponte")
        cls.p = avvia(cls.s).pagina()

    @classmethod
    def tearDownClass(cls):
        cls.s.chiudi()

    def test_comandi(self):
        casi = [
            # name, arguments (JavaScript), answer as JSON text, or the rejection
            ("info", "{}", (True, '"Tarvo di prova"')),
            # the program's own JSON text, keys in its order
            ("eco", "{z: 1, a: {y: [2, null], b: 'è'}}", (True, '{"z":1,"a":{"y":[2,null],"b":"è"}}')),
            ("eco", "undefined", (True, "{}")),
            # what is not an object still reaches the program, which judges it
            ("eco", "[1, 2]", (True, "[1,2]")),
            ("eco", "'testo'", (True, '"testo"')),
            ("errore", "{}", (False, "qualcosa è andato storto")),
            ("Info", "{}", (False, "command Info not found")),
            ("", "{}", (False, "command  not found")),
            # answered a second later from another thread
            ("lento", "{}", (True, '{"z":1,"a":2}')),
        ]
        for nome, argomenti, atteso in casi:
            with self.subTest(nome=nome, argomenti=argomenti):
                r = self.p.valuta("window.tarvo.invoke(%s, %s).then(v => [true, JSON.stringify(v)], e => [false, e])"
                                  % (json.dumps(nome), argomenti))
                self.assertEqual(tuple(r), atteso)

    def test_argomenti_non_serializzabili_rifiutati_nella_pagina(self):
        r = self.p.valuta("(() => { const a = {}; a.a = a; return window.tarvo.invoke('eco', a)"
                          ".then(v => 'risolta', e => typeof e); })()")
        self.assertEqual(r, "string")

    def test_il_ponte_esiste_prima_degli_script_della_pagina(self):
        self.assertEqual(self.p.valuta("window.primaDiTutto"), "object")
        self.assertEqual(self.p.valuta("window.primaRisposta"), "Tarvo di prova")

    def test_la_prima_risposta_segnata_una_volta(self):
        # The start-up benchmark reads the mark: one, left when the first
        # answer came (the test page notes that moment itself a little later).
        self.p.valuta("Promise.all([window.tarvo.invoke('info', {}), window.tarvo.invoke('errore', {}).catch(e => e)])")
        segni = self.p.valuta("performance.getEntriesByName('tarvo-prima-risposta')"
                              ".map(m => [m.entryType, performance.timeOrigin + m.startTime])")
        self.assertEqual(len(segni), 1, segni)
        tipo, istante = segni[0]
        self.assertEqual(tipo, "mark")
        self.assertLessEqual(istante, self.p.valuta("window.primaRispostaIstante"))
        self.assertGreater(istante, self.p.valuta("performance.timeOrigin"))

    def test_chiamate_in_parallelo(self):
        r = self.p.valuta("Promise.all([window.tarvo.invoke('lento', {}), window.tarvo.invoke('info', {}),"
                          " window.tarvo.invoke('eco', {n: 7})])")
        self.assertEqual(r, [{"z": 1, "a": 2}, "Tarvo di prova", {"n": 7}])

    def test_eventi(self):
        r = self.p.valuta("""(async () => {
            const visti = [];
            const basta = await window.tarvo.listen('tarvo-aggiornato', p => visti.push(p));
            await window.tarvo.listen('altro', p => visti.push('altro'));
            await window.tarvo.invoke('evento', {});
            await new Promise(r => setTimeout(r, 200));
            basta();
            await window.tarvo.invoke('evento', {});
            await new Promise(r => setTimeout(r, 200));
            return visti;
        })()""")
        self.assertEqual(r, [None])

    def test_solo_window_tarvo_e_non_si_cambia(self):
        r = self.p.valuta("""(() => {
            try { window.tarvo = 1; } catch (e) {}
            try { window.tarvo.invoke = null; } catch (e) {}
            return [Object.keys(window.tarvo).sort(), typeof QWebChannel, typeof window.tarvo.invoke];
        })()""")
        self.assertEqual(r, [["invoke", "listen", "scegli"], "undefined", "function"])

    def test_navigazione_rifiutata(self):
        aperte = open(self.s.aperture).read() if os.path.exists(self.s.aperture) else ""
        # A server on this machine that would serve any document asked of it.
        altrove = ServerDocumenti()
        self.addCleanup(altrove.chiudi)
        locale = altrove.indirizzo
        # The page's own state: a navigation that went through would lose it.
        self.p.valuta("window.segno = 'ancora qui'; 1")
        for indirizzo in [locale, locale + "x.html", "https://esempio.invalid/", "file:///etc/passwd",
                          "qrc:/icons/vassoio-ok.png", "data:text/html,<p>x</p>", "javascript:void(0)"]:
            with self.subTest(indirizzo=indirizzo):
                self.p.valuta("location.href = %s; 1" % json.dumps(indirizzo))
                time.sleep(0.3)  # a navigation would have begun by now; nothing to poll for its absence
                self.assertEqual(self.p.valuta("location.href"), "qrc:/ui/index.html")
                self.assertEqual(self.p.valuta("window.segno"), "ancora qui")
                self.assertEqual(self.p.valuta("window.tarvo.invoke('info', {})"), "Tarvo di prova")
        self.assertEqual(altrove.richieste, [])
        self.assertEqual(open(self.s.aperture).read() if os.path.exists(self.s.aperture) else "", aperte)

    def test_un_indirizzo_lasciato_sulla_pagina_non_naviga(self):
        altrove = ServerDocumenti()
        self.addCleanup(altrove.chiudi)
        self.p.valuta("window.segno = 'ancora qui'; 1")
        dati = {"items": [{"mimeType": "text/uri-list", "data": altrove.indirizzo},
                          {"mimeType": "text/plain", "data": altrove.indirizzo}], "dragOperationsMask": 1}
        for tipo in ("dragEnter", "dragOver", "drop"):
            self.p.cdp("Input.dispatchDragEvent", {"type": tipo, "x": 500, "y": 400, "data": dati})
        time.sleep(0.3)  # a navigation would have begun by now
        self.assertEqual(self.p.valuta("location.href + ' ' + window.segno"), "qrc:/ui/index.html ancora qui")
        self.assertEqual(altrove.richieste, [])

    def test_un_documento_vuoto_lascia_il_posto_alla_pagina(self):
        self.p.valuta("location.href = 'about:blank'; 1")

        def di_nuovo_al_suo_posto():
            try:
                return self.p.valuta("location.href + ' ' + typeof window.tarvo") == "qrc:/ui/index.html object"
            except (AssertionError, ErroreJs):
                return False  # the document is being replaced
        attendi(di_nuovo_al_suo_posto, cosa="la pagina di nuovo al suo posto")
        self.assertEqual(self.p.valuta("window.tarvo.invoke('info', {})"), "Tarvo di prova")


class Scegli(unittest.TestCase):
    """window.tarvo.scegli: the open dialog for a folder or a file."""

    def test_scelta_e_annullamento(self):
        with Sessione("scegli") as s:
            cartella = os.path.join(s.casa, "Documenti", "con spazi")
            os.makedirs(cartella)
            file = os.path.join(cartella, "nota.txt")
            open(file, "w").close()
            citta = os.path.join(s.casa, "Città Nuova")
            os.makedirs(citta)
            p = avvia(s).pagina()
            casi = [
                # options, title, what is typed, the answer, whether the program is busy while it is typed
                ("{cartella: true, titolo: 'Scegli una cartella'}", "Scegli una cartella", cartella, cartella, False),
                ("{cartella: false, titolo: 'Scegli un file'}", "Scegli un file", file, file, False),
                ("{cartella: true, titolo: 'Annulla'}", "Annulla", None, None, False),
                # A letter the keyboard has no key for, read only once the
                # typing is over.
                ("{cartella: true, titolo: 'Occupato'}", "Occupato", citta, citta, True),
            ]
            for opzioni, titolo, scritto, atteso, occupato in casi:
                with self.subTest(opzioni=opzioni):
                    p.valuta("window.scelta = window.tarvo.scegli(%s); 1" % opzioni)
                    f = attendi(lambda: s.finestra_visibile(titolo, inizio=True), cosa="il dialogo")
                    if scritto is None:
                        s.tasto("Escape")
                    else:
                        attendi(lambda: s.finestra_col_fuoco() == f[0], cosa="la tastiera al dialogo")
                        if occupato:
                            os.kill(p.pid, signal.SIGSTOP)
                        try:
                            s.scrivi(scritto)
                        finally:
                            if occupato:
                                os.kill(p.pid, signal.SIGCONT)
                        # The name field's completer may take the first Enter.
                        attendi(lambda: s.tasto("Return") or p.valuta(
                            "Promise.race([window.scelta.then(() => true),"
                            " new Promise(r => setTimeout(() => r(false), 500))])"), cosa="la scelta")
                    self.assertEqual(p.valuta("window.scelta"), atteso)
                    attendi(lambda: s.finestra_visibile(titolo, inizio=True) is None, cosa="il dialogo chiuso")
            # While one dialog is open a second request is cancelled at once.
            p.valuta("window.scelta = window.tarvo.scegli({cartella: true, titolo: 'Primo'}); 1")
            attendi(lambda: s.finestra_visibile("Primo", inizio=True), cosa="il dialogo")
            self.assertIsNone(p.valuta("window.tarvo.scegli({titolo: 'Secondo'})"))
            s.tasto("Escape")
            self.assertIsNone(p.valuta("window.scelta"))


class LinkEsterni(unittest.TestCase):
    """A click on an https link opens the system browser; the view stays.
    Apart from the other page tests: a click gives the page a few seconds of
    user activation, in which its own navigations count as the user's."""

    def setUp(self):
        self.s = Sessione("link")
        self.addCleanup(self.s.chiudi)
        self.p = avvia(self.s).pagina()

    def clic_su(self, selettore):
        clic_su(self.p, selettore)

    def test_i_link_https_vanno_al_browser_di_sistema(self):
        finestre = len(self.s.finestre("Tarvo"))
        # A script's own window.open, with no click of the user: nothing.
        self.assertIsNone(self.p.valuta("window.open('https://esempio.invalid/')"))
        self.clic_su("#esterno")
        self.clic_su("#esterno-nuova")
        self.clic_su("#file")
        aperte = attendi(lambda: os.path.exists(self.s.aperture) and open(self.s.aperture).read().split(),
                         cosa="il browser di sistema")
        attendi(lambda: len(open(self.s.aperture).read().split()) >= 2,
                cosa="il secondo link: " + open(self.s.aperture).read())
        time.sleep(0.3)  # the file: link would have reached the browser by now
        aperte = open(self.s.aperture).read().split()
        self.assertEqual(sorted(aperte), ["https://esempio.invalid/guida", "https://esempio.invalid/nuova"])
        self.assertEqual(self.p.valuta("location.href"), "qrc:/ui/index.html")
        self.assertEqual(len(self.s.finestre("Tarvo")), finestre)


class Finestra(unittest.TestCase):
    """The window: size, place, close to hide, second launch, hidden start."""

    def test_finestra_chiusura_e_seconda_istanza(self):
        with Sessione("finestra") as s:
            p = avvia(s).pagina()
            p.righe.attendi(lambda r: r == "comando info {}", cosa="la prima chiamata della pagina")
            f = attendi(s.finestra_visibile, cosa="la finestra")
            _, _, x, y, w, h = f
            self.assertEqual((w, h), (1040, 720))
            self.assertEqual((x, y), ((1280 - 1040) // 2, (800 - 720) // 2))
            suggerimenti = s.suggerimenti_dimensione(f[0])
            self.assertEqual((suggerimenti.min_width, suggerimenti.min_height), (760, 520))
            attendi(lambda: p.valuta("document.getElementById('stato').textContent") == "Tarvo di prova")
            self.assertTrue(s.schermata_non_vuota(os.path.join(ARTEFATTI, "ospite-finestra.png"), (x, y, w, h)))

            s.chiedi_chiusura(f[0])
            p.righe.attendi(lambda r: r == "chiusura", cosa="la richiesta di chiusura")
            attendi(lambda: s.finestra_visibile() is None, cosa="la finestra nascosta")
            self.assertTrue(p.vivo())
            self.assertEqual(p.valuta("window.tarvo.invoke('info', {})"), "Tarvo di prova")

            inizio = time.monotonic()
            seconda = Programma(s, [PROGRAMMA], debug=False)
            self.assertEqual(seconda.fine(), 0)
            self.assertLess(time.monotonic() - inizio, 5)
            self.assertNotIn("prepara", seconda.righe.tutte)
            p.righe.attendi(lambda r: r == "seconda", cosa="l'avviso della seconda istanza")
            attendi(s.finestra_visibile, cosa="la finestra di nuovo visibile")

            # The guard is the user's: its files are in the runtime folder, user-only.
            runtime = s.ambiente["XDG_RUNTIME_DIR"]
            for nome in os.listdir(runtime):
                if nome.startswith("it.tarvo.Tarvo"):
                    self.assertEqual(os.stat(os.path.join(runtime, nome)).st_mode & 0o077, 0, nome)

    def test_senza_cartella_runtime_propria_nessuna_guardia_in_comune(self):
        # No runtime folder of the user's own (XDG_RUNTIME_DIR unset, and the
        # one Qt would make in the temporary folder taken by another user):
        # the guard must not move to the temporary folder all users share,
        # where another user's files would decide whether this program starts.
        with Sessione("runtime-comune") as s:
            comune = os.path.join(s.cartella, "tmp")
            presa = "runtime-" + pwd.getpwuid(os.geteuid()).pw_name
            os.makedirs(os.path.join(comune, presa))
            os.chmod(comune, 0o1777)
            os.chmod(os.path.join(comune, presa), 0o755)  # not the user's own: Qt refuses it
            with open(os.path.join(comune, "it.tarvo.Tarvo.lock"), "w") as altrui:
                fcntl.flock(altrui, fcntl.LOCK_EX)
                p = avvia(s, {"XDG_RUNTIME_DIR": "", "TMPDIR": comune}, debug=False)
                self.assertTrue(p.vivo())
                self.assertEqual(sorted(os.listdir(comune)), ["it.tarvo.Tarvo.lock", presa])
                self.assertIn("istanza unica non garantita", p.errori())

    def test_senza_guardia_una_seconda_istanza_parte(self):
        with Sessione("senza-guardia") as s:
            a = avvia(s, {"TARVO_STATO": os.path.join(s.cartella, "a")}, debug=False)
            b = avvia(s, {"TARVO_STATO": os.path.join(s.cartella, "b")}, debug=False)
            self.assertTrue(a.vivo() and b.vivo())

    def test_avvio_nascosto(self):
        with Sessione("nascosto") as s:
            p = avvia(s, {"TARVO_PROVA_NASCOSTO": "1"}).pagina()
            p.righe.attendi(lambda r: r == "comando info {}", cosa="la prima chiamata della pagina")
            self.assertIsNone(s.finestra_visibile())
            seconda = Programma(s, [PROGRAMMA, "--nascosto"], debug=False)
            self.assertEqual(seconda.fine(), 0)
            attendi(s.finestra_visibile, cosa="la finestra portata avanti")

    def test_senza_gpu_la_finestra_si_disegna_senza_opengl(self):
        # When the engine paints in software, Qt draws the window in software
        # too: the system's OpenGL is never loaded, not even by the windows
        # made later (a dialog), and nothing of that choice reaches the
        # programs the host starts (the system browser). A choice of the
        # user's own, or an engine that may use the GPU, keeps OpenGL.
        casi = [
            # variables added to the session's (which tell the engine --disable-gpu), OpenGL loaded
            ({}, False),
            ({"QSG_RHI_BACKEND": "opengl"}, True),
            ({"QT_XCB_GL_INTEGRATION": "xcb_glx"}, True),
            ({"QTWEBENGINE_CHROMIUM_FLAGS": ""}, True),
        ]
        for i, (ambiente, opengl) in enumerate(casi):
            with self.subTest(ambiente=ambiente), Sessione("disegno") as s:
                variabili = os.path.join(s.cartella, "ambiente-browser.txt")
                with open(os.path.join(s.bin, "xdg-open"), "w") as f:
                    f.write('#!/bin/sh\nenv > "%s.nuovo" && mv "%s.nuovo" "%s"\n' % (variabili, variabili, variabili))
                p = avvia(s, ambiente).pagina()
                attendi(lambda: p.valuta("document.getElementById('stato').textContent") == "Tarvo di prova")
                f = attendi(s.finestra_visibile, cosa="la finestra")
                self.assertTrue(s.schermata_non_vuota(os.path.join(ARTEFATTI, "ospite-disegno-%d.png" % i), f[2:]))
                p.valuta("window.scelta = window.tarvo.scegli({cartella: true, titolo: 'Disegno'}); 1")
                attendi(lambda: s.finestra_visibile("Disegno", inizio=True), cosa="il dialogo")
                s.tasto("Escape")
                self.assertIsNone(p.valuta("window.scelta"))
                clic_su(p, "#esterno")
                attendi(lambda: os.path.exists(variabili), cosa="il browser di sistema")
                with open(variabili) as v:
                    nomi = {r.split("=", 1)[0] for r in v.read().splitlines()}
                # Only what the user set passes on.
                for nome in ("QT_XCB_GL_INTEGRATION", "QT_QUICK_BACKEND"):
                    self.assertEqual(nome in nomi, nome in ambiente, nome)
                if opengl:
                    self.assertTrue(driver_opengl(p.pid))
                else:
                    self.assertEqual(driver_opengl(p.pid), [])


class DebugRemoto(unittest.TestCase):
    """The debugging port opens on loopback only, and only by its variable."""

    def test_valori_rifiutati(self):
        with Sessione("debug") as s:
            porta = porta_libera()
            casi = [
                {"QTWEBENGINE_REMOTE_DEBUGGING": "0.0.0.0:%d" % porta},
                {"QTWEBENGINE_REMOTE_DEBUGGING": "[::]:%d" % porta},
                {"QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --remote-debugging-port=%d" % porta},
                {"QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --remote-debugging-address=0.0.0.0 "
                                               "--remote-debugging-port=%d" % porta},
                # The engine takes a switch with one dash as well, and drops
                # the quotes it finds in a word.
                {"QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu -remote-debugging-port=%d" % porta},
                {"QTWEBENGINE_CHROMIUM_FLAGS": '--disable-gpu "--remote-debugging-port=%d"' % porta},
                {"QTWEBENGINE_CHROMIUM_FLAGS": '--disable-gpu --"remote-debugging-port"=%d' % porta},
            ]
            for amb in casi:
                with self.subTest(ambiente=amb):
                    amb = dict(amb, TARVO_STATO=s.cartella)
                    p = avvia(s, amb, debug=False)
                    p.righe.attendi(lambda r: r == "comando info {}", cosa="la prima chiamata della pagina")
                    self.assertFalse(porta_aperta(porta))
                    s.ferma(p.processo)

    def test_solo_porta_diventa_loopback(self):
        with Sessione("debug-porta") as s:
            p = Programma(s, [PROGRAMMA], debug=False)
            porta = porta_libera()
            s.ferma(p.processo)
            p = Programma(s, [PROGRAMMA], {"QTWEBENGINE_REMOTE_DEBUGGING": str(porta)}, debug=False)
            p.porta = porta
            p.pagina()
            self.assertEqual(p.valuta("window.tarvo.invoke('info', {})"), "Tarvo di prova")


def bus_di(s):
    return dbus.bus.BusConnection(s.ambiente["DBUS_SESSION_BUS_ADDRESS"])


def menu_sni(bus, servizio):
    voce = bus.get_object(servizio, "/StatusNotifierItem")
    percorso = voce.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
    menu = dbus.Interface(bus.get_object(servizio, percorso), "com.canonical.dbusmenu")
    return voce, menu


# The status dot of each tray icon: what tells the four apart on screen.
PUNTI = {"ok": (46, 158, 91), "corso": (47, 125, 225), "pausa": (232, 155, 42), "errore": (214, 69, 69)}


def icona_in(img):
    """Which of the tray's icons an image shows, by the colour of its status
    dot; None when it shows none of them."""
    conta = dict.fromkeys(PUNTI, 0)
    for px in img.convert("RGB").getdata():
        for nome, colore in PUNTI.items():
            if sum(abs(a - b) for a, b in zip(px, colore)) < 40:
                conta[nome] += 1
    nome = max(conta, key=conta.get)
    return nome if conta[nome] >= 4 else None


def icona_sni(voce):
    """The icon a StatusNotifierItem offers, as icona_in names it."""
    from PIL import Image
    immagini = voce.Get("org.kde.StatusNotifierItem", "IconPixmap", dbus_interface=dbus.PROPERTIES_IFACE)
    w, h, dati = max(immagini, key=lambda i: int(i[0]))
    return icona_in(Image.frombytes("RGBA", (int(w), int(h)), bytes(dati), "raw", "ARGB"))


def voci_sni(menu):
    _, (_, _, figli) = menu.GetLayout(0, -1, [])
    fuori = []
    for f in figli:
        ident, prop, _ = f
        if prop.get("type") == "separator":
            fuori.append((int(ident), None))
        else:
            fuori.append((int(ident), str(prop.get("label", ""))))
    return fuori


class Vassoio(unittest.TestCase):
    """The tray: its menu over StatusNotifierItem, and a tray of either kind
    that comes up after the program."""

    def test_status_notifier_item(self):
        with Sessione("sni") as s:
            _, host = s.avvia_sni()
            p = avvia(s, {"TARVO_PROVA_NASCOSTO": "1"}, debug=False)
            riga = host.attendi(lambda r: r.startswith("item "), cosa="la voce del vassoio")
            servizio = riga.split()[1]
            bus = bus_di(s)
            voce, menu = menu_sni(bus, servizio)
            voci = voci_sni(menu)
            self.assertEqual([e for _, e in voci], ["Apri Tarvo", "Salva adesso", "Metti in pausa", None, "Esci"])
            self.assertEqual(str(voce.Get("org.kde.StatusNotifierItem", "ToolTip",
                                          dbus_interface=dbus.PROPERTIES_IFACE)[2]), "Tarvo")
            icona_ok = voce.Get("org.kde.StatusNotifierItem", "IconPixmap", dbus_interface=dbus.PROPERTIES_IFACE)
            self.assertTrue(any(int(w) == 32 for w, _, _ in icona_ok))

            dbus.Interface(voce, "org.kde.StatusNotifierItem").Activate(0, 0)
            p.righe.attendi(lambda r: r == "clic", cosa="il clic sull'icona")
            attendi(s.finestra_visibile, cosa="la finestra")

            ids = dict((e, i) for i, e in voci)
            menu.Event(ids["Metti in pausa"], "clicked", dbus.Int32(0, variant_level=1), 0)
            p.righe.attendi(lambda r: r == "voce pausa", cosa="la voce pausa")
            attendi(lambda: "Riprendi" in [e for _, e in voci_sni(menu)], cosa="l'etichetta Riprendi")
            attendi(lambda: voce.Get("org.kde.StatusNotifierItem", "IconPixmap",
                                     dbus_interface=dbus.PROPERTIES_IFACE) != icona_ok, cosa="l'icona della pausa")
            self.assertEqual(str(voce.Get("org.kde.StatusNotifierItem", "ToolTip",
                                          dbus_interface=dbus.PROPERTIES_IFACE)[2]), "Tarvo: in pausa")

            inizio = time.monotonic()
            # The program ends before it would answer.
            menu.Event(ids["Esci"], "clicked", dbus.Int32(0, variant_level=1), 0, ignore_reply=True)
            self.assertEqual(p.fine(), 0)
            self.assertLess(time.monotonic() - inizio, 1.0)

    def test_host_status_notifier_arrivato_dopo(self):
        casi = [
            # what the program changes while no tray is up; the label of the
            # pausa entry, the tooltip and the icon the tray then shows
            ([], "Metti in pausa", "Tarvo", "ok"),
            (["pausa"], "Riprendi", "Tarvo: in pausa", "pausa"),
        ]
        for comandi, etichetta, suggerimento, icona in casi:
            with self.subTest(comandi=comandi), Sessione("sni-dopo") as s:
                p = avvia(s, {"TARVO_PROVA_NASCOSTO": "1"})
                # Answered once setup, and with it the tray's creation, is done.
                self.assertEqual(p.invoca("info"), [True, "Tarvo di prova"])
                for c in comandi:
                    self.assertEqual(p.invoca(c), [True, None])
                _, host = s.avvia_sni()
                riga = host.attendi(lambda r: r.startswith("item "), cosa="la voce del vassoio")
                bus = bus_di(s)
                voce, menu = menu_sni(bus, riga.split()[1])
                voci = voci_sni(menu)
                self.assertEqual([e for _, e in voci], ["Apri Tarvo", "Salva adesso", etichetta, None, "Esci"])
                self.assertEqual(str(voce.Get("org.kde.StatusNotifierItem", "ToolTip",
                                              dbus_interface=dbus.PROPERTIES_IFACE)[2]), suggerimento)
                self.assertEqual(icona_sni(voce), icona)

                # The menu and the click work as with a host up from the start.
                ids = dict((e, i) for i, e in voci)
                menu.Event(ids[etichetta], "clicked", dbus.Int32(0, variant_level=1), 0)
                p.righe.attendi(lambda r: r == "voce pausa", cosa="la voce pausa")
                altra = "ok" if icona == "pausa" else "pausa"
                attendi(lambda: icona_sni(voce) == altra, cosa="l'icona " + altra)
                dbus.Interface(voce, "org.kde.StatusNotifierItem").Activate(0, 0)
                p.righe.attendi(lambda r: r == "clic", cosa="il clic sull'icona")
                attendi(s.finestra_visibile, cosa="la finestra")

    def test_vassoio_xembed(self):
        casi = [
            # when the tray comes up, what the program changes before, the icon then shown
            ("dopo", [], "ok"),
            ("dopo", ["pausa"], "pausa"),
            ("prima", [], "ok"),
        ]
        for quando, comandi, icona in casi:
            with self.subTest(quando=quando, comandi=comandi), Sessione("xembed") as s:
                nome = "-".join(["ospite", "xembed", quando] + comandi)
                if quando == "prima":
                    s.avvia_trayer()
                p = avvia(s, {"TARVO_PROVA_NASCOSTO": "1"})
                self.assertEqual(p.invoca("info"), [True, "Tarvo di prova"])
                for c in comandi:
                    self.assertEqual(p.invoca(c), [True, None])
                if quando == "dopo":
                    self.assertEqual(s.icone_xembed(), [])
                    s.avvia_trayer()
                icone = attendi(s.icone_xembed, cosa="l'icona nel vassoio XEmbed")
                d = s.xlib()
                try:
                    w = d.create_resource_object("window", icone[0])
                    g = w.get_geometry()
                    pos = w.translate_coords(d.screen().root, 0, 0)
                    riquadro = (-pos.x, -pos.y, g.width, g.height)
                finally:
                    d.close()
                cx, cy = riquadro[0] + riquadro[2] // 2, riquadro[1] + riquadro[3] // 2
                file_icona = os.path.join(ARTEFATTI, nome + "-icona.png")
                attendi(lambda: icona_in(s.schermata(file_icona, riquadro)) == icona, cosa="l'icona " + icona)
                # A right click opens the menu: a new window of the program,
                # with the entries drawn in it.
                prima = set(w for w in s.finestre_mappate())
                s.clic(cx, cy, 3)
                menu = attendi(lambda: [f for f in s.finestre_mappate() if f not in prima], cosa="il menu")
                _, mx, my, mw, mh = menu[0]
                self.assertTrue(s.schermata_non_vuota(os.path.join(ARTEFATTI, nome + "-menu.png"),
                                                      (mx, my, mw, mh)))
                self.assertGreater(mh, 4 * 16)  # four entries and a separator
                s.tasto("Escape")
                attendi(lambda: not [f for f in s.finestre_mappate() if f not in prima], cosa="il menu chiuso")
                s.clic(cx, cy, 1)
                p.righe.attendi(lambda r: r == "clic", cosa="il clic sull'icona")
                f = attendi(s.finestra_visibile, cosa="la finestra")
                # A window hidden since the start paints its page once shown.
                self.assertTrue(s.schermata_non_vuota(os.path.join(ARTEFATTI, nome + "-finestra.png"), f[2:]))


class Notifiche(unittest.TestCase):
    def test_notifica_sul_bus(self):
        with Sessione("notifiche") as s:
            s.avvia_dunst()
            spia = s.spia_notifiche()
            p = avvia(s, {"TARVO_PROVA_NASCOSTO": "1"})
            self.assertIsNone(p.invoca("notifica")[1])
            spia.attendi(lambda r: "member=Notify" in r, cosa="la chiamata Notify")
            titolo = spia.attendi(lambda r: "Tarvo: alcuni file non salvati" in r, cosa="il titolo")
            self.assertIn("string", titolo)
            spia.attendi(lambda r: "3 errori. Apri Tarvo per i dettagli." in r, cosa="il corpo")

    def test_senza_demone_il_programma_continua(self):
        # With no notification daemon the tray shows the message itself, in
        # a window of its own; with no tray yet the message is dropped.
        for vassoio in ("prima", "nessuno", "dopo"):
            with self.subTest(vassoio=vassoio), Sessione("senza-demone") as s:
                if vassoio == "prima":
                    s.avvia_trayer()
                p = avvia(s, {"TARVO_PROVA_NASCOSTO": "1"})
                self.assertEqual(p.invoca("info"), [True, "Tarvo di prova"])
                if vassoio == "dopo":
                    s.avvia_trayer()
                    attendi(s.icone_xembed, cosa="l'icona nel vassoio XEmbed")
                prima = set(s.finestre_mappate())
                self.assertEqual(p.invoca("notifica"), [True, None])
                self.assertEqual(p.invoca("info"), [True, "Tarvo di prova"])
                self.assertTrue(p.vivo())
                if vassoio == "nessuno":
                    time.sleep(1.0)  # the failed call and a message would be done by now
                    self.assertEqual(set(s.finestre_mappate()) - prima, set())
                    continue
                nuove = attendi(lambda: list(set(s.finestre_mappate()) - prima), cosa="il messaggio del vassoio")
                _, x, y, w, h = nuove[0]
                self.assertTrue(s.schermata_non_vuota(os.path.join(ARTEFATTI, "ospite-messaggio-%s.png" % vassoio),
                                                      (x, y, w, h)))


if __name__ == "__main__":
    unittest.main()
