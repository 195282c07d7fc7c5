// The folders view: the sources with their switches, exclusions, estimates
// and removal; the global exclusions; adding a folder.

import { after } from 'node:test';
import assert from 'node:assert/strict';
import { prova, chiudiRisorse, rifiuta, differita, sorgente, configurazione } from './supporto.mjs';

after(chiudiRisorse);

async function carte(p) {
  return p.page.evaluate(() => [...document.querySelectorAll('#elenco-cartelle .carta')].map((c) => ({
    nome: c.querySelector('.carta-nome').textContent,
    percorso: c.querySelector('.carta-percorso').textContent,
    suggerimento: c.querySelector('.carta-percorso').title,
    conti: c.querySelector('.carta-conti').innerText,
    acceso: c.querySelector('.interruttore input').checked,
    spenta: c.classList.contains('spenta'),
    interruttore: c.querySelector('.interruttore').title,
  })));
}

const carta = (n) => `#elenco-cartelle .carta:nth-child(${n})`;

prova('the cards of the sources and the global exclusions', {
  prepara: (prog) => {
    prog.config.sorgenti[1].soloFile = ['a.txt', 'b/c.txt'];
    prog.riepilogo.documenti.ultimoCaricamento = null;
  },
}, async (p) => {
  await p.vista('Cartelle copiate');
  assert.equal(await p.testo('#cartelle h1'), 'Cartelle copiate');
  assert.equal(await p.testo('#cartelle .sottotitolo'), 'Queste cartelle vengono salvate, cifrate, nel bucket. Spegnerne una non cancella quello che è già nello tarvo.');
  assert.deepEqual(p.prog.chiamate.slice(-2).map((c) => c.nome), ['config_leggi', 'riepilogo_indice']);
  assert.deepEqual(await carte(p), [
    { nome: 'documenti', percorso: '~/Documenti', suggerimento: '~/Documenti', conti: '1234 file · 3,5 GB\nultimo caricamento –', acceso: true, spenta: false, interruttore: 'Accesa: viene salvata' },
    { nome: 'progetti', percorso: '/home/anna/progetti · solo 2 file', suggerimento: '/home/anna/progetti', conti: '56.789 file · 700 MB\nultimo caricamento 30 min fa', acceso: true, spenta: false, interruttore: 'Accesa: viene salvata' },
    { nome: 'sistema', percorso: '~/Documents/tarvo-sistema', suggerimento: '~/Documents/tarvo-sistema', conti: 'non ancora salvata', acceso: false, spenta: true, interruttore: 'Accesa: viene salvata' },
  ]);
  // Details are hidden until asked for, and hold the source's exclusions.
  assert.equal(await p.visibile(`${carta(1)} .dettagli`), false);
  await p.premi('Dettagli', carta(1));
  assert.equal(await p.visibile(`${carta(1)} .dettagli`), true);
  assert.equal(await p.page.locator(`${carta(1)} textarea`).inputValue(), 'bozze\n*.tmp');
  assert.equal(await p.testo(`${carta(1)} .dettagli label`), 'Escludi in questa cartella (percorsi relativi o nomi, uno per riga; * vale qualsiasi testo)');
  assert.deepEqual(await p.testi(`${carta(1)} .dettagli button`), ['Calcola quanto pesa', 'Apri in Esplora risorse', "Togli dall'elenco", 'Salva']);
  await p.premi('Dettagli', carta(1));
  assert.equal(await p.visibile(`${carta(1)} .dettagli`), false);

  assert.equal(await p.page.locator('#escl-cartelle').inputValue(), 'node_modules\n.git');
  assert.equal(await p.page.locator('#escl-file').inputValue(), '*.mp4\n*.iso');
  assert.equal(await p.testo('#cartelle > .riquadro p.tenue'), 'Oltre a dipendenze e cache (node_modules, venv, .next, Cache…), che sono escluse comunque. Uno per riga; nei file vale * (es. *.mp4).');
});

