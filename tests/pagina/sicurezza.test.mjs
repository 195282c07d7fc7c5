// Text from the program and from files is shown as text, never run as
// markup, and the page's security policy is in force.

import { after } from 'node:test';
import assert from 'node:assert/strict';
import { prova, chiudiRisorse, rifiuta, sorgente, configurazione, giro } from './supporto.mjs';

after(chiudiRisorse);

const IMG = '<img src=x onerror="window.__iniettato=1">';
const MARKUP = '<b>grassetto</b><script>window.__iniettato=2</script><svg onload="window.__iniettato=3"></svg>';
const CARTELLA = '<svg onload="window.__iniettato=3"><b>x';   // a folder name: no "/"
const VIRGOLETTE = 'l\'errore "strano" & <i>corsivo</i> \' " &amp;';

// Nothing ran, no element came from the texts, and no image but the two icons.
async function nienteIniettato(p) {
  const r = await p.page.evaluate(() => ({
    iniettato: window.__iniettato,
    immagini: [...document.images].map((i) => i.getAttribute('src')),
    estranei: document.querySelectorAll('main b:not(.guida b), main i, main svg, main script, #dlg-corpo i, #dlg-corpo img, #dlg-corpo script').length,
  }));
  assert.deepEqual(r, { iniettato: undefined, immagini: ['icona.png', 'icona.png'], estranei: 0 });
}

prova('names, paths, log lines and error texts are shown as they are', {
  prepara: (prog) => {
    prog.config = configurazione({ sorgenti: [sorgente('documenti', `/home/anna/${IMG}`, { escludi: [IMG] })] });
    prog.riepilogo = {};
    prog.manifest.sorgenti.documenti.file = {
      [IMG]: { size: 1, mtimeMs: 0 },
      [`${CARTELLA}/dentro.txt`]: { size: 2, mtimeMs: 0 },
    };
    prog.log = `riga con ${MARKUP}\n${IMG}`;
    prog.storico = [giro({ esito: IMG })];
    prog.stato.ultimo = giro({ esito: 'con errori', errori: [IMG, VIRGOLETTE], avvisi: [MARKUP] });
    prog.info = `Tarvo 0.5.0\n${MARKUP}`;
    prog.ai.file = [{ percorso: `/tmp/${IMG}`, da: MARKUP, quando: '2024-05-10T07:30:00Z' }];
    prog.ai.agenti[1].nome = IMG;
  },
}, async (p) => {
  // The overview: the errors and warnings of the last run.
  assert.equal(await p.testo('#ultimo-giro details pre'), `${IMG}\n${VIRGOLETTE}`);
  assert.equal(await p.testo('#ultimo-giro .elenco-avvisi pre'), MARKUP);

  // History: the outcome label and today's log.
  await p.vista('Storico');
  assert.equal(await p.testo('#storico-righe .esito'), IMG);
  assert.equal(await p.testo('#registro'), `riga con ${MARKUP}\n${IMG}`);

  // About.
  await p.vista('Informazioni');
  assert.equal(await p.testo('#info-testo'), `Tarvo 0.5.0\n${MARKUP}`);

  // Folders: the path and its tooltip, the exclusions, the removal dialog.
  await p.vista('Cartelle copiate');
  assert.equal(await p.testo('.carta-percorso'), `/home/anna/${IMG}`);
  assert.equal(await p.page.locator('.carta-percorso').getAttribute('title'), `/home/anna/${IMG}`);
  await p.premi('Dettagli', '.carta');
  assert.equal(await p.page.locator('.carta textarea').inputValue(), IMG);
  p.prog.gestori.anteprima = () => rifiuta(VIRGOLETTE);
  await p.premi('Calcola quanto pesa', '.carta');
  assert.equal(await p.testo('.carta .stima'), VIRGOLETTE);
  await p.premi('Salva', '.carta');
  assert.deepEqual(p.prog.di('config_salva').pop().nuova.sorgenti[0].escludi, [IMG]);
  assert.equal((await p.dialogo()).corpo, 'Le esclusioni di "documenti" valgono dal prossimo giro.');
  await p.rispondiDialogo(true);
  p.prog.gestori.apri_in_esplora = () => rifiuta(VIRGOLETTE);
  await p.premi('Apri in Esplora risorse', '.carta');
  assert.equal((await p.dialogo()).corpo, VIRGOLETTE);
  await nienteIniettato(p);
  await p.rispondiDialogo(true);

  // Restore: file and folder names, the panel's title, a browse error.
  await p.vista('Ripristino');
  await p.clicRiga('documenti');
  const nomi = (await p.righeRipristino()).map((r) => r[1]);
  assert.deepEqual(nomi, [CARTELLA, IMG]);
  await p.clicRiga(IMG);
  assert.equal(await p.testo('#pannello h2'), IMG);
  await p.clicRiga(CARTELLA);
  assert.deepEqual((await p.page.evaluate(() => [...document.getElementById('briciole').children].map((e) => e.textContent))).slice(0, 5),
    ['Tarvo', '›', 'documenti', '›', CARTELLA]);
  assert.equal(await p.testo('#pannello h2'), `Cartella ${CARTELLA}`);
  p.prog.gestori.sfoglia = () => rifiuta(VIRGOLETTE);
  await p.premi('Aggiorna elenco');
  assert.equal(await p.testo('#rip-righe'), VIRGOLETTE);
  p.prog.gestori.ripristina = () => ({ ripristinati: 0, giaPresenti: 0, collegamenti: 0, errori: [IMG, MARKUP] });
  await p.premi('Ripristina', '#pannello .bottoni');
  assert.equal((await p.dialogo()).corpo, `Ripristinati 0 file.\n\n${IMG}\n${MARKUP}`);
  await nienteIniettato(p);
  await p.rispondiDialogo(true);

  // Coding agents: a name in a dialog's title, a path and its tooltip.
  await p.vista('Collegamenti AI');
  assert.equal(await p.page.locator('.trovato-percorso').first().getAttribute('title'), `/tmp/${IMG}`);
  assert.equal(await p.testo('#trovati .tenue'), `File · ${MARKUP} · 10/05/2024, 09:30`);
  await p.premi('Collega', '#agenti .carta-agente:nth-child(2)');
  assert.equal((await p.dialogo()).titolo, `${IMG} collegato`);
  await p.rispondiDialogo(true);
  await p.premi('Non salvare più', '#trovati');
  assert.match((await p.dialogo()).corpo, new RegExp(`^/tmp/${IMG.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\n`));
  await nienteIniettato(p);
  await p.rispondiDialogo(false);

  // The bucket form's error line, and a new bucket name in the change dialog.
  await p.vista('Impostazioni');
  p.prog.gestori.r2_prova = () => rifiuta(VIRGOLETTE);
  await p.premi('Prova connessione');
  assert.equal(await p.testo('#r2-errore'), VIRGOLETTE);
  await p.scrivi('#r2-bucket', IMG);
  await p.scrivi('#r2-frase', 'una frase lunga abbastanza');
  await p.scrivi('#r2-frase2', 'una frase lunga abbastanza');
  await p.premi('Salva', '#form-r2');
  assert.match((await p.dialogo()).corpo, new RegExp(`^Tarvo userà ${IMG.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} e al`));
  await nienteIniettato(p);
  await p.rispondiDialogo(false);
});

