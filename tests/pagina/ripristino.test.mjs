// The restore browser: sources, folders and files from the kept manifest, the
// breadcrumbs, the restore panel with dates and versions, and the restore.

import { after } from 'node:test';
import assert from 'node:assert/strict';
import { prova, chiudiRisorse, rifiuta, differita } from './supporto.mjs';

after(chiudiRisorse);

async function briciole(p) {
  return p.page.evaluate(() => [...document.getElementById('briciole').children].map((e) => e.textContent));
}

async function pannello(p) {
  return p.page.evaluate(() => {
    const q = document.getElementById('pannello');
    const visibili = (sel) => [...q.querySelectorAll(sel)].filter((e) => e.offsetParent !== null);
    return {
      titolo: q.querySelector('h2') ? q.querySelector('h2').textContent : null,
      righe: [...q.querySelectorAll(':scope > p')].map((e) => e.textContent),
      scelte: visibili('label.spunta').map((e) => e.textContent),
      data: visibili('input[type="datetime-local"]').length === 1,
      versioni: visibili('.box-versioni').length === 1,
    };
  });
}

async function ripristina(p) {
  await p.premi('Ripristina', '#pannello .bottoni');
}

prova('the top level lists the stored sources', async (p) => {
  await p.vista('Ripristino');
  assert.equal(await p.testo('#ripristino h1'), 'Ripristino');
  assert.equal(await p.testo('#ripristino .sottotitolo'), "Sfoglia quello che c'è nello tarvo e riporta file o cartelle come sono oggi o com'erano a una certa data.");
  assert.deepEqual(await p.testi('#ripristino th'), ['Nome', 'Dimensione', 'Modificato']);
  assert.deepEqual(p.prog.di('sfoglia'), [{ sorgente: null, cartella: '', aggiorna: false }]);
  assert.deepEqual(await p.righeRipristino(), [
    ['▸', 'documenti', ' (4 file)', '177,8 KB', '/home/anna/Documenti', 'riga-cartella'],
    ['▸', 'progetti', ' (0 file)', '0 B', '/home/anna/progetti', 'riga-cartella'],
  ]);
  assert.deepEqual(await briciole(p), ['Tarvo', 'elenco del 10/05/2024, 11:41']);
  assert.deepEqual((await pannello(p)).righe, ['Apri una delle cartelle salvate.']);
});

prova('the panel reads "Seleziona un file o una cartella." until the first browse; a slow browse shows "Caricamento…"', async (p) => {
  assert.equal(await p.testo('#pannello'), 'Seleziona un file o una cartella.');
  const d = differita();
  p.prog.gestori.sfoglia = () => d.promessa;
  await p.page.locator('#menu').getByText('Ripristino').click();
  await p.attendi(() => document.getElementById('rip-righe').textContent === 'Caricamento…');
  assert.equal(await p.testo('#pannello'), 'Seleziona un file o una cartella.');
  d.risolvi(p.prog.sfogliaManifest({ sorgente: null, cartella: '' }));
  await p.quiete();
  assert.equal((await p.righeRipristino()).length, 2);
});

prova('browsing into folders and back: breadcrumbs, rows and the kept manifest', async (p) => {
  await p.vista('Ripristino');
  await p.clicRiga('documenti');
  assert.deepEqual(await p.righeRipristino(), [
    ['▸', 'lettere', ' (3 file)', '148,5 KB', '03/04/2024, 18:00', 'riga-cartella'],
    ['·', 'conti.ods', '', '29,3 KB', '01/05/2024, 12:00', 'riga-file'],
  ]);
  assert.deepEqual(await briciole(p), ['Tarvo', '›', 'documenti', 'elenco del 10/05/2024, 11:41']);
  assert.deepEqual(await pannello(p), {
    titolo: 'Tutta "documenti"', righe: ['Ripristina tutti i file di questa cartella.'],
    scelte: ["Com'è adesso nello tarvo", "Com'era in una data…", 'Al suo posto (percorso originale)', "In un'altra cartella…", 'Sovrascrivi i file già presenti'],
    data: false, versioni: false,
  });

  await p.clicRiga('lettere');
  await p.clicRiga('vecchie');
  assert.deepEqual(await p.righeRipristino(), [['·', '1999.txt', '', '10 B', '01/01/2000, 00:00', 'riga-file']]);
  assert.deepEqual(await briciole(p), ['Tarvo', '›', 'documenti', '›', 'lettere', '›', 'vecchie', 'elenco del 10/05/2024, 11:41']);
  assert.equal((await pannello(p)).titolo, 'Cartella vecchie');

  await p.premi('lettere', '#briciole');
  assert.equal((await pannello(p)).titolo, 'Cartella lettere');
  await p.premi('Tarvo', '#briciole');
  assert.equal((await p.righeRipristino()).length, 2);
  await p.premi('Aggiorna elenco');
  assert.deepEqual(p.prog.di('sfoglia'), [
    { sorgente: null, cartella: '', aggiorna: false },
    { sorgente: 'documenti', cartella: '', aggiorna: false },
    { sorgente: 'documenti', cartella: 'lettere', aggiorna: false },
    { sorgente: 'documenti', cartella: 'lettere/vecchie', aggiorna: false },
    { sorgente: 'documenti', cartella: 'lettere', aggiorna: false },
    { sorgente: null, cartella: '', aggiorna: false },
    { sorgente: null, cartella: '', aggiorna: true },
  ]);

  // The position lasts while the page lives: the view comes back where it was.
  await p.clicRiga('documenti');
  await p.vista('Storico');
  await p.vista('Ripristino');
  assert.deepEqual(p.prog.di('sfoglia').pop(), { sorgente: 'documenti', cartella: '', aggiorna: false });
});