prova('a failed summary shows every source as not yet saved; a failed read leaves the view', async (p) => {
  p.prog.gestori.riepilogo_indice = () => rifiuta('config: x');
  await p.vista('Cartelle copiate');
  assert.deepEqual((await carte(p)).map((c) => c.conti), ['non ancora salvata', 'non ancora salvata', 'non ancora salvata']);
  p.prog.gestori.config_leggi = () => rifiuta('configurazione non valida: y');
  await p.vista('Panoramica');
  await p.vista('Cartelle copiate');
  assert.equal((await carte(p)).length, 3);
});

prova('the switch saves the source on or off and reloads the view, also when the save fails', async (p) => {
  await p.vista('Cartelle copiate');
  await p.clic(`${carta(2)} .interruttore`);
  const salvata = p.prog.di('config_salva')[0].nuova;
  assert.deepEqual(salvata.sorgenti.map((s) => [s.nome, s.attiva]), [['documenti', true], ['progetti', false], ['sistema', false]]);
  assert.deepEqual(salvata, { ...p.prog.config }, 'the whole configuration is sent');
  assert.equal((await carte(p))[1].spenta, true);
  assert.equal(p.prog.quante('config_leggi'), 2);

  p.prog.gestori.config_salva = () => rifiuta('config: nome sorgente non valido: _x');
  await p.clic(`${carta(3)} .interruttore`);
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.corpo], ['Impossibile salvare', 'config: nome sorgente non valido: _x']);
  await p.rispondiDialogo(true);
  assert.equal(p.prog.quante('config_leggi'), 3, 'reloaded');
  assert.equal((await carte(p))[2].acceso, false, 'as the program still has it');
});

prova('"Salva" of a card keeps the trimmed, non-empty lines of its exclusions', async (p) => {
  await p.vista('Cartelle copiate');
  await p.premi('Dettagli', carta(2));
  await p.page.locator(`${carta(2)} textarea`).fill('  build  \n\n*.log\n   \ncache/tmp ');
  await p.premi('Salva', carta(2));
  assert.deepEqual(p.prog.di('config_salva')[0].nuova.sorgenti[1].escludi, ['build', '*.log', 'cache/tmp']);
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.corpo, d.annulla], ['Salvato', 'Le esclusioni di "progetti" valgono dal prossimo giro.', null]);
});

const STIME = [
  [{ esiste: true, file: 12345, byte: 1536, collegamenti: 2, nonLeggibili: 0 }, 'Da salvare: 12.345 file, 1,5 KB (escluse dipendenze e cache).'],
  [{ esiste: true, file: 0, byte: 0, collegamenti: 0, nonLeggibili: 1 }, 'Da salvare: 0 file, 0 B (escluse dipendenze e cache), 1 elementi non leggibili.'],
  [{ esiste: false }, 'La cartella non esiste su questo PC.'],
  ['cartella sconosciuta', 'cartella sconosciuta'],
];

prova('"Calcola quanto pesa" shows the estimate, the missing folder or the error', async (p) => {
  await p.vista('Cartelle copiate');
  await p.premi('Dettagli', carta(1));
  for (const [risposta, atteso] of STIME) {
    const d = differita();
    p.prog.gestori.anteprima = () => d.promessa;
    await p.page.locator(carta(1)).getByText('Calcola quanto pesa').click();
    await p.attendi(() => document.querySelector('#elenco-cartelle .carta .stima').textContent === 'Calcolo in corso…');
    assert.equal(await p.page.locator(carta(1)).getByText('Calcola quanto pesa').isDisabled(), true);
    if (typeof risposta === 'string') d.rifiuta(risposta); else d.risolvi(risposta);
    await p.quiete();
    assert.equal(await p.testo(`${carta(1)} .stima`), atteso);
    assert.equal(await p.page.locator(carta(1)).getByText('Calcola quanto pesa').isDisabled(), false);
  }
  assert.deepEqual(p.prog.di('anteprima'), STIME.map(() => ({ nome: 'documenti' })));
});

