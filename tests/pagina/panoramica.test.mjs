// The status overview: the status rules, the progress box, the last run, the
// figures, the polling loop, the event and the buttons.

import { after } from 'node:test';
import assert from 'node:assert/strict';
import { prova, chiudiRisorse, giro, avanzamentoVuoto, differita, rifiuta, ORA, MINUTO } from './supporto.mjs';

after(chiudiRisorse);

async function schermo(p) {
  return p.page.evaluate(() => ({
    titolo: document.getElementById('pan-titolo').textContent,
    sotto: document.getElementById('pan-sotto').textContent,
    breve: document.getElementById('stato-breve').textContent,
    puntino: document.getElementById('puntino').className,
    pausa: document.getElementById('btn-pausa').textContent,
    salvaSpento: document.getElementById('btn-salva').disabled,
    ultimo: document.getElementById('cifra-ultimo').textContent,
    prossimo: document.getElementById('cifra-prossimo').textContent,
    versione: document.getElementById('versione').textContent,
  }));
}

// Each row: the status answered, then what the overview shows. The first
// matching rule wins (not configured and paused shows "Da configurare").
const STATI = [
  { caso: 'tutto salvato', stato: {},
    atteso: { titolo: 'Tutto salvato', sotto: 'Ultimo giro 20 min fa', puntino: 'ok', pausa: 'Metti in pausa', salvaSpento: false, ultimo: '20 min fa', prossimo: 'tra 25 min' } },
  { caso: 'nessun giro', stato: { ultimo: null },
    atteso: { titolo: 'Tutto salvato', sotto: 'Nessun salvataggio ancora', puntino: 'ok', ultimo: '–' } },
  { caso: 'da configurare e in pausa', stato: { configurato: false, inPausa: true, ultimoErrore: 'x' },
    atteso: { titolo: 'Da configurare', sotto: 'Inserisci il token R2 e la chiave di cifratura.', puntino: 'errore', pausa: 'Riprendi', salvaSpento: true, prossimo: '–' } },
  { caso: 'in pausa durante un giro', stato: { inPausa: true, inCorso: true },
    atteso: { titolo: 'In pausa', sotto: 'I salvataggi automatici sono sospesi.', puntino: 'pausa', pausa: 'Riprendi', salvaSpento: true, prossimo: '–' } },
  { caso: 'in corso', stato: { inCorso: true, avanzamento: avanzamentoVuoto({ fase: 'attesa-cpu' }) },
    atteso: { titolo: 'Salvataggio in corso', sotto: 'In attesa: il PC è occupato', puntino: 'corso', salvaSpento: true, prossimo: 'in corso' } },
  { caso: 'in corso, fase senza testo', stato: { inCorso: true, avanzamento: avanzamentoVuoto({ fase: 'inattivo' }) },
    atteso: { titolo: 'Salvataggio in corso', sotto: '', puntino: 'corso' } },
  { caso: 'in corso, fase che il prototipo conosce', stato: { inCorso: true, avanzamento: avanzamentoVuoto({ fase: 'constructor' }) },
    atteso: { sotto: '' } },
  { caso: 'errore del giro', stato: { ultimoErrore: 'manca il bucket R2: apri Impostazioni' },
    atteso: { titolo: 'Problema', sotto: 'manca il bucket R2: apri Impostazioni', puntino: 'errore', salvaSpento: false } },
  { caso: 'giro con errori', stato: { ultimo: giro({ esito: 'con errori', errori: ['a: x', 'b: y'] }) },
    atteso: { titolo: 'Alcuni file non salvati', sotto: "2 errori nell'ultimo giro (20 min fa)", puntino: 'errore' } },
  { caso: 'giro interrotto', stato: { ultimo: giro({ esito: 'interrotto' }) },
    atteso: { titolo: 'Tutto salvato', puntino: 'ok' } },
  { caso: 'prossimo a 59 s', stato: { prossimoTraSecondi: 59 }, atteso: { prossimo: 'tra poco' } },
  { caso: 'prossimo a 60 s', stato: { prossimoTraSecondi: 60 }, atteso: { prossimo: 'tra 1 min' } },
  { caso: 'prossimo a 90 s', stato: { prossimoTraSecondi: 90 }, atteso: { prossimo: 'tra 2 min' } },
  { caso: 'prossimo già passato', stato: { prossimoTraSecondi: 0 }, atteso: { prossimo: 'tra poco' } },
];