prova('a failed browse shows its text in the table and keeps breadcrumbs and panel; an empty folder shows "Vuoto."', async (p) => {
  await p.vista('Ripristino');
  await p.clicRiga('documenti');
  p.prog.gestori.sfoglia = () => rifiuta("nel bucket non c'è ancora nessun salvataggio");
  await p.premi('Aggiorna elenco');
  assert.deepEqual(await p.righeRipristino(), [["nel bucket non c'è ancora nessun salvataggio"]]);
  assert.deepEqual(await briciole(p), ['Tarvo', '›', 'documenti', 'elenco del 10/05/2024, 11:41']);
  assert.equal((await pannello(p)).titolo, 'Tutta "documenti"');
  delete p.prog.gestori.sfoglia;
  await p.premi('Tarvo', '#briciole');
  await p.clicRiga('progetti');
  assert.deepEqual(await p.righeRipristino(), [['Vuoto.']]);
});

prova('choosing a file, its panel, and the versions of exactly that file', async (p) => {
  await p.vista('Ripristino');
  await p.clicRiga('documenti');
  await p.clicRiga('conti.ods');
  assert.equal((await p.righeRipristino())[1][5], 'riga-file scelta');
  assert.deepEqual(await pannello(p), {
    titolo: 'conti.ods', righe: ['29,3 KB · modificato 01/05/2024, 12:00'],
    scelte: ["Com'è adesso nello tarvo", "Com'era in una data…", 'Una versione precedente…', 'Al suo posto (percorso originale)', "In un'altra cartella…", 'Sovrascrivi i file già presenti'],
    data: false, versioni: false,
  });
  await p.premi("Com'era in una data…", '#pannello');
  assert.equal((await pannello(p)).data, true);

  const d = differita();
  p.prog.gestori.versioni = () => d.promessa;
  await p.page.locator('#pannello').getByText('Una versione precedente…').click();
  await p.attendi(() => document.querySelector('#pannello .box-versioni p').textContent === 'Carico le versioni…');
  assert.deepEqual(await pannello(p).then((x) => [x.data, x.versioni]), [false, true]);
  d.risolvi(p.prog.versioni);
  await p.quiete();
  assert.deepEqual(p.prog.di('versioni'), [{ sorgente: 'documenti', percorso: 'conti.ods' }]);
  assert.equal(await p.testo('#pannello .box-versioni p'), 'Scegli la versione (data in cui è stata sostituita):');
  const voci = await p.page.evaluate(() => [...document.querySelectorAll('#pannello .versioni li')].map((li) => [...li.children].map((s) => s.textContent)));
  assert.deepEqual(voci, [['fino al 25/04/2024, 11:15', '28,8 KB'], ['fino al 20/04/2024, 10:00', '28,3 KB']]);

  // Another file: the choice is forgotten with the panel.
  await p.clicRiga('conti.ods');
  assert.equal((await pannello(p)).versioni, false);

  p.prog.gestori.versioni = [];
  await p.premi('Una versione precedente…', '#pannello');
  assert.equal(await p.testo('#pannello .box-versioni p'), 'Nessuna versione precedente salvata.');
  p.prog.gestori.versioni = [{ rel: 'conti.ods.bak', ts: '2024-04-21T08-00-00Z', chiave: 'k', dimensioneCifrata: 5 }];
  await p.premi("Com'è adesso nello tarvo", '#pannello');
  await p.premi('Una versione precedente…', '#pannello');
  assert.equal(await p.testo('#pannello .box-versioni p'), 'Nessuna versione precedente salvata.', 'only versions of exactly this file count');
  p.prog.gestori.versioni = () => rifiuta('R2 403 AccessDenied: Access Denied');
  await p.premi("Com'è adesso nello tarvo", '#pannello');
  await p.premi('Una versione precedente…', '#pannello');
  assert.equal(await p.testo('#pannello .box-versioni p'), 'R2 403 AccessDenied: Access Denied');
});

