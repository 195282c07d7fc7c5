"""The desktop program's system commands through the real program and its
page bridge, in a throw-away desktop session: the start-at-login entry that
setup and the page's avvio_automatico make and remove, and the file manager
started for apri_in_esplora (the session's stand-in xdg-open records what it
was asked to open).

Environment: as tarvo_test.py.
"""

import json
import os
import unittest

from sessione import Sessione, attendi
from tarvo_test import PROGRAMMA, S3, Profilo, sorgente


def leggi(file):
    with open(file) as f:
        return f.read()


@unittest.skipUnless(S3, "serve il server S3 locale (TARVO_S3_ENV)")
class Sistema(unittest.TestCase):
    def test_avvio_al_login(self):
        with Sessione("tarvo-avvio-al-login") as s:
            # No TARVO_STATO: the program owns the user's start at login.
            profilo = Profilo(s, [("doc", sorgente(s))], stato=False, avvioAutomatico=True)
            p = profilo.avvia().pagina()
            voce = os.path.join(s.casa, ".config", "autostart", "it.tarvo.Tarvo.desktop")
            attendi(lambda: os.path.exists(voce), cosa="la voce di avvio fatta all'avvio")
            programma = os.path.realpath(PROGRAMMA)
            testo = leggi(voce)
            self.assertTrue(testo.startswith("[Desktop Entry]\nType=Application\nName=Tarvo\n"), testo)
            self.assertIn("\nExec=%s --nascosto\n" % programma, testo)
            self.assertIn("\nTryExec=%s\n" % programma, testo)
            self.assertIn("\nX-KDE-autostart-after=panel\n", testo)

            self.assertEqual(p.invoca("avvio_automatico", "{attiva: null}"), [True, True])
            self.assertEqual(p.invoca("avvio_automatico", "{attiva: false}"), [True, False])
            self.assertFalse(os.path.exists(voce))
            config = profilo.ambiente["TARVO_CONFIG"]
            self.assertFalse(json.loads(leggi(config))["avvioAutomatico"])
            self.assertEqual(p.invoca("avvio_automatico", "{}"), [True, False])
            self.assertEqual(p.invoca("avvio_automatico", "{attiva: true}"), [True, True])
            self.assertEqual(leggi(voce), testo)
            self.assertTrue(json.loads(leggi(config))["avvioAutomatico"])

    def test_apri_in_esplora(self):
        with Sessione("tarvo-esplora") as s:
            profilo = Profilo(s, [("doc", sorgente(s))])
            p = profilo.avvia().pagina()
            cartella = os.path.join(s.cartella, "a b#c%d")
            os.makedirs(cartella)
            with open(os.path.join(cartella, "nota.txt"), "w") as f:
                f.write("x")
            uri = "file://" + s.cartella + "/a%20b%23c%25d"
            casi = [
                (os.path.join(cartella, "nota.txt"), uri),
                (cartella, uri),
                (os.path.join(s.cartella, "non c'è"), "file://" + s.cartella + "/non%20c%27%C3%A8"),
            ]
            for n, (percorso, atteso) in enumerate(casi, 1):
                with self.subTest(percorso=percorso):
                    self.assertEqual(p.invoca("apri_in_esplora", json.dumps({"percorso": percorso})), [True, None])
                    righe = attendi(lambda: os.path.exists(s.aperture) and len(leggi(s.aperture).splitlines()) >= n
                                    and leggi(s.aperture).splitlines(), cosa="il gestore dei file")
                    self.assertEqual(righe[n - 1], atteso)
            self.assertTrue(p.vivo())


if __name__ == "__main__":
    unittest.main()