prova('the status rules: title, subtitle, dot, buttons and figures', async (p) => {
  const base = JSON.parse(JSON.stringify(p.prog.stato));
  for (const { caso, stato, atteso } of STATI) {
    p.prog.stato = { ...base, ...stato };
    await p.emetti();
    const s = await schermo(p);
    const visto = {};
    for (const k of Object.keys(atteso)) visto[k] = k === 'puntino' ? s.puntino.replace('puntino ', '') : s[k];
    assert.deepEqual(visto, atteso, caso);
    assert.equal(s.breve, s.titolo, `${caso}: the side bar repeats the title`);
    assert.equal(s.versione, 'versione 0.5.0');
  }
});

prova('the figures show "–" until filled, then the index totals', {
  prepara: (prog) => { prog.gestori.riepilogo_indice = () => rifiuta('configurazione non valida: x'); },
}, async (p) => {
  assert.equal(await p.testo('#cifra-file'), '–');
  assert.equal(await p.testo('#cifra-dati'), '–');
  delete p.prog.gestori.riepilogo_indice;
  await p.emetti();
  assert.equal(await p.testo('#cifra-file'), '58.023');  // 1234 + 56789
  assert.equal(await p.testo('#cifra-dati'), '4,2 GB');
  // A failed summary leaves the figures as they were.
  p.prog.gestori.riepilogo_indice = () => rifiuta('configurazione non valida: x');
  await p.emetti();
  assert.equal(await p.testo('#cifra-file'), '58.023');
  // An index without sources sums to nothing.
  p.prog.gestori.riepilogo_indice = {};
  await p.emetti();
  assert.equal(await p.testo('#cifra-file'), '0');
  assert.equal(await p.testo('#cifra-dati'), '0 B');
});

prova('the progress box during a run', async (p) => {
  assert.equal(await p.visibile('#avanzamento'), false);
  p.prog.stato.inCorso = true;
  p.prog.stato.avanzamento = avanzamentoVuoto({
    fase: 'caricamento', sorgente: 'documenti', fileCorrenti: ['documenti/a.txt', 'documenti/lettere/b.pdf'],
    fatti: 3, daFare: 12000, byteFatti: 1536, byteDaFare: 4096, iniziato: '2024-05-10T09:59:00Z',
  });
  await p.emetti();
  assert.equal(await p.visibile('#avanzamento'), true);
  assert.equal(await p.testo('#av-fase'), 'Caricamento in corso · documenti');
  assert.equal(await p.testo('#av-conti'), '3 di 12.000 file · 1,5 KB di 4 KB');
  assert.equal(await p.page.evaluate(() => document.getElementById('av-barra').style.width), '38%');
  assert.deepEqual(await p.testi('#av-file li'), ['↑ documenti/a.txt', '↑ documenti/lettere/b.pdf']);

  // A phase without a text shows the raw value; nothing to do shows no counts
  // and an empty bar.
  p.prog.stato.avanzamento = avanzamentoVuoto({ fase: 'fase-nuova', daFare: 0, byteDaFare: 0 });
  await p.emetti();
  assert.equal(await p.testo('#av-fase'), 'fase-nuova');
  assert.equal(await p.testo('#av-conti'), '');
  assert.equal(await p.page.evaluate(() => document.getElementById('av-barra').style.width), '0%');
  assert.deepEqual(await p.testi('#av-file li'), []);

  p.prog.stato.inCorso = false;
  await p.emetti();
  assert.equal(await p.visibile('#avanzamento'), false);
});

