// The shell: the side bar and navigation, the history, about and guide views,
// and the dialog.

import { after } from 'node:test';
import assert from 'node:assert/strict';
import { prova, chiudiRisorse, giro, rifiuta } from './supporto.mjs';

after(chiudiRisorse);

// Each view: its side-bar label and the commands its loader sends.
const VISTE = [
  ['panoramica', 'Panoramica', ['stato_app', 'riepilogo_indice']],
  ['cartelle', 'Cartelle copiate', ['config_leggi', 'riepilogo_indice']],
  ['ripristino', 'Ripristino', ['sfoglia']],
  ['storico', 'Storico', ['storico', 'log_di_oggi']],
  ['collegamenti', 'Collegamenti AI', ['ai_stato']],
  ['impostazioni', 'Impostazioni', ['config_leggi', 'avvio_automatico', 'r2_leggi']],
  ['guida', 'Guida', []],
  ['informazioni', 'Informazioni', ['info']],
];

prova('the document and the side bar at load', async (p) => {
  assert.equal(await p.page.title(), 'Tarvo');
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'it');
  assert.deepEqual(await p.testi('#menu .voce'), VISTE.map((v) => v[1]));
  assert.equal(await p.testo('#menu .voce.attiva'), 'Panoramica');
  assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('main > .vista')].filter((s) => !s.hidden).map((s) => s.id)), ['panoramica']);
  assert.equal(await p.visibile('#guidata'), false);
  assert.equal(await p.visibile('#dialogo'), false);
  assert.equal(await p.testo('.marchio-nome'), 'Tarvo');
  assert.equal(await p.testo('#versione'), 'versione 0.5.0');
  // The icon in the side bar (36 x 36) and in the about view (96 x 96).
  const icone = await p.page.evaluate(() => [...document.images].map((i) => [i.getAttribute('src'), i.width, i.height, i.naturalWidth]));
  assert.deepEqual(icone, [['icona.png', 36, 36, 128], ['icona.png', 96, 96, 128]]);
  // At load one refresh only: the loop's.
  assert.deepEqual(p.prog.chiamate.map((c) => c.nome), ['stato_app', 'riepilogo_indice']);
});

prova('each side-bar button shows its view alone and runs its loader', async (p) => {
  for (const [id, etichetta, comandi] of VISTE) {
    p.prog.azzera();
    await p.vista(etichetta);
    assert.equal(await p.testo('#menu .voce.attiva'), etichetta);
    const visibili = await p.page.evaluate(() => [...document.querySelectorAll('main > .vista')].filter((s) => !s.hidden).map((s) => s.id));
    assert.deepEqual(visibili, [id]);
    assert.deepEqual(p.prog.chiamate.map((c) => c.nome), comandi, etichetta);
  }
});

prova('history: the last 60 runs and today\'s log', {
  prepara: (prog) => {
    prog.storico = [
      giro({ quando: '2024-05-10T09:40:00Z', esito: 'ok', caricati: 12, cancellati: 2, byte: 1536, secondi: 95, cpuMediaPercento: 7 }),
      giro({ quando: '2024-05-10T09:10:00Z', esito: 'con errori', caricati: 10000, cancellati: 0, byte: 0, secondi: 4000, cpuMediaPercento: 55 }),
      giro({ quando: '2024-05-09T21:00:00Z', esito: 'interrotto', caricati: 0, cancellati: 0, byte: 0, secondi: 3, cpuMediaPercento: 0 }),
    ];
    prog.log = 'riga 1\n\triga 2 con tabulazione\nriga 3';
  },
}, async (p) => {
  await p.vista('Storico');
  assert.equal(await p.testo('#storico h1'), 'Storico');
  assert.equal(await p.testo('#storico .sottotitolo'), 'Gli ultimi giri di salvataggio e il registro di oggi.');
  assert.deepEqual(await p.testi('#storico th'), ['Quando', 'Esito', 'Caricati', 'Cancellati', 'Dati', 'Durata', 'CPU']);
  assert.deepEqual(p.prog.di('storico'), [{ quanti: 60 }]);
  assert.deepEqual(p.prog.di('log_di_oggi'), [{}]);
  const righe = await p.page.evaluate(() => [...document.querySelectorAll('#storico-righe tr')].map((tr) =>
    [...tr.children].map((td) => td.textContent).concat(tr.querySelector('.esito').className)));
  assert.deepEqual(righe, [
    ['10/05/2024, 11:40', 'ok', '12', '2', '1,5 KB', '1 min 35 s', '7%', 'esito esito-ok'],
    ['10/05/2024, 11:10', 'con errori', '10.000', '0', '0 B', '1 h 7 min', '55%', 'esito esito-errori'],
    ['09/05/2024, 23:00', 'interrotto', '0', '0', '0 B', '3 s', '0%', 'esito esito-altro'],
  ]);
  assert.equal(await p.testo('#registro'), 'riga 1\n\triga 2 con tabulazione\nriga 3');
  // The log keeps its line breaks and scrolls within 320 pixels.
  const stile = await p.page.evaluate(() => {
    const s = getComputedStyle(document.getElementById('registro'));
    return [s.whiteSpace, s.maxHeight, s.overflowY, s.fontFamily.split(',')[0]];
  });
  assert.deepEqual(stile, ['pre-wrap', '320px', 'auto', 'Consolas']);
});