// The folder opened for a path as configured, with the profile folder of the
// last status in place of "~".
const ESPANSIONI = [
  ['/home/anna', '~/Documenti', '/home/anna/Documenti'],
  ['/home/anna', '~', '/home/anna'],
  ['C:\\Users\\Anna', '~\\Lavori', 'C:\\Users\\Anna\\Lavori'],
  ['/home/anna', '~anna/x', '~anna/x'],
  ['/home/anna', '/dati/~/x', '/dati/~/x'],
  [null, '~/Documenti', '%USERPROFILE%/Documenti'],
];

prova('"Apri in Esplora risorse" opens the expanded path; a failure is shown', async (p) => {
  for (const [casa, percorso, atteso] of ESPANSIONI) {
    p.prog.stato.casa = casa;
    p.prog.config = configurazione({ sorgenti: [sorgente('una', percorso)] });
    await p.emetti();
    await p.vista('Cartelle copiate');
    await p.premi('Dettagli', carta(1));
    await p.premi('Apri in Esplora risorse', carta(1));
    assert.deepEqual(p.prog.di('apri_in_esplora').pop(), { percorso: atteso }, `${casa} ${percorso}`);
  }
  await p.nessunDialogo();
  p.prog.gestori.apri_in_esplora = () => rifiuta('No such file or directory (os error 2)');
  await p.premi('Apri in Esplora risorse', carta(1));
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.corpo], ['Cartella non trovata', 'No such file or directory (os error 2)']);
  await p.rispondiDialogo(true);
});

prova('"Togli dall\'elenco" asks, then saves without the source and reloads', async (p) => {
  await p.vista('Cartelle copiate');
  await p.premi('Dettagli', carta(1));
  await p.premi("Togli dall'elenco", carta(1));
  const d = await p.dialogo();
  assert.equal(d.titolo, 'Togliere la cartella?');
  assert.equal(d.corpo, '"documenti" non verrà più salvata.\n\nQuello che è già nello tarvo resta lì e si può ancora ripristinare.');
  assert.deepEqual([d.ok, d.annulla, d.pericolo], ['Togli', 'Annulla', true]);
  assert.equal(await p.page.evaluate(() => document.querySelector('#dlg-corpo p:last-child').className), 'tenue');
  await p.rispondiDialogo(true);
  assert.deepEqual(p.prog.di('config_salva')[0].nuova.sorgenti.map((s) => s.nome), ['progetti', 'sistema']);
  assert.deepEqual((await carte(p)).map((c) => c.nome), ['progetti', 'sistema']);
});

prova('"Salva esclusioni" saves both lists, trimmed', async (p) => {
  await p.vista('Cartelle copiate');
  await p.scrivi('#escl-cartelle', ' node_modules \n\n.cache\n');
  await p.scrivi('#escl-file', '*.mp4\n  *.mkv  ');
  await p.premi('Salva esclusioni');
  assert.deepEqual(p.prog.di('config_salva')[0].nuova.esclusi, { cartelle: ['node_modules', '.cache'], file: ['*.mp4', '*.mkv'] });
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.corpo], ['Salvato', 'Le esclusioni valgono dal prossimo giro.']);
  await p.rispondiDialogo(true);
  p.prog.gestori.config_salva = () => rifiuta('Permission denied (os error 13)');
  await p.premi('Salva esclusioni');
  assert.deepEqual((await p.dialogo()).corpo, 'Permission denied (os error 13)');
});

// The name proposed for a chosen folder, given the names already in use.
const NOMI = [
  ['C:\\Lavori\\Città Nuova', [], 'citta-nuova'],
  ['D:\\Altro\\Città Nuova', ['citta-nuova'], 'citta-nuova-2'],
  ['/mnt/x/Città Nuova/', ['citta-nuova', 'citta-nuova-2'], 'citta-nuova-3'],
  ['D:\\', [], 'd'],
  ['/', [], 'cartella'],
  ['/home/anna/Foto Vacanze 2023!', [], 'foto-vacanze-2023'],
  ['/home/anna/.config', [], '.config'],
  ['/home/anna/Über_Straße', [], 'uber_stra-e'],
  ['/home/anna/日本', [], 'cartella'],
  ['/home/anna/--Ciao--', [], 'ciao'],
];

