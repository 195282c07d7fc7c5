"""A user's whole road through the real desktop program, as they would take
it: a fresh profile and a bucket just made on the local S3 server; the
set-up wizard filled in and saved; the CPU threshold raised in the settings
(the test machine is busy); a folder added through the program's own folder
dialog; "Salva adesso" and the overview followed through the upload to the
end of the run; the run in "Storico" and the folder's figures in "Cartelle
copiate"; then "Ripristino": into the source, into a folder, a file chosen
and restored into another folder through the dialog, and the whole source
restored beside it; last, a file changed, saved again, and its older
content restored from the list of versions. Every restored file is compared
with its original, bytes and modification time.

The page is driven as a user drives it: clicks and typing are input events
at the place of the button or the field on screen (CDP Input.*), after a
check that nothing covers it; the folder dialogs are typed into with
xdotool under the session's X server. window.tarvo is called only to read
state for the assertions. Screenshots of the window go to TARVO_ARTEFATTI.

Environment: as tarvo_test.py.
"""

import datetime
import json
import os
import secrets
import subprocess
import unittest
import zoneinfo

from sessione import Programma, Sessione, attendi, immagine_non_vuota
from tarvo_test import ARTEFATTI, PROGRAMMA, S3

FRASE = "una frase lunga che conosco solo io"

# A run of the whole default configuration on a loaded machine: generous.
GIRO_SECONDI = 150

# The PC's time zone: the page shows times in it, the program keeps UTC.
ZONA = "Europe/Rome"


def data_locale(quando):
    """An RFC 3339 text or seconds since the epoch as the page writes it: the
    PC's local time, "dd/mm/yyyy, hh:mm"."""
    if isinstance(quando, str):
        istante = datetime.datetime.fromisoformat(quando.replace("Z", "+00:00"))
    else:
        istante = datetime.datetime.fromtimestamp(quando, datetime.timezone.utc)
    return istante.astimezone(zoneinfo.ZoneInfo(ZONA)).strftime("%d/%m/%Y, %H:%M")


