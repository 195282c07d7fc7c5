// The settings view and the bucket form.

import { after } from 'node:test';
import assert from 'node:assert/strict';
import { prova, chiudiRisorse, rifiuta, differita } from './supporto.mjs';

after(chiudiRisorse);

const TESTO_CONFIGURATO = 'Token e chiave sono salvati su questo PC, protetti da Windows. Il Secret non viene mai mostrato: lascialo vuoto per tenere quello salvato.';
const NOTA_SALVATO = 'Lascia vuota la chiave se non cambi bucket. Per un bucket nuovo scegli una frase lunga e conservala: senza, i dati non si aprono.';
const NOTA_NUOVO = 'Una frase lunga, almeno 12 caratteri, che conosci solo tu. Conservala: senza, i dati non si aprono più.';

async function campi(p) {
  return p.page.evaluate(() => {
    const v = (id) => document.getElementById(id);
    return {
      intervallo: v('imp-intervallo').value, cpu: v('imp-cpu').value, paralleli: v('imp-paralleli').value,
      banda: v('imp-banda').value, grandi: v('imp-grandi').checked, maxfile: v('imp-maxfile').value,
      maxfileVisibile: v('riga-maxfile').offsetParent !== null, nota: v('nota-grandi').textContent,
      corrente: v('imp-corrente').checked, istantanea: v('imp-istantanea').checked, avvio: v('imp-avvio').checked,
    };
  });
}

async function form(p) {
  return p.page.evaluate(() => {
    const v = (id) => document.getElementById(id);
    return {
      dove: v('form-r2').parentNode.id,
      bucket: v('r2-bucket').value, endpoint: v('r2-endpoint').value, access: v('r2-access').value,
      secret: v('r2-secret').value, segnaposto: v('r2-secret').placeholder, file: v('r2-file').textContent,
      frase: v('r2-frase').value, frase2: v('r2-frase2').value, nota: v('r2-nota').textContent,
      errore: v('r2-errore').textContent, ok: v('r2-ok').textContent,
    };
  });
}

prova('the settings are read from the configuration and the start-at-login entry', async (p) => {
  await p.vista('Impostazioni');
  assert.deepEqual(p.prog.chiamate.slice(-3), [
    { nome: 'config_leggi', argomenti: {} },
    { nome: 'avvio_automatico', argomenti: { attiva: null } },
    { nome: 'r2_leggi', argomenti: {} },
  ]);
  assert.deepEqual(await campi(p), {
    intervallo: '30', cpu: '60', paralleli: '2', banda: '0', grandi: false, maxfile: '100', maxfileVisibile: false,
    nota: 'I file sopra i 100 MB non vengono salvati. Quelli già nello tarvo restano lì, ma non si aggiornano più.',
    corrente: false, istantanea: true, avvio: true,
  });
  const etichette = await p.page.evaluate(() => [...document.querySelectorAll('#impostazioni .riquadro:first-of-type label')].map((l) => l.textContent));
  assert.deepEqual(etichette, [
    'Un giro ogni (minuti)', 'Pausa se la CPU del PC supera (%)', 'File caricati insieme', 'Limite di banda (MB/s, 0 = nessuno)',
    'Salva anche i file più grandi di 100 MB', 'Dimensione massima dei file da salvare (MB)', 'Salva solo con il PC collegato alla corrente',
    "Salva ogni giorno l'elenco dei programmi e delle attività pianificate", "Avvia Tarvo all'accesso a Windows",
  ]);
  await p.clic('#imp-grandi');
  const c = await campi(p);
  assert.equal(c.maxfileVisibile, true);
  assert.equal(c.nota, 'I file sotto questa dimensione entrano nello tarvo, e occupano spazio sul tuo bucket. Video e altre estensioni restano esclusi finché non li togli in Cartelle copiate.');
  assert.equal(await p.testo('#r2-stato'), TESTO_CONFIGURATO);
  assert.deepEqual(await form(p), {
    dove: 'posto-form-impostazioni', bucket: 'tarvo-anna', endpoint: p.prog.r2.endpoint, access: 'a1b2c3d4e5f6',
    secret: '', segnaposto: '•••••••• (salvato)', file: '', frase: '', frase2: '', nota: NOTA_SALVATO, errore: '', ok: '',
  });
});

// What is typed into each number field and what is saved.
const NUMERI = [
  ['#imp-intervallo', 'intervalloMinuti', [['3', 5], ['2000', 1440], ['', 5], ['0', 5], ['45', 45], ['7.6', 8]]],
  ['#imp-cpu', 'sogliaCpu', [['5', 10], ['150', 100], ['', 10], ['75', 75]]],
  ['#imp-paralleli', 'caricamentiInParallelo', [['9', 4], ['0', 1], ['', 1], ['3', 3]]],
  ['#imp-banda', 'limiteMBs', [['-1', 0], ['', 0], ['2.5', 2.5], ['0', 0]]],
  ['#imp-maxfile', 'maxFileMB', [['50', 100], ['60000', 50000], ['', 100], ['2000', 2000]]],
];