prova('adding a folder: the proposed names', async (p) => {
  for (const [percorso, usati, atteso] of NOMI) {
    p.prog.config = configurazione({ sorgenti: usati.map((n) => sorgente(n, `/altrove/${n}`)) });
    await p.vista('Cartelle copiate');
    p.prog.scegli = () => percorso;
    await p.premi('Aggiungi cartella');
    const nuova = p.prog.di('config_salva').pop().nuova.sorgenti.pop();
    assert.deepEqual(nuova, { nome: atteso, percorso, escludi: [], attiva: true }, percorso);
    const d = await p.dialogo();
    assert.deepEqual([d.titolo, d.corpo], ['Cartella aggiunta', `"${percorso}" verrà salvata dal prossimo giro con il nome "${atteso}".`]);
    await p.rispondiDialogo(true);
  }
  assert.deepEqual(p.prog.scelte[0], { cartella: true, titolo: 'Scegli la cartella da salvare' });
});

// A folder already listed, possibly under "~": Windows paths compare without
// regard to case, this system's paths exactly.
const GIA = [
  ['/home/anna', '~/Documenti', '/home/anna/Documenti', true],
  ['/home/anna', '~/Documenti', '/home/anna/documenti', false],
  ['C:\\Users\\Anna', '~\\Lavori', 'c:\\users\\anna\\LAVORI', true],
  ['C:\\Users\\Anna', 'D:\\Foto', 'd:\\foto', true],
];

prova('adding a folder already listed is refused', async (p) => {
  for (const [casa, configurato, scelto, gia] of GIA) {
    p.prog.stato.casa = casa;
    p.prog.config = configurazione({ sorgenti: [sorgente('una', configurato)] });
    await p.emetti();
    await p.vista('Cartelle copiate');
    p.prog.scegli = () => scelto;
    const prima = p.prog.quante('config_salva');
    await p.premi('Aggiungi cartella');
    const d = await p.dialogo();
    if (gia) {
      assert.deepEqual([d.titolo, d.corpo], ['Già presente', "Questa cartella è già nell'elenco."], scelto);
      assert.equal(p.prog.quante('config_salva'), prima);
    } else {
      assert.equal(d.titolo, 'Cartella aggiunta', scelto);
    }
    await p.rispondiDialogo(true);
  }
});

prova('adding a folder: cancelled, read when the page has no configuration, refused by the program', async (p) => {
  // The view could not read the configuration: the page holds none.
  p.prog.gestori.config_leggi = () => rifiuta('configurazione non valida: z');
  await p.vista('Cartelle copiate');
  delete p.prog.gestori.config_leggi;
  p.prog.scegli = () => null;
  await p.premi('Aggiungi cartella');
  assert.equal(p.prog.quante('config_leggi'), 1, 'cancelled: nothing read');
  assert.equal(p.prog.quante('config_salva'), 0);

  p.prog.scegli = () => '/home/anna/_bozze';
  p.prog.gestori.config_salva = () => rifiuta('config: nome sorgente non valido: _bozze');
  await p.premi('Aggiungi cartella');
  assert.equal(p.prog.quante('config_leggi'), 2, 'read before adding');
  assert.deepEqual(p.prog.di('config_salva')[0].nuova.sorgenti.map((s) => s.nome), ['documenti', 'progetti', 'sistema', '_bozze']);
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.corpo], ['Impossibile salvare', 'config: nome sorgente non valido: _bozze']);
  await p.rispondiDialogo(true);
  // The refused source is not kept for the next save.
  delete p.prog.gestori.config_salva;
  await p.premi('Salva esclusioni');
  assert.deepEqual(p.prog.di('config_salva').pop().nuova.sorgenti.map((s) => s.nome), ['documenti', 'progetti', 'sistema']);
});
