// The coding-agent view: the agents with their connect buttons, and the
// folders and files they reported.

import { after } from 'node:test';
import assert from 'node:assert/strict';
import { prova, chiudiRisorse, rifiuta } from './supporto.mjs';

after(chiudiRisorse);

async function agenti(p) {
  return p.page.evaluate(() => [...document.querySelectorAll('#agenti .carta-agente')].map((c) => {
    const b = c.querySelector('button');
    return [c.querySelector('.carta-nome').textContent, c.querySelector('.tenue').textContent, b.textContent, b.className, b.disabled];
  }));
}

async function trovati(p) {
  return p.page.evaluate(() => [...document.querySelectorAll('#trovati .trovato')].map((t) => [
    t.querySelector('.trovato-percorso').textContent, t.querySelector('.trovato-percorso').title,
    t.querySelector('.tenue').textContent, t.querySelector('button').textContent,
  ]));
}

prova('the agents and what they found, newest first', {
  prepara: (prog) => {
    prog.ai.file.push({ percorso: 'C:\\Users\\Anna\\script.ps1', da: 'claude', quando: '2024-05-10T09:59:00Z' });
  },
}, async (p) => {
  assert.equal(await p.testo('#trovati'), 'Ancora niente.');
  await p.vista('Collegamenti AI');
  assert.equal(await p.testo('#collegamenti h1'), 'Collegamenti AI');
  assert.equal(await p.testo('#collegamenti .sottotitolo'), 'Le AI collegate avvisano Tarvo ogni volta che scrivono un file. Se è fuori dalle cartelle copiate, Tarvo lo salva lo stesso: una cartella appena creata per intero, un file in una cartella già esistente da solo.');
  assert.deepEqual(p.prog.di('ai_stato'), [{}]);
  assert.deepEqual(await agenti(p), [
    ['Claude Code', 'Collegato: avvisa Tarvo quando scrive un file', 'Scollega', 'secondario', false],
    ['Codex', 'Non collegato', 'Collega', 'primario', false],
    ['Altro agente', 'Non trovato su questo PC', 'Collega', 'primario', true],
  ]);
  assert.equal(await p.testo('#collegamenti .riquadro:last-child h2'), 'Trovati dalle AI');
  assert.deepEqual(await trovati(p), [
    ['C:\\Users\\Anna\\script.ps1', 'C:\\Users\\Anna\\script.ps1', 'File · claude · 10/05/2024, 11:59', 'Non salvare più'],
    ['/home/anna/note/idee.md', '/home/anna/note/idee.md', 'File · codex · 10/05/2024, 09:30', 'Non salvare più'],
    ['/home/anna/nuovo-progetto', '/home/anna/nuovo-progetto', 'Cartella · claude · 09/05/2024, 10:00', 'Non salvare più'],
  ]);
  // A long path is cut with an ellipsis on one line.
  const stile = await p.page.evaluate(() => { const s = getComputedStyle(document.querySelector('.trovato-percorso')); return [s.textOverflow, s.whiteSpace]; });
  assert.deepEqual(stile, ['ellipsis', 'nowrap']);
});

prova('nothing found yet', {
  prepara: (prog) => { prog.ai.cartelle = []; prog.ai.file = []; },
}, async (p) => {
  await p.vista('Collegamenti AI');
  assert.equal(await p.testo('#trovati'), 'Ancora niente: finora le AI hanno scritto solo dentro le cartelle già copiate.');
});

prova('connecting and disconnecting an agent', async (p) => {
  await p.vista('Collegamenti AI');
  await p.premi('Collega', '#agenti .carta-agente:nth-child(2)');
  assert.deepEqual(p.prog.di('ai_collega'), [{ agente: 'codex', attiva: true }]);
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.corpo], ['Codex collegato', 'Riavvia Codex per attivare il collegamento.']);
  await p.rispondiDialogo(true);
  assert.equal(p.prog.quante('ai_stato'), 2, 'loaded again');

  await p.premi('Scollega', '#agenti .carta-agente:nth-child(1)');
  assert.deepEqual(p.prog.di('ai_collega').pop(), { agente: 'claude', attiva: false });
  await p.nessunDialogo();
  assert.equal(p.prog.quante('ai_stato'), 3);

  p.prog.gestori.ai_collega = () => rifiuta('impostazioni di Claude Code non valide: expected value at line 1 column 1');
  await p.premi('Scollega', '#agenti .carta-agente:nth-child(1)');
  const e = await p.dialogo();
  assert.deepEqual([e.titolo, e.corpo], ['Collegamento non riuscito', 'impostazioni di Claude Code non valide: expected value at line 1 column 1']);
  await p.rispondiDialogo(true);
  assert.equal(p.prog.quante('ai_stato'), 4);
});

prova('"Non salvare più" asks, then ignores the path and reloads', async (p) => {
  await p.vista('Collegamenti AI');
  await p.premi('Non salvare più', '#trovati .trovato:nth-child(2)');
  const d = await p.dialogo();
  assert.deepEqual([d.titolo, d.ok, d.pericolo], ['Non salvare più?', 'Non salvare più', true]);
  assert.equal(d.corpo, "/home/anna/nuovo-progetto\n\nNon verrà più salvato e le AI non lo segnaleranno di nuovo. Quello che è già nello tarvo resta lì.");
  await p.rispondiDialogo(false);
  assert.equal(p.prog.quante('ai_ignora'), 0);
  await p.premi('Non salvare più', '#trovati .trovato:nth-child(2)');
  await p.dialogo();
  p.prog.ai.cartelle = [];
  await p.rispondiDialogo(true);
  assert.deepEqual(p.prog.di('ai_ignora'), [{ percorso: '/home/anna/nuovo-progetto' }]);
  assert.deepEqual((await trovati(p)).map((t) => t[0]), ['/home/anna/note/idee.md']);
});