prova('the box of the last run', {
  prepara: (prog) => { prog.stato.ultimo = null; },
}, async (p) => {
  assert.equal(await p.testo('#ultimo-giro'), 'Nessun giro ancora eseguito.');
  p.prog.stato.ultimo = giro({
    esito: 'con errori', caricati: 12345, nuovi: 3, byte: 1536, invariati: 4820, rimandati: 1, cancellati: 2, saltati: 0,
    secondi: 3630, cpuMediaPercento: 7,
    errori: ['documenti/a.txt: Permission denied (os error 13)', 'documenti/b.txt: R2 403 AccessDenied: no'],
    avvisi: ['documenti/c.txt: in uso'],
  });
  await p.emetti();
  const righe = await p.testi('#ultimo-giro > p');
  assert.deepEqual(righe, [
    '10/05/2024, 11:40 · con errori · durata 1 h 1 min · CPU media 7%',
    'Caricati 12.345 file (3 nuovi, 1,5 KB), invariati 4820, rimandati 1, cancellati 2, saltati 0.',
  ]);
  const sezioni = await p.page.evaluate(() => [...document.querySelectorAll('#ultimo-giro details')].map((d) => ({
    titolo: d.querySelector('summary').textContent, aperta: d.open, testo: d.querySelector('pre').textContent,
  })));
  assert.deepEqual(sezioni, [
    { titolo: 'Errori (2)', aperta: true, testo: 'documenti/a.txt: Permission denied (os error 13)\ndocumenti/b.txt: R2 403 AccessDenied: no' },
    { titolo: 'Avvisi (1)', aperta: false, testo: 'documenti/c.txt: in uso' },
  ]);
  // A section the user opened stays open across refreshes of the same record.
  await p.page.locator('#ultimo-giro .elenco-avvisi summary').click();
  await p.emetti();
  await p.avanti(5000);
  assert.equal(await p.page.evaluate(() => document.querySelector('#ultimo-giro .elenco-avvisi').open), true);
  // The outcome label is coloured by its value.
  for (const [esito, classe] of [['ok', 'esito-ok'], ['con errori', 'esito-errori'], ['interrotto', 'esito-altro']]) {
    p.prog.stato.ultimo = giro({ esito });
    await p.emetti();
    assert.equal(await p.page.evaluate(() => document.querySelector('#ultimo-giro .esito').className), `esito ${classe}`, esito);
    assert.equal(await p.page.locator('#ultimo-giro details').count(), 0, 'no sections without errors or warnings');
  }
  // With no record the box keeps what it shows.
  p.prog.stato.ultimo = null;
  await p.emetti();
  assert.match(await p.testo('#ultimo-giro'), /interrotto/);
});

prova('the polling loop waits 5 s when idle and 1 s during a run, from the end of each refresh', async (p) => {
  assert.equal(p.prog.quante('stato_app'), 1, 'one refresh at load');
  assert.equal(p.prog.quante('riepilogo_indice'), 1);
  await p.avanti(4999);
  assert.equal(p.prog.quante('stato_app'), 1);
  await p.avanti(1);
  assert.equal(p.prog.quante('stato_app'), 2);

  p.prog.stato.inCorso = true;
  await p.avanti(5000);
  assert.equal(p.prog.quante('stato_app'), 3, 'this refresh learns of the run');
  await p.avanti(999);
  assert.equal(p.prog.quante('stato_app'), 3);
  await p.avanti(1);
  assert.equal(p.prog.quante('stato_app'), 4);

  // A slow answer: the loop waits for it, however long, and counts from its end.
  const lenta = differita();
  p.prog.gestori.stato_app = () => lenta.promessa;
  await p.avanti(1000, false);
  while (p.prog.quante('stato_app') < 5) await new Promise((r) => setTimeout(r, 10));
  await p.avanti(20000, false);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(p.prog.quante('stato_app'), 5, 'no refresh overlaps the pending one');
  delete p.prog.gestori.stato_app;
  lenta.risolvi({ ...p.prog.stato, inCorso: false });
  await p.attendiChiamate('riepilogo_indice', 5);
  await p.avanti(4999);
  assert.equal(p.prog.quante('stato_app'), 5, 'idle again: 5 s');
  await p.avanti(1);
  assert.equal(p.prog.quante('stato_app'), 6);

  // A failed status changes nothing on screen and the loop goes on, at the
  // pace of the last known status.
  const prima = await p.testo('#pan-titolo');
  p.prog.gestori.stato_app = () => rifiuta('errore interno');
  await p.avanti(5000);
  assert.equal(p.prog.quante('stato_app'), 7);
  assert.equal(p.prog.quante('riepilogo_indice'), 6, 'no summary after a failed status');
  assert.equal(await p.testo('#pan-titolo'), prima);
  await p.avanti(5000);
  assert.equal(p.prog.quante('stato_app'), 8);
});

