"""The desktop program tarvo itself, under a real X server, D-Bus session,
tray and notification daemon, with a throw-away profile and the local S3
server of the test run.

Environment: TARVO_DESKTOP (the program), TARVO_CLI (the console program),
TARVO_S3_ENV (the S3 server's env file), TARVO_ARTEFATTI (screenshots).
"""

import json
import os
import secrets
import subprocess
import time
import unittest

import dbus

from sessione import Programma, ServerDocumenti, Sessione, attendi
from ospite_test import bus_di, menu_sni, voci_sni

PROGRAMMA = os.environ.get("TARVO_DESKTOP", "")
CLI = os.environ.get("TARVO_CLI", "")
ARTEFATTI = os.environ.get("TARVO_ARTEFATTI", "/tmp/tarvo-artefatti")


def leggi_env(file):
    valori = {}
    with open(file) as f:
        for riga in f:
            if "=" in riga:
                k, v = riga.rstrip("\n").split("=", 1)
                valori[k] = v
    return valori


S3 = leggi_env(os.environ["TARVO_S3_ENV"]) if os.environ.get("TARVO_S3_ENV") else None


class Profilo:
    """A Sessione where Tarvo is configured on the local S3 server: a prefix of
    its own, the given sources, the secrets saved by tarvo-cli configura.
    stato: whether TARVO_STATO names the state folder (then no single-instance
    guard) or the default one of the throw-away profile is used."""

    def __init__(self, sessione, sorgenti, stato=True, **config):
        self.s = sessione
        self.ambiente = {
            "TARVO_CONNETTI_A": S3["TARVO_CONNETTI_A"],
            "TARVO_CA": S3["TARVO_CA"],
            "TARVO_CONFIG": os.path.join(sessione.cartella, "tarvo.config.json"),
            "TARVO_CASA_AI": sessione.casa,
        }
        if stato:
            self.ambiente["TARVO_STATO"] = os.path.join(sessione.cartella, "stato")
        documento = {
            "bucket": S3["TARVO_S3_BUCKET"],
            "prefisso": "desktop-%s/" % secrets.token_hex(6),
            "sorgenti": [{"nome": n, "percorso": p} for n, p in sorgenti],
            "sogliaCpu": 0,
            "soloACorrente": False,
            "istantaneaSistema": False,
            "avvioAutomatico": False,
        }
        documento.update(config)
        with open(self.ambiente["TARVO_CONFIG"], "w") as f:
            json.dump(documento, f)
        token = os.path.join(sessione.cartella, "token-r2.txt")
        with open(token, "w") as f:
            f.write("Token value\nx\n\nAccess Key ID\n%s\n\nSecret Access Key\n%s\n\n%s\n"
                    % (S3["TARVO_S3_ACCESS_KEY"], S3["TARVO_S3_SECRET_KEY"], S3["TARVO_S3_ENDPOINT"]))
        r = self.cli(["configura", "--token", token], {"TARVO_FRASE": "una frase di prova del desktop"})
        if r.returncode != 0:
            raise AssertionError("configura: " + r.stderr)

    def cli(self, argomenti, ambiente=None):
        env = dict(self.s.ambiente)
        env.update(self.ambiente)
        env.update(ambiente or {})
        return subprocess.run([CLI] + argomenti, env=env, capture_output=True, text=True, timeout=120)

    def avvia(self, argomenti=(), ambiente=None, debug=True):
        env = dict(self.ambiente)
        env.update(ambiente or {})
        return Programma(self.s, [PROGRAMMA] + list(argomenti), env, debug=debug)


def sorgente(sessione, nome="doc"):
    c = os.path.join(sessione.cartella, nome)
    os.makedirs(c)
    with open(os.path.join(c, "nota.txt"), "w") as f:
        f.write("una nota\n")
    return c


@unittest.skipUnless(S3, "serve il server S3 locale (TARVO_S3_ENV)")
class Pagina(unittest.TestCase):
    """The page's commands through the real bridge and dispatcher."""

    @classmethod
    def setUpClass(cls):
        cls.s = Sessione("tarvo-pagina")
        try:
            cls.profilo = Profilo(cls.s, [("doc", sorgente(cls.s))])
            cls.p = cls.profilo.avvia().pagina()
        except BaseException:
            cls.s.chiudi()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.s.chiudi()

    def test_info_come_tarvo_cli(self):
        r = self.profilo.cli(["info"])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.p.invoca("info"), [True, r.stdout.rstrip("\n")])

    def test_errori_del_dispatcher(self):
        casi = [
            ("pausa", "{attiva: 'true'}",
             "invalid args `attiva` for command `pausa`: invalid type: string \"true\", expected a boolean"),
            ("pausa", "{}", "invalid args `attiva` for command `pausa`: command pausa missing required key attiva"),
            ("Info", "{}", "command Info not found"),
            ("stato", "{}", "command stato not found"),
        ]
        for nome, argomenti, testo in casi:
            with self.subTest(nome=nome, argomenti=argomenti):
                self.assertEqual(self.p.invoca(nome, argomenti), [False, testo])
        # What a page may send in the worst case: deep and large arguments.
        # The dispatcher's texts answer, the program goes on.
        for argomenti in ("{attiva: JSON.parse('['.repeat(5000) + ']'.repeat(5000))}",
                          "{attiva: 'x'.repeat(20 * 1024 * 1024)}", "[true]", "null", "'testo'"):
            with self.subTest(argomenti=argomenti[:40]):
                ok, testo = self.p.invoca("pausa", argomenti)
                self.assertFalse(ok)
                self.assertIsInstance(testo, str)
                self.assertTrue(testo.startswith("invalid args") or "pausa" in testo, testo[:200])
        self.assertTrue(self.p.vivo())
        # Nothing of that reached the program's state.
        stato = self.p.invoca("stato_app")
        self.assertTrue(stato[0])
        self.assertIs(stato[1]["inPausa"], False)

    def test_navigare_altrove_non_fa_nulla(self):
        altrove = ServerDocumenti()
        self.addCleanup(altrove.chiudi)
        self.p.valuta("window.segno = 'ancora qui'; 1")
        for indirizzo in (altrove.indirizzo, "https://esempio.invalid/", "file:///etc/passwd"):
            with self.subTest(indirizzo=indirizzo):
                self.p.valuta("location.href = %s; 1" % json.dumps(indirizzo))
                time.sleep(0.3)  # a navigation would have begun by now
                self.assertEqual(self.p.valuta("location.href"), "qrc:/ui/index.html")
                self.assertEqual(self.p.valuta("window.segno"), "ancora qui")
        self.assertTrue(self.p.invoca("info")[0])
        self.assertEqual(altrove.richieste, [])
        self.assertFalse(os.path.exists(self.s.aperture))

    def test_finestra_visibile_e_schermata(self):
        f = attendi(self.s.finestra_visibile, cosa="la finestra")
        self.assertEqual(f[4:], (1040, 720))
        self.assertTrue(self.s.schermata_non_vuota(os.path.join(ARTEFATTI, "tarvo-finestra.png"), f[2:]))


