// The formatters (sizes, counts, dates, ages, durations, version stamps),
// each as a table of values read back from the views that use them.

import { after } from 'node:test';
import assert from 'node:assert/strict';
import { prova, chiudiRisorse, giro, sorgente, configurazione, ORA } from './supporto.mjs';

after(chiudiRisorse);

const KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;

const DIMENSIONI = [
  [null, '–'],
  [0, '0 B'],
  [1023, '1023 B'],
  [1024, '1 KB'],
  [1536, '1,5 KB'],
  [1100, '1,1 KB'],
  [KB * 1023.96, '1024 KB'],   // rounds within its unit
  [MB, '1 MB'],
  [5.25 * GB, '5,3 GB'],
  [1.5 * TB, '1,5 TB'],
  [2048 * TB, '2048 TB'],      // no unit past TB
  [12345 * TB, '12.345 TB'],
];

const DURATE = [
  [0, '0 s'], [59, '59 s'], [60, '1 min 0 s'], [125, '2 min 5 s'], [3599, '59 min 59 s'],
  [3600, '1 h 0 min'], [3630, '1 h 1 min'], [3629, '1 h 0 min'], [90000, '25 h 0 min'],
];

// RFC 3339 texts of the program, shown in the PC's local time (Europe/Rome).
const DATE = [
  ['2024-05-10T09:40:00Z', '10/05/2024, 11:40'],
  ['2024-05-10T09:40:00+00:00', '10/05/2024, 11:40'],
  ['2024-05-10T09:40:59.123456789+00:00', '10/05/2024, 11:40'],
  ['2024-05-10T11:40:00+02:00', '10/05/2024, 11:40'],
  ['2024-05-10T04:40:00-05:00', '10/05/2024, 11:40'],
  ['2024-05-10 09:40:00Z', '10/05/2024, 11:40'],
  ['2024-01-15T23:30:00Z', '16/01/2024, 00:30'],   // winter time, next day
  ['2024-03-31T00:59:00Z', '31/03/2024, 01:59'],   // the night summer time starts
  ['2024-03-31T01:00:00Z', '31/03/2024, 03:00'],
  ['1999-12-31T23:05:00Z', '01/01/2000, 00:05'],
  ['non è una data', '–'],
  [null, '–'],
];

// Ages of `ultimoCaricamento` against the page's clock.
const ETA = [
  [0, 'adesso'], [89, 'adesso'], [90, '2 min fa'], [-3600, 'adesso'], [149, '2 min fa'], [3599, '60 min fa'],
  [3600, '1 ore fa'], [5399, '1 ore fa'], [5400, '2 ore fa'], [86399, '24 ore fa'], [86400, '09/05/2024, 12:00'],
  [null, '–'],
];

// File counts: grouped by "." from five digits on, as Italian writes them.
const CONTI = [[0, '0'], [7, '7'], [999, '999'], [1234, '1234'], [9999, '9999'], [10000, '10.000'], [1234567, '1.234.567']];

prova('sizes, durations and dates in the history table', {
  prepara: (prog) => {
    const n = Math.max(DIMENSIONI.length, DURATE.length, DATE.length);
    prog.storico = [];
    for (let i = 0; i < n; i++) {
      prog.storico.push(giro({
        byte: (DIMENSIONI[i] || [0])[0],
        secondi: (DURATE[i] || [0])[0],
        quando: (DATE[i] || ['2024-05-10T09:40:00Z'])[0],
      }));
    }
  },
}, async (p) => {
  await p.vista('Storico');
  const righe = await p.page.evaluate(() => [...document.querySelectorAll('#storico-righe tr')].map((tr) =>
    [...tr.children].map((td) => td.textContent)));
  DIMENSIONI.forEach(([v, atteso], i) => assert.equal(righe[i][4], atteso, `byte(${v})`));
  DURATE.forEach(([v, atteso], i) => assert.equal(righe[i][5], atteso, `durata(${v})`));
  DATE.forEach(([v, atteso], i) => assert.equal(righe[i][0], atteso, `data(${v})`));
});

prova('ages and counts in the folders view', {
  prepara: (prog) => {
    const n = Math.max(ETA.length, CONTI.length);
    const sorgenti = [];
    prog.riepilogo = {};
    for (let i = 0; i < n; i++) {
      const nome = `s${i}`;
      sorgenti.push(sorgente(nome, `/dati/${nome}`));
      const eta = (ETA[i] || [0])[0];
      prog.riepilogo[nome] = {
        file: (CONTI[i] || [0])[0],
        byte: 1536,
        ultimoCaricamento: eta == null ? null : ORA - eta * 1000,
      };
    }
    prog.config = configurazione({ sorgenti });
  },
}, async (p) => {
  await p.vista('Cartelle copiate');
  const conti = await p.page.evaluate(() => [...document.querySelectorAll('.carta-conti')].map((c) => c.innerText));
  ETA.forEach(([v, atteso], i) => assert.equal(conti[i].split('\n')[1], `ultimo caricamento ${atteso}`, `fa(${v} s)`));
  CONTI.forEach(([v, atteso], i) => assert.equal(conti[i].split('\n')[0], `${atteso} file · 1,5 KB`, `conto ${v}`));
});

prova('version stamps become dates', {
  prepara: (prog) => {
    prog.versioni = [
      { rel: 'conti.ods', ts: '2024-04-20T08-00-00Z', chiave: 'k1', dimensioneCifrata: 29000 },
      { rel: 'conti.ods', ts: '2024-03-31T00-59-59Z', chiave: 'k2', dimensioneCifrata: 1 },
      { rel: 'conti.ods', ts: 'non-una-marca', chiave: 'k3', dimensioneCifrata: 1 },
    ];
  },
}, async (p) => {
  await p.vista('Ripristino');
  await p.clicRiga('documenti');
  await p.clicRiga('conti.ods');
  await p.premi('Una versione precedente…', '#pannello');
  assert.deepEqual(await p.testi('#pannello .versioni li span:first-child'),
    ['fino al –', 'fino al 31/03/2024, 01:59', 'fino al 20/04/2024, 10:00']);
});