prova('restoring the whole source as it is now, to its place', async (p) => {
  await p.vista('Ripristino');
  await p.clicRiga('documenti');
  const d = differita();
  p.prog.gestori.ripristina = () => d.promessa;
  await p.page.locator('#pannello .bottoni').getByText('Ripristina').click();
  await p.attendi(() => document.querySelector('#pannello .bottoni button').textContent === 'Ripristino in corso…');
  assert.equal(await p.page.locator('#pannello .bottoni button').isDisabled(), true);
  d.risolvi({ ripristinati: 12345, giaPresenti: 0, collegamenti: 0, errori: [] });
  await p.quiete();
  assert.deepEqual(p.prog.di('ripristina'), [{ sorgente: 'documenti', percorso: '', data: null, versione: null, destinazione: null, sovrascrivi: false }]);
  const r = await p.dialogo();
  assert.deepEqual([r.titolo, r.corpo, r.annulla], ['Ripristino completato', 'Ripristinati 12.345 file.', null]);
  assert.match(r.html, /<b>12\.345<\/b>/);
  assert.equal(await p.testo('#pannello .bottoni button'), 'Ripristina');
  assert.equal(await p.page.locator('#pannello .bottoni button').isDisabled(), false);
});

prova('restoring at a date: the field is required and sent as UTC', async (p) => {
  await p.vista('Ripristino');
  await p.clicRiga('documenti');
  await p.clicRiga('lettere');
  await p.premi("Com'era in una data…", '#pannello');
  await ripristina(p);
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.corpo], ['Manca la data', 'Scegli data e ora.']);
  await p.rispondiDialogo(true);
  assert.equal(p.prog.quante('ripristina'), 0);
  for (const [locale, utc] of [['2024-05-01T10:00', '2024-05-01T08:00:00.000Z'], ['2024-01-15T00:30', '2024-01-14T23:30:00.000Z']]) {
    await p.page.locator('#pannello input[type="datetime-local"]').fill(locale);
    await ripristina(p);
    assert.deepEqual(p.prog.di('ripristina').pop(), { sorgente: 'documenti', percorso: 'lettere', data: utc, versione: null, destinazione: null, sovrascrivi: false });
    await p.rispondiDialogo(true);
  }
});

prova('restoring a chosen version: one must be chosen', async (p) => {
  await p.vista('Ripristino');
  await p.clicRiga('documenti');
  await p.clicRiga('conti.ods');
  await p.premi('Una versione precedente…', '#pannello');
  await ripristina(p);
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.corpo], ['Manca la versione', "Scegli una versione dall'elenco."]);
  await p.rispondiDialogo(true);
  await p.premi('fino al 20/04/2024, 10:00', '#pannello');
  assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('#pannello .versioni li')].map((li) => li.className)), ['', 'scelta']);
  await p.premi('fino al 25/04/2024, 11:15', '#pannello');
  assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('#pannello .versioni li')].map((li) => li.className)), ['scelta', '']);
  await ripristina(p);
  assert.deepEqual(p.prog.di('ripristina'), [{ sorgente: 'documenti', percorso: 'conti.ods', data: null, versione: '2024-04-25T09-15-00Z', destinazione: null, sovrascrivi: false }]);
});

prova('overwriting in place asks first; into another folder it does not', async (p) => {
  await p.vista('Ripristino');
  await p.clicRiga('documenti');
  await p.clicRiga('conti.ods');
  await p.premi('Sovrascrivi i file già presenti', '#pannello');
  await ripristina(p);
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.corpo, d.ok, d.pericolo], ['Sovrascrivere?', 'I file attuali nel percorso originale verranno sostituiti con quelli dello tarvo.', 'Sovrascrivi', true]);
  await p.rispondiDialogo(false);
  assert.equal(p.prog.quante('ripristina'), 0);
  await ripristina(p);
  await p.dialogo();
  await p.rispondiDialogo(true);
  assert.deepEqual(p.prog.di('ripristina').pop(), { sorgente: 'documenti', percorso: 'conti.ods', data: null, versione: null, destinazione: null, sovrascrivi: true });
  await p.rispondiDialogo(true);

  // Elsewhere: the folder dialog; cancelled, nothing happens.
  await p.premi("In un'altra cartella…", '#pannello');
  p.prog.scegli = () => null;
  await ripristina(p);
  assert.deepEqual(p.prog.scelte.pop(), { cartella: true, titolo: 'Dove ripristinare' });
  await p.nessunDialogo();
  assert.equal(p.prog.quante('ripristina'), 1);
  p.prog.scegli = () => '/tmp/ripresi';
  p.prog.esitoRipristino = { ripristinati: 1, giaPresenti: 2, collegamenti: 3, errori: ['conti.ods: verifica fallita: chiave sbagliata o file alterato', 'x: y'] };
  await ripristina(p);
  assert.deepEqual(p.prog.di('ripristina').pop(), { sorgente: 'documenti', percorso: 'conti.ods', data: null, versione: null, destinazione: '/tmp/ripresi', sovrascrivi: true });
  const r = await p.dialogo();
  assert.equal(r.titolo, 'Ripristino con errori');
  assert.equal(r.corpo, [
    'Ripristinati 1 file.',
    '2 file già presenti non sono stati toccati (spunta "Sovrascrivi" per sostituirli).',
    '3 collegamenti ricreati.',
    'conti.ods: verifica fallita: chiave sbagliata o file alterato\nx: y',
    'In: /tmp/ripresi',
  ].join('\n\n'));
});