@unittest.skipUnless(S3, "serve il server S3 locale (TARVO_S3_ENV)")
class Istanza(unittest.TestCase):
    """One instance per user: close hides, a second launch brings the window
    forward, the tray's menu, and Esci during a run."""

    def test_istanza_vassoio_e_uscita(self):
        with Sessione("tarvo-istanza") as s:
            _, host = s.avvia_sni()
            c = sorgente(s)
            with open(os.path.join(c, "grande.bin"), "wb") as f:
                f.write(os.urandom(24 * 1024 * 1024))
            # 1 MB/s: the run lasts long enough to quit in the middle of it.
            profilo = Profilo(s, [("doc", c)], stato=False, limiteMBs=1)
            p = profilo.avvia().pagina()
            f = attendi(s.finestra_visibile, cosa="la finestra")

            s.chiedi_chiusura(f[0])
            attendi(lambda: s.finestra_visibile() is None, cosa="la finestra nascosta")
            self.assertTrue(p.vivo())

            seconda = profilo.avvia(["--nascosto"], debug=False)
            self.assertEqual(seconda.fine(), 0)
            attendi(s.finestra_visibile, cosa="la finestra portata avanti")

            riga = host.attendi(lambda r: r.startswith("item "), cosa="la voce del vassoio")
            bus = bus_di(s)
            _, menu = menu_sni(bus, riga.split()[1])
            voci = voci_sni(menu)
            self.assertEqual([e for _, e in voci], ["Apri Tarvo", "Salva adesso", "Metti in pausa", None, "Esci"])

            self.assertEqual(p.invoca("salva_adesso"), [True, None])
            attendi(lambda: p.invoca("stato_app")[1]["inCorso"], cosa="il giro in corso")
            attendi(lambda: p.invoca("stato_app")[1]["avanzamento"]["fase"] == "caricamento", cosa="il caricamento")
            inizio = time.monotonic()
            menu.Event(dict((e, i) for i, e in voci)["Esci"], "clicked", dbus.Int32(0, variant_level=1), 0,
                       ignore_reply=True)
            self.assertEqual(p.fine(), 0)
            self.assertLess(time.monotonic() - inizio, 1.0)


@unittest.skipUnless(S3, "serve il server S3 locale (TARVO_S3_ENV)")
class Nascosto(unittest.TestCase):
    def test_avvio_nascosto_configurato_e_vassoio_arrivato_dopo(self):
        with Sessione("tarvo-nascosto") as s:
            profilo = Profilo(s, [("doc", sorgente(s))])
            p = profilo.avvia(["--nascosto"]).pagina()
            self.assertTrue(p.invoca("info")[0])
            self.assertIsNone(s.finestra_visibile())
            s.avvia_trayer()
            attendi(s.icone_xembed, cosa="l'icona nel vassoio XEmbed")
            self.assertIsNone(s.finestra_visibile())


@unittest.skipUnless(S3, "serve il server S3 locale (TARVO_S3_ENV)")
class Notifica(unittest.TestCase):
    def test_giro_con_errori_notificato(self):
        with Sessione("tarvo-notifica") as s:
            s.avvia_dunst()
            spia = s.spia_notifiche()
            c = sorgente(s)
            # An object key longer than the store allows: that file's upload fails.
            lungo = os.path.join(c, *(["n" * 250] * 5))
            os.makedirs(lungo)
            with open(os.path.join(lungo, "f.txt"), "w") as f:
                f.write("x")
            profilo = Profilo(s, [("doc", c)])
            p = profilo.avvia(["--nascosto"]).pagina()
            self.assertEqual(p.invoca("salva_adesso"), [True, None])
            spia.attendi(lambda r: "member=Notify" in r, secondi=120, cosa="la chiamata Notify")
            spia.attendi(lambda r: "Tarvo: alcuni file non salvati" in r, cosa="il titolo")
            spia.attendi(lambda r: "1 errori. Apri Tarvo per i dettagli." in r, cosa="il corpo")


if __name__ == "__main__":
    unittest.main()