def crea_bucket(nome):
    """A bucket of its own on the local server, as the user makes one in the
    provider's dashboard before setting Tarvo up."""
    host = S3["TARVO_S3_ENDPOINT"].split("://", 1)[1]
    subprocess.run(["curl", "-sS", "-f", "-o", "/dev/null", "--connect-to", S3["TARVO_CONNETTI_A"],
                    "--cacert", S3["TARVO_CA"], "-X", "PUT", "--aws-sigv4", "aws:amz:auto:s3",
                    "--user", S3["TARVO_S3_ACCESS_KEY"] + ":" + S3["TARVO_S3_SECRET_KEY"],
                    "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "https://%s/%s" % (host, nome)],
                   check=True, timeout=60)


def scrivi_file(percorso, contenuto, mtime):
    os.makedirs(os.path.dirname(percorso), exist_ok=True)
    with open(percorso, "wb") as f:
        f.write(contenuto)
    os.utime(percorso, (mtime, mtime))


def albero(cartella):
    """{relative path: (bytes, mtime in ms)} of every file under cartella."""
    fuori = {}
    for radice, _, file in os.walk(cartella):
        for nome in file:
            p = os.path.join(radice, nome)
            with open(p, "rb") as f:
                fuori[os.path.relpath(p, cartella)] = (f.read(), os.stat(p).st_mtime_ns // 1_000_000)
    return fuori


def pixel_diversi(a, b):
    """How many pixels of two images of one size differ visibly."""
    from PIL import ImageChops
    diversi = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v > 16 else 0)
    return diversi.histogram()[255]


class Mani:
    """The user's hands on the page: clicks and typing as input events at the
    element's place on screen, and eyes that wait for texts to show."""

    def __init__(self, programma):
        self.p = programma

    def _centro(self, js_elemento):
        # The element, brought into view; its centre, once nothing covers it
        # and it can take a click.
        codice = """(() => {
            const e = (%s);
            if (!e) return 'assente';
            if (e.disabled) return 'disabilitato';
            e.scrollIntoView({block: 'center', inline: 'center'});
            const r = e.getBoundingClientRect();
            if (r.width === 0 || r.height === 0) return 'invisibile';
            const x = r.left + r.width / 2, y = r.top + r.height / 2;
            const sopra = document.elementFromPoint(x, y);
            if (!sopra || !(sopra === e || e.contains(sopra) || sopra.contains(e) && sopra.tagName === 'LABEL'))
                return 'coperto da ' + (sopra ? sopra.tagName + '#' + sopra.id + '.' + sopra.className : 'niente');
            return [x, y];
        })()""" % js_elemento
        ultimo = []

        def pronto():
            ultimo[:] = [self.p.valuta(codice)]
            return isinstance(ultimo[0], list) and ultimo[0]
        try:
            return attendi(pronto, 20, passo=0.1, cosa="l'elemento " + js_elemento)
        except AssertionError:
            raise AssertionError("non si può cliccare %s: %s" % (js_elemento, ultimo[0]))

    def clicca(self, js_elemento):
        x, y = self._centro(js_elemento)
        for tipo in ("mouseMoved", "mousePressed", "mouseReleased"):
            parametri = {"type": tipo, "x": x, "y": y}
            if tipo != "mouseMoved":
                parametri.update(button="left", clickCount=1)
            self.p.cdp("Input.dispatchMouseEvent", parametri)

    def clicca_id(self, id_):
        self.clicca("document.getElementById(%s)" % json.dumps(id_))

    def clicca_testo(self, selettore, testo):
        """The first element matching selettore whose text is testo."""
        self.clicca("[...document.querySelectorAll(%s)].find(e => e.textContent.trim() === %s)"
                    % (json.dumps(selettore), json.dumps(testo)))

    def scrivi_in(self, id_, testo):
        """Clicks the field, selects what it holds and types testo over it."""
        self.clicca_id(id_)
        self.p.cdp("Input.dispatchKeyEvent", {"type": "keyDown", "modifiers": 2, "key": "a", "code": "KeyA",
                                              "windowsVirtualKeyCode": 65, "commands": ["selectAll"]})
        self.p.cdp("Input.dispatchKeyEvent", {"type": "keyUp", "modifiers": 2, "key": "a", "code": "KeyA",
                                              "windowsVirtualKeyCode": 65})
        self.p.cdp("Input.insertText", {"text": testo})
        valore = self.p.valuta("document.getElementById(%s).value" % json.dumps(id_))
        if valore != testo:
            raise AssertionError("il campo %s vale %r, non %r" % (id_, valore, testo))

    def testo(self, selettore):
        """The text on show in the first element matching selettore ('' when
        it is missing or hidden)."""
        return self.p.valuta("""(() => { const e = document.querySelector(%s);
            return e && !e.closest('[hidden]') && e.getClientRects().length > 0 ? e.innerText : ''; })()"""
                             % json.dumps(selettore))

    def attendi_testo(self, selettore, condizione, secondi=30.0, cosa=None):
        ultimo = []

        def vero():
            ultimo[:] = [self.testo(selettore)]
            return condizione(ultimo[0])
        try:
            attendi(vero, secondi, passo=0.2, cosa=cosa or selettore)
        except AssertionError:
            raise AssertionError("scaduto il tempo per %s; mostra %r" % (cosa or selettore, ultimo[0]))
        return ultimo[0]

    def dialogo(self, secondi=30.0):
        """The page's dialog once it shows: (title, body text)."""
        attendi(lambda: self.p.valuta("!document.getElementById('dialogo').hidden"), secondi, passo=0.1,
                cosa="il dialogo della pagina")
        return (self.p.valuta("document.getElementById('dlg-titolo').innerText"),
                self.p.valuta("document.getElementById('dlg-corpo').innerText"))

    def chiudi_dialogo(self):
        self.clicca_id("dlg-ok")
        attendi(lambda: self.p.valuta("document.getElementById('dialogo').hidden"), cosa="il dialogo chiuso")

    def vai(self, etichetta):
        self.clicca_testo("#menu .voce", etichetta)


@unittest.skipUnless(S3, "serve il server S3 locale (TARVO_S3_ENV)")
class Utente(unittest.TestCase):
    def setUp(self):
        self.s = Sessione("tarvo-utente")
        self.addCleanup(self.s.chiudi)

    def schermata(self, p, nome):
        """The window as the X server shows it, once the page has painted
        what its document holds: two frames later, and settled over three
        grabs in a row (but for the status dot, which pulses during a run)."""
        f = attendi(self.s.finestra_visibile, cosa="la finestra")
        file = os.path.join(ARTEFATTI, "utente-" + nome + ".png")
        p.valuta("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")
        prese = [self.s.schermata(file, f[2:]).convert("RGB")]

        def ferma():
            prese.append(self.s.schermata(file, f[2:]).convert("RGB"))
            return len(prese) >= 3 and all(pixel_diversi(a, b) < 1000 for a, b in zip(prese[-3:], prese[-2:]))
        attendi(ferma, 20, passo=0.05, cosa="una schermata ferma")
        self.assertTrue(immagine_non_vuota(prese[-1]), file)
        return file

    def scegli_nel_dialogo(self, titolo, percorso):
        """Types percorso into the program's folder dialog titled titolo, once
        it has the keyboard, and Enter."""
        s = self.s
        finestra = attendi(lambda: s.finestra_visibile(titolo, inizio=True), cosa="il dialogo " + titolo)
        attendi(lambda: s.finestra_col_fuoco() == finestra[0], cosa="la tastiera al dialogo " + titolo)
        s.scrivi(percorso)

        # The name field's completer may take the first Enter; a second one
        # goes only to a dialog still open a while after the first.
        def scelto():
            if s.finestra_visibile(titolo, inizio=True) is None:
                return True
            s.tasto("Return")
            try:
                return attendi(lambda: s.finestra_visibile(titolo, inizio=True) is None, 2)
            except AssertionError:
                return False
        try:
            attendi(scelto, 20, passo=0, cosa="la scelta nel dialogo " + titolo)
        except AssertionError:
            s.schermata(os.path.join(ARTEFATTI, "utente-dialogo-non-chiuso.png"))
            raise

    def test_dalla_guidata_al_ripristino(self):
        s = self.s
        bucket = "utente-" + secrets.token_hex(4)
        crea_bucket(bucket)

        # What the user keeps in the folder they will add.
        sorgente = os.path.join(s.casa, "Documenti", "Progetto Città")
        adesso = 1_700_000_000
        originali = {
            "relazione.txt": ("Relazione finale, versione 3.\n" * 200).encode(),
            os.path.join("foto", "vacanza al mare.jpg"): secrets.token_bytes(6 * 1024 * 1024),
            os.path.join("dati", "misure.csv"): "".join("%d;%d\n" % (i, i * i) for i in range(60000)).encode(),
            os.path.join("dati", "vuoto.txt"): b"",
        }
        for i, (rel, contenuto) in enumerate(sorted(originali.items())):
            scrivi_file(os.path.join(sorgente, rel), contenuto, adesso - 3600 * (i + 1) + 0.25)
        atteso = albero(sorgente)

        p = Programma(s, [PROGRAMMA], {"TARVO_CONNETTI_A": S3["TARVO_CONNETTI_A"], "TARVO_CA": S3["TARVO_CA"],
                                       "TZ": ZONA})
        p.pagina()
        # Whatever goes wrong in the page's script on the way, or whatever its
        # security policy refuses, is noted and fails the test at the end.
        p.valuta("""window.__problemi = [];
            addEventListener('error', e => __problemi.push('errore: ' + e.message));
            addEventListener('unhandledrejection', e => __problemi.push('rifiuto: ' + String(e.reason)));
            document.addEventListener('securitypolicyviolation', e => __problemi.push('csp: ' + e.violatedDirective));
            true""")
        mani = Mani(p)

        # A fresh profile: the wizard opens by itself over the overview.
        mani.attendi_testo("#guidata", lambda t: t.startswith("Configura Tarvo"), cosa="la guidata")
        self.assertEqual(mani.testo("#pan-titolo"), "Da configurare")
        self.schermata(p, "guidata")
        mani.scrivi_in("r2-bucket", bucket)
        mani.scrivi_in("r2-endpoint", S3["TARVO_S3_ENDPOINT"])
        mani.scrivi_in("r2-access", S3["TARVO_S3_ACCESS_KEY"])
        mani.scrivi_in("r2-secret", S3["TARVO_S3_SECRET_KEY"])
        mani.scrivi_in("r2-frase", FRASE)
        mani.scrivi_in("r2-frase2", FRASE)
        mani.clicca_id("r2-prova")
        mani.attendi_testo("#r2-ok", lambda t: t != "" or mani.testo("#r2-errore") != "", cosa="la prova")
        self.assertEqual((mani.testo("#r2-ok"), mani.testo("#r2-errore")),
                         ("Connessione riuscita: Tarvo può scrivere nel bucket.", ""))
        mani.clicca_id("r2-salva")
        titolo, corpo = mani.dialogo(60)
        self.assertEqual(titolo, "Tarvo configurato", corpo + " / " + mani.testo("#r2-errore"))
        self.assertIn("Tarvo nuovo creato nel bucket.", corpo)
        self.assertIn('Il primo salvataggio parte tra pochi minuti, oppure subito con "Salva adesso".', corpo)
        mani.chiudi_dialogo()
        self.assertTrue(p.valuta("document.getElementById('guidata').hidden"))
        self.assertEqual(p.valuta("['r2-frase', 'r2-frase2'].map(i => document.getElementById(i).value)"), ["", ""])
        mani.attendi_testo("#pan-titolo", lambda t: t == "Tutto salvato", cosa="il programma configurato")
        self.assertEqual(mani.testo("#pan-sotto"), "Nessun salvataggio ancora")

        # The machine of the tests is busy: the user lets the runs go on
        # whatever the processor load. A bandwidth limit makes the run last
        # long enough to watch it.
        mani.vai("Impostazioni")
        attendi(lambda: p.valuta("document.getElementById('imp-cpu').value") == "75", cosa="le impostazioni")
        mani.scrivi_in("imp-cpu", "100")
        mani.scrivi_in("imp-banda", "0.5")
        mani.clicca_id("btn-salva-impostazioni")
        self.assertEqual(mani.dialogo(), ("Salvato", "Impostazioni aggiornate."))
        mani.chiudi_dialogo()
        ok, config = p.invoca("config_leggi")
        self.assertTrue(ok, config)
        self.assertEqual((config["sogliaCpu"], config["limiteMBs"], config["bucket"]), (100, 0.5, bucket))

        # The folder, through the program's own folder dialog.
        mani.vai("Cartelle copiate")
        mani.attendi_testo("#elenco-cartelle", lambda t: "home-file" in t, cosa="l'elenco delle cartelle")
        mani.clicca_id("btn-aggiungi")
        self.scegli_nel_dialogo("Scegli la cartella da salvare", sorgente)
        self.assertEqual(mani.dialogo(), (
            "Cartella aggiunta",
            '"%s" verrà salvata dal prossimo giro con il nome "progetto-citta".' % sorgente))
        mani.chiudi_dialogo()
        carta = "[...document.querySelectorAll('#elenco-cartelle .carta')].find(c => " \
                "c.querySelector('.carta-nome').textContent === 'progetto-citta')"
        self.assertIn("non ancora salvata", p.valuta("(%s).innerText" % carta))

        # Save now, and follow the overview to the end of the run.
        mani.vai("Panoramica")
        mani.clicca_id("btn-salva")
        fase = mani.attendi_testo("#avanzamento", lambda t: t.startswith("Caricamento in corso · progetto-citta")
                                  and " file · " in t, secondi=GIRO_SECONDI, cosa="il caricamento della cartella")
        self.assertRegex(fase, r"^Caricamento in corso · progetto-citta\n"
                               r"\d+ di \d+ file · [\d,]+ (B|KB|MB) di [\d,]+ MB")
        self.assertEqual(mani.testo("#pan-titolo"), "Salvataggio in corso")
        self.assertEqual(mani.testo("#cifra-prossimo"), "in corso")
        self.assertTrue(p.valuta("document.getElementById('btn-salva').disabled"))
        self.schermata(p, "panoramica-in-corso")
        # The photo's upload lasts seconds more: the screenshot showed the run.
        self.assertFalse(p.valuta("document.getElementById('avanzamento').hidden"))
        mani.attendi_testo("#ultimo-giro", lambda t: t.startswith(tuple("0123456789")), secondi=GIRO_SECONDI,
                           cosa="la fine del giro")
        ok, stato = p.invoca("stato_app")
        self.assertTrue(ok)
        ultimo = stato["ultimo"]
        self.assertEqual((ultimo["esito"], ultimo["errori"]), ("ok", []), ultimo)
        self.assertEqual(mani.testo("#pan-titolo"), "Tutto salvato")
        self.assertEqual(mani.testo("#pan-sotto"), "Ultimo giro adesso")
        self.assertEqual(mani.testo("#cifra-ultimo"), "adesso")
        testo_giro = mani.testo("#ultimo-giro")
        self.assertIn(" · ok · durata ", testo_giro)
        self.assertIn("Caricati %d file (%d nuovi, " % (ultimo["caricati"], ultimo["nuovi"]), testo_giro)
        self.assertGreaterEqual(ultimo["nuovi"], len(originali))
        mani.attendi_testo("#cifra-file", lambda t: t not in ("", "–", "0"), cosa="i file nello tarvo")
        self.assertTrue(p.valuta("document.getElementById('avanzamento').hidden"))
        self.assertFalse(p.valuta("document.getElementById('btn-salva').disabled"))
        self.schermata(p, "panoramica")

        # The run in the history, with today's log.
        mani.vai("Storico")
        storia = mani.attendi_testo("#storico-righe", lambda t: "\tok\t" in t, cosa="il giro nello storico")
        self.assertRegex(storia, r"^%s\tok\t%d\t0\t[\d,]+ MB\t\d+ s\t\d+%%$"
                         % (data_locale(ultimo["quando"]), ultimo["caricati"]))
        self.assertIn("progetto-citta", mani.testo("#registro"))
        self.schermata(p, "storico")

        # The folder now counts its files.
        mani.vai("Cartelle copiate")
        attendi(lambda: "ultimo caricamento" in (p.valuta("(%s).innerText" % carta) or ""),
                cosa="i conti della cartella")
        self.assertIn("4 file · ", p.valuta("(%s).querySelector('.carta-conti').innerText" % carta))
        self.assertIn("ultimo caricamento adesso", p.valuta("(%s).querySelector('.carta-conti').innerText" % carta))
        self.schermata(p, "cartelle")

        # Restore: into the source, into a folder, a file into another folder.
        mani.vai("Ripristino")
        riga = "[...document.querySelectorAll('#rip-righe tr')].find(r => r.querySelector('td')" \
               " && r.querySelector('td').childNodes[1] && r.querySelector('td').childNodes[1].data === %s)"
        mani.clicca(riga % json.dumps("progetto-citta"))
        briciole = "[...document.querySelectorAll('#briciole button')].map(b => b.textContent)"
        attendi(lambda: p.valuta(briciole) == ["Tarvo", "progetto-citta"], cosa="le briciole della sorgente")
        mani.clicca(riga % json.dumps("foto"))
        attendi(lambda: p.valuta(briciole) == ["Tarvo", "progetto-citta", "foto"], cosa="le briciole della cartella")
        mani.clicca(riga % json.dumps("vacanza al mare.jpg"))
        mani.attendi_testo("#pannello", lambda t: t.startswith("vacanza al mare.jpg"), cosa="il pannello del file")
        foto = os.path.join("foto", "vacanza al mare.jpg")
        self.assertEqual(mani.testo("#pannello").split("\n")[2],
                         "6 MB · modificato " + data_locale(atteso[foto][1] / 1000))
        mani.clicca("document.querySelector('#pannello input[name=dove][value=altrove]')")
        self.schermata(p, "ripristino")
        destinazione = os.path.join(s.casa, "Ripristinati")
        os.makedirs(destinazione)
        mani.clicca_testo("#pannello button", "Ripristina")
        self.scegli_nel_dialogo("Dove ripristinare", destinazione)
        titolo, corpo = mani.dialogo(60)
        self.assertEqual(titolo, "Ripristino completato", corpo)
        self.assertEqual(corpo.split("\n")[0], "Ripristinati 1 file.")
        self.assertIn("In: " + destinazione, corpo)
        self.schermata(p, "ripristino-completato")
        mani.chiudi_dialogo()
        self.assertEqual(albero(destinazione), {os.path.join("progetto-citta", foto): atteso[foto]})

        # The whole source, from its top, into a second folder.
        mani.clicca_testo("#briciole button", "progetto-citta")
        mani.attendi_testo("#pannello", lambda t: t.startswith('Tutta "progetto-citta"'),
                           cosa="il pannello della sorgente")
        mani.clicca("document.querySelector('#pannello input[name=dove][value=altrove]')")
        tutta = os.path.join(s.casa, "Tutta")
        os.makedirs(tutta)
        mani.clicca_testo("#pannello button", "Ripristina")
        self.scegli_nel_dialogo("Dove ripristinare", tutta)
        titolo, corpo = mani.dialogo(60)
        self.assertEqual(titolo, "Ripristino completato", corpo)
        self.assertEqual(corpo.split("\n")[0], "Ripristinati %d file." % len(originali))
        mani.chiudi_dialogo()
        self.assertEqual(albero(os.path.join(tutta, "progetto-citta")), atteso)

        # The report changes; after the next run its old content is a
        # version, restored from the list into a third folder.
        relazione = os.path.join(sorgente, "relazione.txt")
        nuova = b"Relazione finale, versione 4.\n"
        scrivi_file(relazione, nuova, adesso)
        mani.vai("Panoramica")
        mani.clicca_id("btn-salva")
        mani.attendi_testo("#ultimo-giro", lambda t: t != testo_giro and "file (0 nuovi, " in t, secondi=GIRO_SECONDI,
                           cosa="la fine del secondo giro")
        mani.vai("Ripristino")
        attendi(lambda: p.valuta(briciole) == ["Tarvo", "progetto-citta"], cosa="la sorgente di nuovo")
        mani.clicca(riga % json.dumps("relazione.txt"))
        mani.attendi_testo("#pannello", lambda t: t.startswith("relazione.txt\n\n%d B · " % len(nuova)),
                           cosa="il pannello del nuovo")
        mani.clicca("document.querySelector('#pannello input[name=quale][value=versione]')")
        mani.attendi_testo("#pannello .box-versioni", lambda t: "Carico" not in t, cosa="le versioni")
        versioni = p.valuta("[...document.querySelectorAll('#pannello .versioni li')].map(l => l.innerText)")
        self.assertEqual(len(versioni), 1, versioni)
        self.assertRegex(versioni[0], r"^fino al \d\d/\d\d/20\d\d, \d\d:\d\d\s+[\d,]+ K?B$")
        self.assertIn("Scegli la versione (data in cui è stata sostituita):", mani.testo("#pannello .box-versioni"))
        mani.clicca("document.querySelector('#pannello .versioni li')")
        mani.clicca("document.querySelector('#pannello input[name=dove][value=altrove]')")
        self.schermata(p, "ripristino-versione")
        vecchia = os.path.join(s.casa, "Versione")
        os.makedirs(vecchia)
        mani.clicca_testo("#pannello button", "Ripristina")
        self.scegli_nel_dialogo("Dove ripristinare", vecchia)
        titolo, corpo = mani.dialogo(60)
        self.assertEqual((titolo, corpo.split("\n")[0]), ("Ripristino completato", "Ripristinati 1 file."), corpo)
        mani.chiudi_dialogo()
        self.assertEqual(albero(vecchia), {os.path.join("progetto-citta", "relazione.txt"): atteso["relazione.txt"]})
        self.assertEqual(p.valuta("window.__problemi"), [])
        self.assertTrue(p.vivo())


if __name__ == "__main__":
    unittest.main()