prova('a failed restore is shown and the button comes back', async (p) => {
  await p.vista('Ripristino');
  await p.clicRiga('documenti');
  p.prog.gestori.ripristina = () => rifiuta('chiave mancante');
  await ripristina(p);
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.corpo], ['Ripristino non riuscito', 'chiave mancante']);
  assert.equal(await p.testo('#pannello .bottoni button'), 'Ripristina');
});

prova('answers of overlapping browses: the later click wins', async (p) => {
  await p.vista('Ripristino');
  const lenta = differita();
  p.prog.gestori.sfoglia = (a) => (a.sorgente === 'documenti' ? lenta.promessa : p.prog.sfogliaManifest(a));
  await p.page.locator('#rip-righe tr').nth(0).click();   // documenti, slow
  await p.attendi(() => document.getElementById('rip-righe').textContent === 'Caricamento…');
  await p.page.locator('#briciole').getByText('Tarvo').click();   // back to the top, answered at once
  await p.attendi(() => document.getElementById('rip-righe').children.length === 2);
  lenta.risolvi(p.prog.sfogliaManifest({ sorgente: 'documenti', cartella: '' }));
  await p.quiete();
  assert.deepEqual((await p.righeRipristino()).map((r) => r[1]), ['documenti', 'progetti']);
  assert.deepEqual(await briciole(p), ['Tarvo', 'elenco del 10/05/2024, 11:41']);
});

prova('a folder of 10,000 entries: only the rows in view are drawn, scrolling brings the others', {
  prepara: (prog) => {
    const file = {};
    for (let i = 0; i < 10000; i++) file[`f${String(i).padStart(5, '0')}.txt`] = { size: i, mtimeMs: Date.parse('2024-05-01T10:00:00Z') };
    prog.manifest.sorgenti.documenti.file = file;
  },
}, async (p) => {
  await p.vista('Ripristino');
  await p.clicRiga('documenti');
  const disegnate = async () => (await p.righeRipristino()).filter((r) => r.length > 1).map((r) => r[1]);
  const prime = await disegnate();
  assert.ok(prime.length > 10 && prime.length < 80, `rows drawn: ${prime.length}`);
  assert.equal(prime[0], 'f00000.txt');
  // The whole listing's height is there, for the scroll bar.
  assert.ok(await p.page.evaluate(() => document.getElementById('rip-scorre').scrollHeight) >= 10000 * 34);

  await p.page.locator('#rip-scorre').evaluate((e) => { e.scrollTop = e.scrollHeight; });
  await p.attendi(() => document.querySelector('#rip-righe tr:last-child').textContent.includes('f09999.txt'));
  await p.clicRiga('f09999.txt');
  assert.equal((await p.page.evaluate(() => document.querySelector('#pannello h2').textContent)), 'f09999.txt');
  await p.page.locator('#rip-scorre').evaluate((e) => { e.scrollTop = 0; });
  await p.attendi(() => document.querySelector('#rip-righe tr').textContent.includes('f00000.txt'));
  assert.equal(await p.page.locator('#rip-righe tr.scelta').count(), 0);
  await p.page.locator('#rip-scorre').evaluate((e) => { e.scrollTop = 5000 * 34; });
  await p.attendi(() => document.getElementById('rip-righe').textContent.includes('f05000.txt'));
  await p.clicRiga('f05000.txt');
  await p.page.locator('#rip-scorre').evaluate((e) => { e.scrollTop = 0; });
  await p.attendi(() => document.querySelector('#rip-righe tr').textContent.includes('f00000.txt'));
  await p.page.locator('#rip-scorre').evaluate((e) => { e.scrollTop = 5000 * 34; });
  await p.attendi(() => document.getElementById('rip-righe').textContent.includes('f05000.txt'));
  assert.match((await p.testi('#rip-righe tr.scelta'))[0], /f05000\.txt/, 'still marked after scrolling away and back');
  assert.equal(await p.page.locator('#rip-righe tr.scelta').count(), 1);
});