prova('history with no runs and an empty log', {
  prepara: (prog) => { prog.storico = []; prog.log = ''; },
}, async (p) => {
  await p.vista('Storico');
  assert.deepEqual(await p.testi('#storico-righe td'), ['Nessun giro ancora.']);
  assert.equal(await p.testo('#registro'), 'Niente oggi.');
});

prova('about: the text of `info`, line breaks kept, read each time the view is shown', async (p) => {
  await p.vista('Informazioni');
  assert.equal(await p.testo('#informazioni h1'), 'Tarvo');
  assert.equal(await p.page.evaluate(() => document.getElementById('info-testo').innerText), p.prog.info);
  p.prog.info = 'Tarvo 0.5.1';
  await p.vista('Guida');
  await p.vista('Informazioni');
  assert.equal(p.prog.quante('info'), 2);
  assert.equal(await p.testo('#info-testo'), 'Tarvo 0.5.1');
});

prova('guide: its sections and warning', async (p) => {
  await p.vista('Guida');
  assert.equal(await p.testo('#guida h1'), 'Guida');
  assert.equal(await p.testo('#guida .sottotitolo'), 'Cosa serve per usare Tarvo con il tuo spazio su Cloudflare R2.');
  assert.deepEqual(await p.testi('#guida h2'), [
    '1. Crea il bucket', '2. Crea il token, solo per quel bucket', '3. Fai cancellare da sole le versioni vecchie',
    '4. Inserisci tutto in Tarvo', '5. Scegli cosa salvare', 'Quanto costa', 'Su un PC nuovo',
  ]);
  const testo = await p.testo('#guida');
  for (const parte of ['versioni/', '90 giorni', '10 GB', '0,015 dollari', 'Prova connessione', 'carta di pagamento']) {
    assert.ok(testo.includes(parte), parte);
  }
  assert.match(await p.testo('#guida .avvertenza'), /recuperare la chiave di cifratura/);
  assert.equal(await p.page.evaluate(() => document.querySelector('#guida a').href), 'https://dash.cloudflare.com/');
});

prova('dialogs: confirm and cancel labels, danger colour, one at a time', async (p) => {
  // Removing a folder asks with a danger dialog: cancel keeps it.
  await p.vista('Cartelle copiate');
  await p.premi('Dettagli', '.carta:nth-child(2)');
  await p.premi("Togli dall'elenco", '.carta:nth-child(2)');
  const d = await p.dialogo();
  assert.deepEqual({ titolo: d.titolo, ok: d.ok, annulla: d.annulla, pericolo: d.pericolo },
    { titolo: 'Togliere la cartella?', ok: 'Togli', annulla: 'Annulla', pericolo: true });
  await p.rispondiDialogo(false);
  assert.equal(await p.visibile('#dialogo'), false);
  assert.equal(p.prog.quante('config_salva'), 0);

  // An OK-only notice hides the cancel button and uses the primary colour;
  // a second notice asked meanwhile waits for the first to close.
  p.prog.gestori.apri_in_esplora = () => rifiuta('prima');
  await p.premi('Apri in Esplora risorse', '.carta:nth-child(2)');
  // (The first notice covers the page: a late answer, like a restore ending,
  // is what brings a second one; the click is dispatched straight.)
  p.prog.gestori.apri_in_esplora = () => rifiuta('seconda');
  await p.page.locator('.carta:nth-child(2)').getByText('Apri in Esplora risorse').dispatchEvent('click');
  await p.quiete();
  const a = await p.dialogo();
  assert.deepEqual({ titolo: a.titolo, corpo: a.corpo, ok: a.ok, annulla: a.annulla, pericolo: a.pericolo },
    { titolo: 'Cartella non trovata', corpo: 'prima', ok: 'OK', annulla: null, pericolo: false });
  await p.rispondiDialogo(true);
  assert.equal((await p.dialogo()).corpo, 'seconda');
  await p.rispondiDialogo(true);
  await p.nessunDialogo();
});