prova('"Salva impostazioni" brings each number into its range', async (p) => {
  await p.vista('Impostazioni');
  await p.clic('#imp-grandi');
  for (const [campo, chiave, casi] of NUMERI) {
    for (const [scritto, salvato] of casi) {
      await p.scrivi(campo, scritto);
      await p.premi('Salva impostazioni');
      assert.equal(p.prog.di('config_salva').pop().nuova[chiave], salvato, `${chiave} "${scritto}"`);
      const d = await p.dialogo();
      assert.deepEqual([d.titolo, d.corpo], ['Salvato', 'Impostazioni aggiornate.']);
      await p.rispondiDialogo(true);
    }
  }
  const ultima = p.prog.config;
  assert.equal(ultima.fileGrandiAttivi, true);
  assert.equal(ultima.soloACorrente, false);
  assert.equal(ultima.istantaneaSistema, true);
});

prova('"Salva impostazioni" sets start at login first, and the saved configuration carries it', async (p) => {
  await p.vista('Impostazioni');
  await p.clic('#imp-avvio');      // untick
  await p.clic('#imp-corrente');
  p.prog.azzera();
  await p.premi('Salva impostazioni');
  assert.deepEqual(p.prog.chiamate.map((c) => c.nome), ['avvio_automatico', 'config_salva']);
  assert.deepEqual(p.prog.di('avvio_automatico'), [{ attiva: false }]);
  const nuova = p.prog.di('config_salva')[0].nuova;
  assert.equal(nuova.avvioAutomatico, false, 'not the value read before the change');
  assert.equal(nuova.soloACorrente, true);
  assert.equal(p.prog.config.avvioAutomatico, false, 'the next start will not enable it again');
  await p.rispondiDialogo(true);

  // A refused start-at-login change ends the action before anything is saved.
  p.prog.gestori.avvio_automatico = (a) => (a.attiva == null ? false : rifiuta('permesso negato'));
  await p.clic('#imp-avvio');
  await p.premi('Salva impostazioni');
  assert.equal(p.prog.quante('config_salva'), 1);
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.corpo], ['Impossibile salvare', 'permesso negato']);
  await p.rispondiDialogo(true);

  delete p.prog.gestori.avvio_automatico;
  p.prog.gestori.config_salva = () => rifiuta('la cartella \'documenti\' non ha un percorso');
  await p.premi('Salva impostazioni');
  const e = await p.dialogo();
  assert.deepEqual([e.titolo, e.corpo], ['Impossibile salvare', "la cartella 'documenti' non ha un percorso"]);
});

prova('the bucket box when not configured', {
  prepara: (prog) => {
    prog.stato.configurato = false;
    prog.r2 = { bucket: '', endpoint: '', accessKeyId: '', secretSalvato: false };
    prog.config.bucket = '';
  },
}, async (p) => {
  // The wizard opened; leaving it through the guide lets the settings be shown.
  await p.premi('Guida', '#guidata');
  await p.vista('Impostazioni');
  assert.equal(await p.testo('#r2-stato'), 'Non ancora configurato.');
  const f = await form(p);
  assert.deepEqual([f.dove, f.segnaposto, f.nota], ['posto-form-impostazioni', '', NOTA_NUOVO]);
});

prova('importing the token file', async (p) => {
  await p.vista('Impostazioni');
  p.prog.scegli = () => null;
  await p.premi('Importa dal file del token…');
  assert.deepEqual(p.prog.scelte, [{ cartella: false, titolo: 'File del token R2' }]);
  assert.equal(p.prog.quante('r2_da_file'), 0);

  for (const [percorso, nome] of [['C:\\Users\\Anna\\Downloads\\token R2.txt', 'token R2.txt'], ['/home/anna/token.txt', 'token.txt']]) {
    p.prog.scegli = () => percorso;
    await p.scrivi('#r2-secret', 'scritto a mano');
    await p.premi('Importa dal file del token…');
    assert.deepEqual(p.prog.di('r2_da_file').pop(), { fileToken: percorso });
    const f = await form(p);
    assert.deepEqual([f.access, f.endpoint, f.secret, f.segnaposto, f.file], [
      'dal-file-1234', 'https://ffffffffffffffffffffffffffffffff.r2.cloudflarestorage.com', '', '•••••••• (dal file)', nome]);
    await p.premi('Prova connessione');
    assert.equal(p.prog.di('r2_prova').pop().fileToken, percorso);
  }

  p.prog.gestori.r2_da_file = () => rifiuta('nel file non trovo Access Key ID, Secret Access Key ed endpoint R2');
  await p.premi('Importa dal file del token…');
  assert.equal((await form(p)).errore, 'nel file non trovo Access Key ID, Secret Access Key ed endpoint R2');
  // Showing the form again forgets the file.
  await p.vista('Impostazioni');
  await p.premi('Prova connessione');
  assert.equal(p.prog.di('r2_prova').pop().fileToken, '');
});