prova('the event refreshes at once, and reloads the history while it is on show', async (p) => {
  await p.emetti();
  assert.equal(p.prog.quante('stato_app'), 2);
  assert.equal(p.prog.quante('storico'), 0);
  await p.vista('Storico');
  assert.equal(p.prog.quante('storico'), 1);
  assert.equal(p.prog.quante('log_di_oggi'), 1);
  p.prog.log = 'riga nuova';
  await p.emetti();
  assert.equal(p.prog.quante('stato_app'), 3);
  assert.equal(p.prog.quante('storico'), 2);
  assert.equal(p.prog.quante('log_di_oggi'), 2);
  assert.equal(await p.testo('#registro'), 'riga nuova');
  await p.vista('Guida');
  await p.emetti();
  assert.equal(p.prog.quante('storico'), 2, 'not when another view is on show');
});

prova('an older status answer never overwrites a newer one', async (p) => {
  const prima = differita(), seconda = differita();
  const attese = [prima, seconda];
  p.prog.gestori.stato_app = () => attese.shift().promessa;
  await p.page.evaluate(() => window.__emetti('tarvo-aggiornato', null));
  await p.page.evaluate(() => window.__emetti('tarvo-aggiornato', null));
  while (p.prog.quante('stato_app') < 3) await new Promise((r) => setTimeout(r, 10));

  // The later request is answered first: the run is paused.
  seconda.risolvi({ ...p.prog.stato, inPausa: true });
  await p.attendi(() => document.getElementById('pan-titolo').textContent === 'In pausa');
  // Then the earlier one, from before the pause.
  prima.risolvi({ ...p.prog.stato, inPausa: false, ultimoErrore: 'vecchio' });
  await p.quiete();
  assert.equal(await p.testo('#pan-titolo'), 'In pausa');
  assert.equal(await p.testo('#btn-pausa'), 'Riprendi');
  // The loop's pace follows the newest status too.
});

prova('"Salva adesso" starts a run and refreshes 300 ms after its answer', async (p) => {
  await p.premi('Salva adesso');
  assert.equal(p.prog.quante('salva_adesso'), 1);
  assert.deepEqual(p.prog.di('salva_adesso')[0], {});
  assert.equal(p.prog.quante('stato_app'), 1);
  await p.avanti(299);
  assert.equal(p.prog.quante('stato_app'), 1);
  await p.avanti(1);
  assert.equal(p.prog.quante('stato_app'), 2);
});

prova('the pause button asks for the opposite of the last known pause, then refreshes', async (p) => {
  await p.clic('#btn-pausa');
  assert.deepEqual(p.prog.di('pausa'), [{ attiva: true }]);
  assert.equal(p.prog.quante('stato_app'), 2);
  assert.equal(await p.testo('#btn-pausa'), 'Riprendi');
  assert.equal(await p.testo('#pan-titolo'), 'In pausa');
  await p.clic('#btn-pausa');
  assert.deepEqual(p.prog.di('pausa'), [{ attiva: true }, { attiva: false }]);
  assert.equal(await p.testo('#btn-pausa'), 'Metti in pausa');
});

prova('the age of the last run follows the clock', {
  prepara: (prog) => { prog.stato.ultimo = giro({ quando: new Date(ORA - 30e3).toISOString() }); },
}, async (p) => {
  assert.equal(await p.testo('#cifra-ultimo'), 'adesso');
  // Five minutes of polls, each answered before the clock moves on (in one
  // long jump the answer lands at whatever moment of it the browser gets to).
  for (let t = 0; t < 5 * MINUTO; t += 5000) await p.avanti(5000);
  assert.equal(await p.testo('#cifra-ultimo'), '6 min fa');
});