prova('an error text from the status is shown as it is', {
  prepara: (prog) => { prog.stato.ultimoErrore = VIRGOLETTE + IMG; },
}, async (p) => {
  assert.equal(await p.testo('#pan-sotto'), VIRGOLETTE + IMG);
  assert.equal(await p.testo('#pan-titolo'), 'Problema');
  await nienteIniettato(p);
});

prova('the security policy is in force: inline code the page did not bring is blocked and reported', async (p) => {
  // The detector itself: markup put into the page by hand is blocked.
  const esito = await p.page.evaluate(() => {
    const d = document.createElement('div');
    d.id = 'a-mano';
    d.innerHTML = '<img src="data:," onerror="window.__iniettato=1">';
    document.body.append(d);
    const s = document.createElement('script');
    s.textContent = 'window.__iniettato=4';
    d.append(s);
    return window.__iniettato;
  });
  assert.equal(esito, undefined, 'an inline script is blocked');
  await p.attendi(() => window.__violazioni.length >= 2);
  assert.equal(await p.page.evaluate(() => window.__iniettato), undefined, 'the inline handler is blocked');
  // Chromium also says so in the console, which every test watches.
  assert.equal(p.errori.length, 2);
  assert.ok(p.errori.every((e) => e.includes('Content Security Policy')), p.errori.join('\n'));
  p.errori.length = 0;
  await p.page.evaluate(() => { window.__violazioni.length = 0; document.getElementById('a-mano').remove(); });
  const csp = await p.page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
  assert.equal(csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self'");
  // The page loads only its own files.
  const risorse = [...new Set(p.richieste.map((u) => new URL(u).pathname))].sort();
  assert.deepEqual(risorse, ['/app.js', '/icona.png', '/index.html', '/stile.css']);
});