prova('"Prova connessione" sends the trimmed fields and shows the outcome', async (p) => {
  await p.vista('Impostazioni');
  await p.scrivi('#r2-bucket', '  tarvo-anna  ');
  await p.scrivi('#r2-endpoint', ' 0123456789abcdef0123456789abcdef ');
  await p.scrivi('#r2-access', '\tchiave ');
  await p.scrivi('#r2-secret', ' segreto con spazi ');
  const d = differita();
  p.prog.gestori.r2_prova = () => d.promessa;
  await p.page.locator('#r2-prova').click();
  await p.attendi(() => document.getElementById('r2-prova').textContent === 'Prova in corso…');
  assert.equal(await p.page.locator('#r2-prova').isDisabled(), true);
  d.risolvi(null);
  await p.quiete();
  assert.deepEqual(p.prog.di('r2_prova'), [{ bucket: 'tarvo-anna', endpoint: '0123456789abcdef0123456789abcdef', accessKey: 'chiave', secret: ' segreto con spazi ', fileToken: '' }]);
  assert.deepEqual([(await form(p)).ok, (await form(p)).errore], ['Connessione riuscita: Tarvo può scrivere nel bucket.', '']);
  assert.equal(await p.testo('#r2-prova'), 'Prova connessione');

  p.prog.gestori.r2_prova = () => rifiuta('accesso negato: controlla Access Key, Secret e che il token abbia il permesso Object Read & Write su questo bucket');
  await p.premi('Prova connessione');
  const f = await form(p);
  assert.deepEqual([f.ok, f.errore], ['', 'accesso negato: controlla Access Key, Secret e che il token abbia il permesso Object Read & Write su questo bucket']);
  assert.equal(await p.page.locator('#r2-prova').isDisabled(), false);
});

// The form's own checks of the passphrase, before anything is sent:
// [secret stored, bucket typed, passphrase, repeated, error].
const CONTROLLI = [
  [false, 'tarvo-anna', '', '', 'Inserisci la chiave di cifratura.'],
  [true, 'tarvo-altro', '', '', 'Inserisci la chiave di cifratura.'],
  [true, 'tarvo-anna', 'undici-car.', 'undici-car.', 'La chiave deve avere almeno 12 caratteri.'],
  [false, 'tarvo-anna', '🔑🔑🔑🔑🔑', '🔑🔑🔑🔑🔑', 'La chiave deve avere almeno 12 caratteri.'],   // 10 UTF-16 units
  [false, 'tarvo-anna', 'dodici-carat', 'dodici-caraT', 'Le due chiavi non coincidono.'],
  [true, 'tarvo-anna', '', 'qualcosa', 'Le due chiavi non coincidono.'],
];

prova('"Salva" checks the passphrase before sending anything', async (p) => {
  await p.vista('Impostazioni');
  for (const [salvato, bucket, frase, frase2, errore] of CONTROLLI) {
    p.prog.r2.secretSalvato = salvato;
    await p.vista('Impostazioni');
    await p.scrivi('#r2-bucket', bucket);
    await p.scrivi('#r2-frase', frase);
    await p.scrivi('#r2-frase2', frase2);
    await p.premi('Salva', '#form-r2');
    assert.equal((await form(p)).errore, errore, `${salvato} ${bucket} "${frase}" "${frase2}"`);
    await p.nessunDialogo();
  }
  assert.equal(p.prog.quante('r2_salva'), 0);
});

prova('"Salva" with the stored secret and the same bucket sends an empty passphrase', async (p) => {
  await p.vista('Impostazioni');
  await p.scrivi('#r2-access', 'nuova-chiave');
  const d = differita();
  p.prog.gestori.r2_salva = () => d.promessa;
  await p.page.locator('#r2-salva').click();
  await p.attendi(() => document.getElementById('r2-salva').textContent === 'Verifica in corso…');
  assert.equal(await p.page.locator('#r2-salva').isDisabled(), true);
  d.risolvi(true);
  await p.quiete();
  assert.deepEqual(p.prog.di('r2_salva'), [{ bucket: 'tarvo-anna', endpoint: p.prog.r2.endpoint, accessKey: 'nuova-chiave', secret: '', fileToken: '', frase: '' }]);
  const r = await p.dialogo();
  assert.deepEqual([r.titolo, r.corpo, r.annulla], ['Tarvo configurato', 'Accesso al bucket aggiornato.', null]);
  assert.equal(await p.testo('#r2-salva'), 'Salva');
  assert.equal(await p.page.locator('#r2-salva').isDisabled(), false);
});

