// Benchmark of the desktop page, by hand (not part of the test run):
//
//   (cd tests/pagina && npm ci)     # once: playwright-core
//   node bench/pagina/misura.mjs [--giri N]
//
// In Debian's Chromium, with the page served as in the tests and a stand-in of
// the program that lives in the page (answers parsed from JSON text, as the
// bridge hands them over, but no trip out of the page), it measures:
//
// 1. the restore browser drawing a folder of 10,000 entries: from the answer
//    of `sfoglia` to the rows built (script), laid out, and painted (the next
//    frame); the yardstick is the same 10,000 rows put into the same table by
//    the plainest DOM loop, every row in the document.  Goal: under 150 ms.
// 2. one status refresh of the overview during a run (8 files in flight, the
//    counters moving): the main thread's busy time per refresh (CDP
//    TaskDuration: the script, and the style and layout it causes); the
//    yardstick is a refresh that only asks the same two commands and draws
//    nothing.  Goal: under 5 ms of script time.
//
// Each figure is the median of N runs, and is also given as a ratio to its
// yardstick measured in the same run (the machine is shared and noisy).

import { avviaBrowser, avviaServer } from '../../tests/pagina/supporto.mjs';

const argomenti = process.argv.slice(2);
const GIRI = argomenti.includes('--giri') ? Number(argomenti[argomenti.indexOf('--giri') + 1]) : 15;
const REFRESH = 400;

// The program, in the page: a folder of 10,000 entries and a run in progress.
function programmaNellaPagina() {
  const voci = [];
  for (let i = 0; i < 10000; i++) {
    const cartella = i < 400;
    voci.push({ nome: (cartella ? 'cartella-' : 'documento-con-un-nome-di-media-lunghezza-') + i + (cartella ? '' : '.pdf'),
      cartella, file: cartella ? 37 : 1, byte: 1000 + i * 7919, mtimeMs: 1715335200000 - i * 60000 });
  }
  const testoSfoglia = JSON.stringify({ aggiornato: '2024-05-10T09:41:35Z', percorso: '/home/anna/Documenti', voci });
  let passo = 0;
  function stato() {
    passo++;
    const file = [];
    for (let i = 0; i < 8; i++) file.push(`documenti/progetti/cliente-${(passo + i) % 50}/relazione-${passo + i}.pdf`);
    return JSON.stringify({
      versione: '0.5.0', configurato: true, bucket: 'tarvo-anna', inCorso: true, inPausa: false,
      avanzamento: { fase: 'caricamento', sorgente: 'documenti', fileCorrenti: file, fatti: passo, daFare: 20480,
        byteFatti: passo * 1048576, byteDaFare: 8 * 1073741824, iniziato: '2024-05-10T09:50:00Z' },
      ultimo: { quando: '2024-05-10T09:20:00Z', esito: 'con errori', caricati: 120, nuovi: 3, invariati: 4820, rimandati: 1,
        cancellati: 2, saltati: 0, errori: ['a: x', 'b: y'], avvisi: ['c: z'], byte: 5555555, secondi: 95, cpuMediaPercento: 7 },
      ultimoErrore: null, prossimoTraSecondi: 0, cartellaStato: '/s', casa: '/home/anna', fileConfig: '/c',
    });
  }
  const testoRiepilogo = JSON.stringify({ documenti: { file: 181479, byte: 3e11, ultimoCaricamento: 1715335200000 } });
  const ascolti = {};
  window.__misura = { sfogliaPronta: null, conti: {}, voci };
  window.__emetti = () => (ascolti['tarvo-aggiornato'] || []).forEach((f) => f(null));
  window.tarvo = {
    invoke(nome, argomenti) {
      window.__misura.conti[nome] = (window.__misura.conti[nome] || 0) + 1;
      if (nome === 'sfoglia' && argomenti.sorgente == null) {
        return Promise.resolve({ aggiornato: '2024-05-10T09:41:35Z', sorgenti: [{ nome: 'documenti', percorso: '/home/anna/Documenti', file: 10000, byte: 5e9 }] });
      }
      if (nome === 'sfoglia') {
        // Resolved by the benchmark, which notes the time.
        return new Promise((risolvi) => { window.__misura.sfogliaPronta = () => risolvi(JSON.parse(testoSfoglia)); });
      }
      if (nome === 'stato_app') return Promise.resolve(JSON.parse(stato()));
      if (nome === 'riepilogo_indice') return Promise.resolve(JSON.parse(testoRiepilogo));
      return Promise.resolve(null);
    },
    listen(evento, f) { (ascolti[evento] = ascolti[evento] || []).push(f); },
    scegli() { return Promise.resolve(null); },
  };
}

function mediana(v) { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; }
const ms = (x) => x.toFixed(x < 1 ? 3 : 1).padStart(7);

