// The set-up wizard: opened by the first refresh while the program is not
// configured, its steps and errors, its guide link, and its closing.

import { after } from 'node:test';
import assert from 'node:assert/strict';
import { prova, chiudiRisorse, rifiuta } from './supporto.mjs';

after(chiudiRisorse);

function nonConfigurato(prog) {
  prog.stato.configurato = false;
  prog.stato.ultimo = null;
  prog.config.bucket = '';
  prog.r2 = { bucket: '', endpoint: '', accessKeyId: '', secretSalvato: false };
}

async function riempi(p, { bucket = 'tarvo-anna', endpoint = '0123456789abcdef0123456789abcdef', access = 'chiave', secret = 'segreto', frase = 'una frase lunga abbastanza', frase2 = frase } = {}) {
  await p.scrivi('#r2-bucket', bucket);
  await p.scrivi('#r2-endpoint', endpoint);
  await p.scrivi('#r2-access', access);
  await p.scrivi('#r2-secret', secret);
  await p.scrivi('#r2-frase', frase);
  await p.scrivi('#r2-frase2', frase2);
}

prova('not configured: the first refresh opens the wizard with the form', { prepara: nonConfigurato }, async (p) => {
  assert.equal(await p.visibile('#guidata'), true);
  assert.equal(await p.testo('#guidata h2'), 'Configura Tarvo');
  assert.equal(await p.testo('#guidata > .scatola > p'), "Tarvo salva in modo cifrato i tuoi file su un bucket Cloudflare R2 tuo. Se non l'hai ancora creato, segui la Guida.");
  assert.equal(await p.page.evaluate(() => document.getElementById('form-r2').parentNode.id), 'posto-form-guidata');
  assert.deepEqual(p.prog.chiamate.map((c) => c.nome), ['stato_app', 'riepilogo_indice', 'r2_leggi']);
  assert.equal(await p.testo('#r2-nota'), 'Una frase lunga, almeno 12 caratteri, che conosci solo tu. Conservala: senza, i dati non si aprono più.');
  assert.deepEqual(await p.testi('#form-r2 label'), ['Nome del bucket', 'Endpoint oppure ID account', 'Access Key ID', 'Secret Access Key', 'Chiave di cifratura', 'Ripeti la chiave']);
  assert.deepEqual(await p.testi('#form-r2 button'), ['Importa dal file del token…', 'Prova connessione', 'Salva']);
  assert.match(await p.page.locator('#r2-endpoint').getAttribute('placeholder'), /^https:\/\/.+\.r2\.cloudflarestorage\.com$/);
  // No close button of its own, and later refreshes do not open it twice.
  await p.avanti(5000);
  assert.equal(p.prog.quante('r2_leggi'), 1);
  assert.equal(await p.page.locator('#guidata').getByText(/chiudi|annulla/i).count(), 0);
});

prova('the wizard\'s steps: errors keep it open, a successful save closes it', { prepara: nonConfigurato }, async (p) => {
  await riempi(p, { frase: 'corta' });
  await p.premi('Salva', '#guidata');
  assert.equal(await p.testo('#r2-errore'), 'La chiave deve avere almeno 12 caratteri.');
  await riempi(p, { frase: '' });
  await p.premi('Salva', '#guidata');
  assert.equal(await p.testo('#r2-errore'), 'Inserisci la chiave di cifratura.');
  await riempi(p, { frase2: 'un\'altra frase lunga' });
  await p.premi('Salva', '#guidata');
  assert.equal(await p.testo('#r2-errore'), 'Le due chiavi non coincidono.');
  assert.equal(p.prog.quante('r2_salva'), 0);

  await riempi(p, { bucket: 'ab' });
  p.prog.gestori.r2_prova = () => rifiuta('nome del bucket non valido: solo minuscole, numeri e trattini, da 3 a 63 caratteri');
  await p.premi('Prova connessione', '#guidata');
  assert.equal(await p.testo('#r2-errore'), 'nome del bucket non valido: solo minuscole, numeri e trattini, da 3 a 63 caratteri');

  p.prog.gestori.r2_salva = () => rifiuta('bucket non trovato: controlla il nome e l\'endpoint');
  await riempi(p);
  await p.premi('Salva', '#guidata');
  assert.equal(await p.testo('#r2-errore'), "bucket non trovato: controlla il nome e l'endpoint");
  assert.equal(await p.visibile('#guidata'), true);
  await p.nessunDialogo();

  delete p.prog.gestori.r2_salva;
  await riempi(p);
  await p.premi('Salva', '#guidata');
  assert.deepEqual(p.prog.di('r2_salva').pop(), { bucket: 'tarvo-anna', endpoint: '0123456789abcdef0123456789abcdef', accessKey: 'chiave', secret: 'segreto', fileToken: '', frase: 'una frase lunga abbastanza' });
  assert.equal(await p.visibile('#guidata'), false);
  const d = await p.dialogo();
  assert.equal(d.titolo, 'Tarvo configurato');
  assert.match(d.corpo, /^Tarvo nuovo creato nel bucket\./);
  await p.rispondiDialogo(true);
  // The refresh after the save shows the configured program and keeps the wizard closed.
  assert.equal(await p.testo('#pan-titolo'), 'Tutto salvato');
  assert.equal(await p.testo('#pan-sotto'), 'Nessun salvataggio ancora');
  await p.avanti(5000);
  assert.equal(await p.visibile('#guidata'), false);
  // The form was filled again from what the program now holds.
  assert.equal(await p.page.locator('#r2-secret').getAttribute('placeholder'), '•••••••• (salvato)');
});

prova('the wizard closes by itself when a refresh finds the program configured', { prepara: nonConfigurato }, async (p) => {
  assert.equal(await p.visibile('#guidata'), true);
  p.prog.stato.configurato = true;   // configured meanwhile, from the console program
  await p.emetti();
  assert.equal(await p.visibile('#guidata'), false);
  p.prog.stato.configurato = false;  // and the secrets removed again: it comes back
  await p.emetti();
  assert.equal(await p.visibile('#guidata'), true);
});

prova('leaving through "Guida" keeps the wizard closed for the rest of the page\'s life', { prepara: nonConfigurato }, async (p) => {
  await p.premi('Guida', '#guidata');
  assert.equal(await p.visibile('#guidata'), false);
  assert.equal(await p.testo('#menu .voce.attiva'), 'Guida');
  assert.equal(await p.visibile('#guida'), true);
  await p.avanti(5000);
  await p.emetti();
  await p.vista('Panoramica');
  assert.equal(await p.visibile('#guidata'), false);
  assert.equal(await p.testo('#pan-titolo'), 'Da configurare');
  // The form now lives in the settings view.
  await p.vista('Impostazioni');
  assert.equal(await p.page.evaluate(() => document.getElementById('form-r2').parentNode.id), 'posto-form-impostazioni');
});