prova('"Salva" with a passphrase: a new key or the one already in the bucket', async (p) => {
  await p.vista('Impostazioni');
  for (const [esisteva, atteso] of [
    [false, "Tarvo nuovo creato nel bucket. Da ora questa chiave è l'unica che apre i dati: conservala in un posto sicuro.\n\nIl primo salvataggio parte tra pochi minuti, oppure subito con \"Salva adesso\"."],
    [true, 'Chiave verificata: è quella dello tarvo già presente nel bucket.'],
  ]) {
    p.prog.gestori.r2_salva = () => esisteva;
    await p.scrivi('#r2-frase', 'una frase lunga abbastanza');
    await p.scrivi('#r2-frase2', 'una frase lunga abbastanza');
    const prima = p.prog.quante('stato_app');
    await p.premi('Salva', '#form-r2');
    assert.equal(p.prog.di('r2_salva').pop().frase, 'una frase lunga abbastanza');
    const r = await p.dialogo();
    assert.deepEqual([r.titolo, r.corpo], ['Tarvo configurato', atteso]);
    assert.equal(p.prog.quante('stato_app'), prima + 1, 'the status is refreshed');
    await p.rispondiDialogo(true);
  }
});

prova('changing the bucket asks first and needs the passphrase', async (p) => {
  await p.vista('Impostazioni');
  await p.scrivi('#r2-bucket', 'tarvo-nuovo');
  await p.scrivi('#r2-frase', 'una frase lunga abbastanza');
  await p.scrivi('#r2-frase2', 'una frase lunga abbastanza');
  await p.premi('Salva', '#form-r2');
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.ok, d.pericolo], ['Cambiare bucket?', 'Cambia', true]);
  assert.equal(d.corpo, "Tarvo userà tarvo-nuovo e al prossimo giro ricaricherà tutto lì.\n\nQuello che è in tarvo-anna resta dov'è.");
  assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('#dlg-corpo b')].map((b) => b.textContent)), ['tarvo-nuovo', 'tarvo-anna']);
  await p.rispondiDialogo(false);
  assert.equal(p.prog.quante('r2_salva'), 0);
  assert.equal(await p.testo('#r2-salva'), 'Salva');
  await p.premi('Salva', '#form-r2');
  await p.dialogo();
  await p.rispondiDialogo(true);
  assert.equal(p.prog.di('r2_salva')[0].bucket, 'tarvo-nuovo');
});

prova('both passphrase fields are emptied after every save, whatever its outcome', async (p) => {
  await p.vista('Impostazioni');
  for (const esito of ['rifiuto', 'successo']) {
    p.prog.gestori.r2_salva = esito === 'rifiuto' ? () => rifiuta('la chiave non corrisponde a quella usata per questo tarvo') : () => true;
    await p.scrivi('#r2-frase', 'una frase lunga abbastanza');
    await p.scrivi('#r2-frase2', 'una frase lunga abbastanza');
    await p.premi('Salva', '#form-r2');
    const f = await form(p);
    assert.deepEqual([f.frase, f.frase2], ['', ''], esito);
    if (esito === 'rifiuto') {
      assert.equal(f.errore, 'la chiave non corrisponde a quella usata per questo tarvo');
      await p.nessunDialogo();
    } else {
      await p.rispondiDialogo(true);
    }
  }
});

prova('after a successful save the page reads the configuration again before saving it', {
  prepara: (prog) => { prog.config.bucket = ''; prog.r2.bucket = ''; },
}, async (p) => {
  // The settings view holds the copy it read, with no bucket.
  await p.vista('Impostazioni');
  await p.scrivi('#r2-bucket', 'tarvo-anna');
  await p.scrivi('#r2-frase', 'una frase lunga abbastanza');
  await p.scrivi('#r2-frase2', 'una frase lunga abbastanza');
  await p.premi('Salva', '#form-r2');
  assert.equal(p.prog.config.bucket, 'tarvo-anna', 'the program wrote the bucket');
  const i = p.prog.chiamate.findIndex((c) => c.nome === 'r2_salva');
  assert.ok(p.prog.chiamate.slice(i).some((c) => c.nome === 'config_leggi'), 'read again');
  await p.rispondiDialogo(true);
  // Saving the settings next sends the bucket just set, not the stale empty one.
  await p.premi('Salva impostazioni');
  assert.equal(p.prog.di('config_salva').pop().nuova.bucket, 'tarvo-anna');
  assert.equal(p.prog.config.bucket, 'tarvo-anna');
});