const [browser, server] = await Promise.all([avviaBrowser(), avviaServer()]);
try {
  const contesto = await browser.newContext({ locale: 'it-IT', timezoneId: 'Europe/Rome', viewport: { width: 1040, height: 720 } });
  await contesto.addInitScript(programmaNellaPagina);
  const page = await contesto.newPage();
  await page.goto(server.url);
  await page.evaluate(() => document.querySelector('[data-vista=ripristino]').click());
  await page.waitForFunction(() => document.querySelectorAll('#rip-righe tr.riga-cartella').length === 1);
  await page.evaluate(() => document.querySelector('#rip-righe tr').click());   // into the source
  await page.waitForFunction(() => window.__misura.sfogliaPronta);
  await page.evaluate(() => { const r = window.__misura.sfogliaPronta; window.__misura.sfogliaPronta = null; r(); });
  await page.waitForFunction(() => document.getElementById('rip-scorre').scrollHeight >= 10000 * 34);

  // 1. Drawing the folder: ours against the plain loop.
  const disegno = await page.evaluate(async (giri) => {
    const macro = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
    const frame = () => new Promise((r) => requestAnimationFrame(() => macro().then(r)));
    const corpo = document.getElementById('rip-righe');
    const nostri = [], metro = [];
    for (let g = 0; g < giri; g++) {
      document.getElementById('btn-aggiorna-elenco').click();
      while (!window.__misura.sfogliaPronta) await macro();
      const pronta = window.__misura.sfogliaPronta;
      window.__misura.sfogliaPronta = null;
      await frame();
      const t0 = performance.now();
      pronta();
      await macro();                           // the answer's continuation has drawn the rows
      const t1 = performance.now();
      void document.body.offsetHeight;         // layout
      const t2 = performance.now();
      await frame();                           // painted
      const t3 = performance.now();
      if (document.getElementById('rip-scorre').scrollHeight < 10000 * 34) throw new Error('not the whole folder');
      nostri.push([t1 - t0, t2 - t0, t3 - t0]);

      // The yardstick: the same 10,000 rows by the plainest loop, every one in
      // the document, into the same table (what the page did before it drew
      // only the rows in view).
      await frame();
      const s0 = performance.now();
      const f = document.createDocumentFragment();
      for (const v of window.__misura.voci) {
        const tr = document.createElement('tr');
        const testi = [v.nome, String(v.byte), String(v.mtimeMs)];
        for (let i = 0; i < 3; i++) { const td = document.createElement('td'); td.textContent = testi[i]; tr.append(td); }
        f.append(tr);
      }
      corpo.replaceChildren(f);
      const s1 = performance.now();
      void document.body.offsetHeight;
      const s2 = performance.now();
      await frame();
      const s3 = performance.now();
      metro.push([s1 - s0, s2 - s0, s3 - s0]);
    }
    return { nostri, metro };
  }, GIRI);

  // 2. The status refresh during a run, by the script time Chromium counts.
  const cdp = await contesto.newCDPSession(page);
  await cdp.send('Performance.enable');
  // Chromium's ScriptDuration leaves out timer and promise callbacks, where a
  // refresh runs: TaskDuration counts them, with any style and layout they
  // cause, so the figure is an upper bound of the script time.
  const tempoScript = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value * 1000;
  await page.evaluate(() => document.querySelector('[data-vista=panoramica]').click());
  const aggiornamenti = [], vuoti = [];
  for (let g = 0; g < Math.max(5, Math.floor(GIRI / 3)); g++) {
    const c0 = await page.evaluate(() => window.__misura.conti.stato_app || 0);
    const a0 = await tempoScript();
    await page.evaluate(async (n) => {
      const macro = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
      for (let i = 0; i < n; i++) { window.__emetti(); await macro(); }
    }, REFRESH);
    const a1 = await tempoScript();
    const c1 = await page.evaluate(() => window.__misura.conti.stato_app || 0);
    aggiornamenti.push((a1 - a0) / (c1 - c0));

    // The yardstick: the same two commands per refresh, and nothing drawn.
    const b0 = await tempoScript();
    await page.evaluate(async (n) => {
      const macro = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
      for (let i = 0; i < n; i++) {
        await window.tarvo.invoke('stato_app', {});
        await window.tarvo.invoke('riepilogo_indice', {});
        await macro();
      }
    }, REFRESH);
    const b1 = await tempoScript();
    vuoti.push((b1 - b0) / REFRESH);
  }
  const errori = [];
  page.on('pageerror', (e) => errori.push(e.message));

  const colonna = (v, i) => mediana(v.map((x) => x[i]));
  const motore = browser.version();
  console.log(`Tarvo page benchmark, Chromium ${motore}, median of ${GIRI} runs (ms)`);
  console.log('');
  console.log('restore browser, a folder of 10,000 entries      built   laid out   painted');
  console.log(`  the page                                    ${ms(colonna(disegno.nostri, 0))}   ${ms(colonna(disegno.nostri, 1))}   ${ms(colonna(disegno.nostri, 2))}`);
  console.log(`  yardstick: plain DOM loop, same table       ${ms(colonna(disegno.metro, 0))}   ${ms(colonna(disegno.metro, 1))}   ${ms(colonna(disegno.metro, 2))}`);
  console.log(`  ratio page / yardstick                      ${ms(colonna(disegno.nostri, 0) / colonna(disegno.metro, 0))}   ${ms(colonna(disegno.nostri, 1) / colonna(disegno.metro, 1))}   ${ms(colonna(disegno.nostri, 2) / colonna(disegno.metro, 2))}`);
  console.log(`  goal: drawn (laid out) in under 150 ms: ${colonna(disegno.nostri, 1) < 150 ? 'met' : 'NOT met'}`);
  console.log('');
  console.log('overview refresh during a run, main-thread time per refresh');
  console.log(`  the page                                    ${ms(mediana(aggiornamenti))}`);
  console.log(`  yardstick: the two commands, nothing drawn  ${ms(mediana(vuoti))}`);
  console.log(`  ratio page / yardstick                      ${ms(mediana(aggiornamenti) / mediana(vuoti))}`);
  console.log(`  goal: under 5 ms: ${mediana(aggiornamenti) < 5 ? 'met' : 'NOT met'}`);
  if (errori.length) { console.log('page errors:', errori); process.exitCode = 1; }
  await contesto.close();
} finally {
  await browser.close();
  await server.chiudi();
}
