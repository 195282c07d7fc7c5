// Support for the page tests: the page served as the desktop host serves it
// (same-origin files, the security policy from the page's own meta tag), the
// system's Chromium driven by Playwright, and a recording stand-in of the
// program behind `window.tarvo`.
//
// Each test gets a fresh browser context (locale it-IT, zone Europe/Rome, a
// clock fixed at ORA that moves only when the test moves it) and a fresh
// `Programma`: a small stateful fake of the desktop program's commands that
// records every call. After each test, any security-policy violation, console
// error, page error or unknown command fails it.

import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

const qui = path.dirname(fileURLToPath(import.meta.url));
export const RADICE = path.resolve(qui, '../..');
// TARVO_UI serves another copy of the page (a scratch copy with a change undone).
export const CARTELLA_UI = process.env.TARVO_UI || path.join(RADICE, 'ui');
export const CARTELLA_SCHERMATE = process.env.TARVO_SCHERMATE || path.join(RADICE, 'build', 'pagina-schermate');

// 10 May 2024, 12:00 in Rome (10:00 UTC).
export const ORA = Date.parse('2024-05-10T10:00:00Z');
export const MINUTO = 60e3;
export const ORA_MS = 3600e3;

// --- The page, served like the host serves it --------------------------------

const TIPI = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.png': 'image/png' };

// Serves the files of ui/ by name, nothing else, on a loopback port.
export function avviaServer() {
  const server = http.createServer((req, res) => {
    const nome = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    const file = path.join(CARTELLA_UI, nome);
    if (nome.includes('/') || !TIPI[path.extname(nome)] || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TIPI[path.extname(nome)], 'Cache-Control': 'no-store' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((risolvi) => {
    server.listen(0, '127.0.0.1', () => {
      risolvi({ url: `http://127.0.0.1:${server.address().port}/index.html`, chiudi: () => new Promise((r) => server.close(r)) });
    });
  });
}

// --- The browser -----------------------------------------------------------

export function trovaChromium() {
  if (process.env.TARVO_CHROMIUM) return process.env.TARVO_CHROMIUM;
  for (const cartella of (process.env.PATH || '').split(path.delimiter)) {
    for (const nome of ['chromium', 'chromium-browser']) {
      const p = path.join(cartella, nome);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch { /* next */ }
    }
  }
  throw new Error('chromium non trovato nel PATH: ./scripts/installa.sh lo installa');
}

export async function avviaBrowser() {
  // Playwright gives each launch a fresh user-data folder of its own.
  return chromium.launch({
    executablePath: trovaChromium(),
    // The sandbox cannot run as root; Playwright passes --no-sandbox then.
    chromiumSandbox: typeof process.getuid === 'function' && process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    env: { ...process.env, TZ: 'Europe/Rome' },
  });
}

// --- The stand-in of the program -------------------------------------------

export function clona(v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); }

// A rejection of a command: the page receives this text unchanged.
export class Rifiuto { constructor(testo) { this.testo = testo; } }
export function rifiuta(testo) { throw new Rifiuto(testo); }

// A promise the test settles when it chooses.
export function differita() {
  let risolvi, rifiuto;
  const promessa = new Promise((a, b) => { risolvi = a; rifiuto = b; });
  return { promessa, risolvi, rifiuta: (t) => rifiuto(new Rifiuto(t)) };
}

export function sorgente(nome, percorso, extra = {}) {
  return { nome, percorso, escludi: [], attiva: true, ...extra };
}

export function configurazione(extra = {}) {
  return {
    bucket: 'tarvo-anna',
    prefisso: '',
    sorgenti: [
      sorgente('documenti', '~/Documenti', { escludi: ['bozze', '*.tmp'] }),
      sorgente('progetti', '/home/anna/progetti'),
      sorgente('sistema', '~/Documents/tarvo-sistema', { attiva: false }),
    ],
    esclusi: { cartelle: ['node_modules', '.git'], file: ['*.mp4', '*.iso'] },
    caricamentiInParallelo: 2,
    sogliaCpu: 60,
    fileGrandiAttivi: false,
    maxFileMB: 100,
    limiteMBs: 0,
    maxCancellazioniPercento: 20,
    grandiMB: 1024,
    grandiOgniOre: 24,
    versioniFinoAMB: 100,
    istantaneaSistema: true,
    estensioniDaComprimere: ['txt', 'json'],
    intervalloMinuti: 30,
    soloACorrente: false,
    avvioAutomatico: true,
    ...extra,
  };
}

export function giro(extra = {}) {
  return {
    quando: new Date(ORA - 20 * MINUTO).toISOString(),
    esito: 'ok',
    caricati: 12, nuovi: 3, invariati: 4820, rimandati: 1, cancellati: 2, saltati: 0,
    errori: [], avvisi: [],
    byte: 5 * 1024 * 1024 + 300 * 1024,
    secondi: 95, cpuMediaPercento: 7,
    ...extra,
  };
}

export function avanzamentoVuoto(extra = {}) {
  return { fase: 'inattivo', sorgente: '', fileCorrenti: [], fatti: 0, daFare: 0, byteFatti: 0, byteDaFare: 0, iniziato: null, ...extra };
}

// The fake program: state the commands read and change, as the real ones do
// (config_salva stores `nuova`, r2_salva writes the bucket into the
// configuration, avvio_automatico writes `avvioAutomatico`), so the page's
// own mistakes show in that state.
export class Programma {
  constructor() {
    this.chiamate = [];
    this.sconosciuti = [];
    this.scelte = [];          // what each scegli was asked
    this.scegli = () => null;  // the test sets the answer of the open dialog
    this.config = configurazione();
    this.avvio = true;
    this.r2 = { bucket: 'tarvo-anna', endpoint: 'https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com', accessKeyId: 'a1b2c3d4e5f6', secretSalvato: true };
    this.stato = {
      versione: '0.5.0',
      configurato: true,
      bucket: 'tarvo-anna',
      inCorso: false,
      inPausa: false,
      avanzamento: avanzamentoVuoto(),
      ultimo: giro(),
      ultimoErrore: null,
      prossimoTraSecondi: 25 * 60,
      cartellaStato: '/home/anna/.local/share/Tarvo',
      casa: '/home/anna',
      fileConfig: '/home/anna/.config/Tarvo/tarvo.config.json',
    };
    this.riepilogo = {
      documenti: { file: 1234, byte: 3 * 1024 * 1024 * 1024 + 512 * 1024 * 1024, ultimoCaricamento: ORA - 2 * ORA_MS },
      progetti: { file: 56789, byte: 700 * 1024 * 1024, ultimoCaricamento: ORA - 30 * MINUTO },
    };
    this.storico = [giro(), giro({ quando: new Date(ORA - 50 * MINUTO).toISOString(), esito: 'con errori', errori: ['documenti/a.txt: negato'] })];
    this.log = '2024-05-10T09:40:00Z INFO  giro iniziato\n2024-05-10T09:41:35Z INFO  giro finito: ok';
    this.info = 'Tarvo 0.5.0\nBackup cifrato (AES-256-GCM) su Cloudflare R2 per ripartire su un PC nuovo.\nLicenza: MIT.\nComponenti di terze parti: Qt (LGPL 3), OpenSSL (Apache 2.0).\nGrazie a chi prova Tarvo.';
    this.ai = {
      agenti: [
        { id: 'claude', nome: 'Claude Code', presente: true, collegato: true, nota: '' },
        { id: 'codex', nome: 'Codex', presente: true, collegato: false, nota: 'Riavvia Codex per attivare il collegamento.' },
        { id: 'altro', nome: 'Altro agente', presente: false, collegato: false, nota: '' },
      ],
      cartelle: [{ percorso: '/home/anna/nuovo-progetto', da: 'claude', quando: '2024-05-09T08:00:00Z' }],
      file: [{ percorso: '/home/anna/note/idee.md', da: 'codex', quando: '2024-05-10T07:30:00Z' }],
      ignorate: [],
    };
    this.manifest = {
      aggiornato: '2024-05-10T09:41:35Z',
      sorgenti: {
        documenti: {
          percorso: '/home/anna/Documenti',
          file: {
            'lettere/mamma.txt': { size: 2048, mtimeMs: Date.parse('2024-04-01T08:30:00Z') },
            'lettere/banca.pdf': { size: 150000, mtimeMs: Date.parse('2024-04-03T16:00:00Z') },
            'lettere/vecchie/1999.txt': { size: 10, mtimeMs: Date.parse('1999-12-31T23:00:00Z') },
            'conti.ods': { size: 30000, mtimeMs: Date.parse('2024-05-01T10:00:00Z') },
          },
        },
        progetti: { percorso: '/home/anna/progetti', file: {} },
      },
    };
    this.versioni = [
      { rel: 'conti.ods', ts: '2024-04-20T08-00-00Z', chiave: 'versioni/documenti/conti.ods/2024-04-20T08-00-00Z', dimensioneCifrata: 29000 },
      { rel: 'conti.ods.bak', ts: '2024-04-21T08-00-00Z', chiave: 'versioni/documenti/conti.ods.bak/2024-04-21T08-00-00Z', dimensioneCifrata: 5 },
      { rel: 'conti.ods', ts: '2024-04-25T09-15-00Z', chiave: 'versioni/documenti/conti.ods/2024-04-25T09-15-00Z', dimensioneCifrata: 29500 },
    ];
    this.esitoRipristino = { ripristinati: 3, giaPresenti: 0, collegamenti: 0, errori: [] };
    this.gestori = {};
  }

  // The commands of the program; a test replaces any with `this.gestori[nome]`.
  comandi() {
    return {
      stato_app: () => ({ ...this.stato, bucket: this.config.bucket }),
      riepilogo_indice: () => this.riepilogo,
      salva_adesso: () => null,
      pausa: (a) => { this.stato.inPausa = a.attiva; return null; },
      storico: (a) => this.storico.slice(0, a.quanti),
      log_di_oggi: () => this.log,
      info: () => this.info,
      config_leggi: () => this.config,
      config_salva: (a) => { this.config = clona(a.nuova); return null; },
      avvio_automatico: (a) => {
        if (a.attiva == null) return this.avvio;
        this.avvio = a.attiva;
        this.config.avvioAutomatico = a.attiva;
        return this.avvio;
      },
      apri_in_esplora: () => null,
      ai_stato: () => this.ai,
      ai_collega: () => null,
      ai_ignora: () => null,
      r2_leggi: () => ({ ...this.r2, bucket: this.config.bucket }),
      r2_da_file: () => ({ accessKeyId: 'dal-file-1234', endpoint: 'https://ffffffffffffffffffffffffffffffff.r2.cloudflarestorage.com' }),
      r2_prova: () => null,
      r2_salva: (a) => {
        this.config.bucket = a.bucket;
        this.stato.configurato = true;
        this.r2.secretSalvato = true;
        return a.frase === '' ? true : false;
      },
      sfoglia: (a) => this.sfogliaManifest(a),
      versioni: () => this.versioni,
      ripristina: () => this.esitoRipristino,
      anteprima: () => ({ esiste: true, file: 4321, byte: 1536, collegamenti: 0, nonLeggibili: 0 }),
    };
  }

  // What the program's browse command answers from the manifest.
  sfogliaManifest(a) {
    const m = this.manifest;
    if (a.sorgente == null) {
      return {
        aggiornato: m.aggiornato,
        sorgenti: Object.keys(m.sorgenti).sort().map((nome) => {
          const f = Object.values(m.sorgenti[nome].file);
          return { nome, percorso: m.sorgenti[nome].percorso, file: f.length, byte: f.reduce((x, i) => x + i.size, 0) };
        }),
      };
    }
    const s = m.sorgenti[a.sorgente];
    if (!s) rifiuta('cartella sconosciuta');
    const prefisso = a.cartella === '' ? '' : a.cartella.replace(/\/+$/, '') + '/';
    const voci = new Map();
    for (const rel of Object.keys(s.file).sort()) {
      if (!rel.startsWith(prefisso)) continue;
      const resto = rel.slice(prefisso.length);
      const info = s.file[rel];
      const i = resto.indexOf('/');
      if (i >= 0) {
        const chiave = '0' + resto.slice(0, i);
        const v = voci.get(chiave) || { nome: resto.slice(0, i), cartella: true, file: 0, byte: 0, mtimeMs: null };
        v.file += 1; v.byte += info.size; v.mtimeMs = v.mtimeMs == null || info.mtimeMs > v.mtimeMs ? info.mtimeMs : v.mtimeMs;
        voci.set(chiave, v);
      } else {
        voci.set('1' + resto, { nome: resto, cartella: false, file: 1, byte: info.size, mtimeMs: info.mtimeMs });
      }
    }
    const ordinate = [...voci.keys()].sort().map((k) => voci.get(k));
    return { aggiornato: m.aggiornato, percorso: s.percorso, voci: ordinate };
  }

  async rispondi(nome, argomenti) {
    this.chiamate.push({ nome, argomenti: clona(argomenti) });
    const tabella = this.comandi();
    const g = Object.prototype.hasOwnProperty.call(this.gestori, nome) ? this.gestori[nome] : tabella[nome];
    if (g === undefined) {
      this.sconosciuti.push(nome);
      return { ok: false, errore: `command ${nome} not found` };
    }
    try {
      const v = typeof g === 'function' ? await g(argomenti ?? {}, this) : g;
      return { ok: true, valore: v === undefined ? null : clona(v) };
    } catch (e) {
      if (e instanceof Rifiuto) return { ok: false, errore: e.testo };
      throw e;
    }
  }

  // The calls of one command, their arguments in order.
  di(nome) { return this.chiamate.filter((c) => c.nome === nome).map((c) => c.argomenti); }
  quante(nome) { return this.di(nome).length; }
  azzera() { this.chiamate = []; }
}

// The in-page half of the stand-in, installed before the page's scripts run
// (as the host's user script is). Answers travel as JSON text, as they do
// through the real bridge, and a rejection carries the error text itself.
function standIn() {
  window.__violazioni = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violazioni.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample || ''}`);
  });
  const ascolti = {};
  let inAttesa = 0;
  window.__inAttesa = () => inAttesa;
  window.__emetti = (evento, payload) => { for (const f of ascolti[evento] || []) f(payload); };
  window.tarvo = {
    invoke(nome, argomenti) {
      inAttesa++;
      return window.__tarvoChiama(nome, JSON.stringify(argomenti === undefined ? null : argomenti)).then((testo) => {
        inAttesa--;
        const r = JSON.parse(testo);
        if (r.ok) return r.valore;
        throw r.errore;
      });
    },
    listen(evento, funzione) { (ascolti[evento] = ascolti[evento] || []).push(funzione); },
    scegli(opzioni) {
      inAttesa++;
      return window.__tarvoScegli(JSON.stringify(opzioni)).then((testo) => { inAttesa--; return JSON.parse(testo); });
    },
  };
}

// --- One page under test ---------------------------------------------------

export class Pagina {
  constructor(page, prog, contesto) {
    this.page = page;
    this.prog = prog;
    this.contesto = contesto;
    this.errori = [];
    this.richieste = [];
    page.on('request', (r) => this.richieste.push(r.url()));
    page.on('console', (m) => { if (m.type() === 'error') this.errori.push(`console: ${m.text()}`); });
    page.on('pageerror', (e) => this.errori.push(`pagina: ${e.message}`));
    // The page has dialogs of its own: the browser's boxes are a fault.
    page.on('dialog', (d) => { this.errori.push(`riquadro del browser: ${d.message()}`); d.dismiss().catch(() => {}); });
  }

  // Waits (in real time) until fn(arg), evaluated in the page, is truthy.
  async attendi(fn, arg, ms = 5000) {
    const fine = Date.now() + ms;
    for (;;) {
      const v = await this.page.evaluate(fn, arg);
      if (v) return v;
      if (Date.now() > fine) throw new Error(`attesa scaduta: ${fn}`);
      await new Promise((r) => setTimeout(r, 15));
    }
  }

  // Waits until no command is pending and the page has run what followed its answers.
  async quiete() {
    await this.attendi(() => window.__inAttesa() === 0);
    await this.page.evaluate(() => 0);
  }

  async attendiChiamate(nome, n = 1) {
    const fine = Date.now() + 5000;
    while (this.prog.quante(nome) < n) {
      if (Date.now() > fine) throw new Error(`${nome}: attese ${n} chiamate, viste ${this.prog.quante(nome)}`);
      await new Promise((r) => setTimeout(r, 10));
    }
    await this.quiete();
  }

  async testo(selettore) {
    return (await this.page.locator(selettore).first().textContent()) ?? '';
  }

  async testi(selettore) {
    return this.page.locator(selettore).allTextContents();
  }

  async visibile(selettore) { return this.page.locator(selettore).first().isVisible(); }

  async clic(selettore) {
    await this.page.locator(selettore).first().click();
    await this.quiete();
  }

  // Clicks the button (or other element) of that exact text within `dentro`.
  async premi(testo, dentro = 'body') {
    await this.page.locator(dentro).getByText(testo, { exact: true }).first().click();
    await this.quiete();
  }

  // The rows of the restore browser: [segno, nome, conta, dimensione, modificato, classe].
  async righeRipristino() {
    return this.page.evaluate(() => [...document.querySelectorAll('#rip-righe tr')].map((tr) => {
      const c = tr.children;
      if (c.length === 1) return [c[0].textContent];
      const n = c[0];
      return [n.children[0].textContent, n.childNodes[1].data, n.lastChild.textContent, c[1].textContent, c[2].textContent, tr.className];
    }));
  }

  // Clicks the restore browser's row of that name.
  async clicRiga(nome) {
    const i = (await this.righeRipristino()).findIndex((r) => r[1] === nome);
    assert.ok(i >= 0, `nessuna riga ${nome}`);
    await this.page.locator('#rip-righe tr').nth(i).click();
    await this.quiete();
  }

  async vista(etichetta) {
    await this.premi(etichetta, '#menu');
    await this.quiete();
  }

  async scrivi(selettore, valore) {
    await this.page.locator(selettore).fill(valore);
  }

  // Moves the page's clock on, firing the timers due; then waits for the
  // commands they sent, unless `attesa` is false (an answer held back).
  async avanti(ms, attesa = true) {
    await this.page.clock.runFor(ms);
    if (attesa) await this.quiete();
  }

  async emetti() {
    await this.page.evaluate(() => window.__emetti('tarvo-aggiornato', null));
    await this.quiete();
  }

  // The dialog on show: {titolo, corpo, ok, annulla (null when hidden), pericolo}.
  async dialogo() {
    await this.attendi(() => !document.getElementById('dialogo').hidden);
    return this.page.evaluate(() => ({
      titolo: document.getElementById('dlg-titolo').textContent,
      corpo: document.getElementById('dlg-corpo').innerText,
      html: document.getElementById('dlg-corpo').innerHTML,
      ok: document.getElementById('dlg-ok').textContent,
      annulla: document.getElementById('dlg-annulla').hidden ? null : document.getElementById('dlg-annulla').textContent,
      pericolo: document.getElementById('dlg-ok').classList.contains('pericolo'),
    }));
  }

  async nessunDialogo() {
    await this.quiete();
    assert.equal(await this.page.evaluate(() => document.getElementById('dialogo').hidden), true, 'un dialogo è aperto');
  }

  async rispondiDialogo(conferma) {
    await this.page.locator(conferma ? '#dlg-ok' : '#dlg-annulla').click();
    await this.quiete();
  }

  async schermata(nome) {
    fs.mkdirSync(CARTELLA_SCHERMATE, { recursive: true });
    const file = path.join(CARTELLA_SCHERMATE, `${nome}.png`);
    await this.page.screenshot({ path: file, animations: 'disabled' });
    return file;
  }

  // Fails the test on any security-policy violation, console or page error,
  // or command the program does not have.
  async verificaPulita() {
    await this.quiete();
    const violazioni = await this.page.evaluate(() => window.__violazioni);
    assert.deepEqual(violazioni, [], 'violazioni della politica di sicurezza');
    assert.deepEqual(this.errori, [], 'errori nella console');
    assert.deepEqual(this.prog.sconosciuti, [], 'comandi sconosciuti');
  }
}

let condiviso = null;

async function risorse() {
  if (!condiviso) {
    condiviso = Promise.all([avviaBrowser(), avviaServer()]).then(([browser, server]) => ({ browser, server }));
  }
  return condiviso;
}

export async function chiudiRisorse() {
  if (!condiviso) return;
  const { browser, server } = await condiviso;
  condiviso = null;
  await browser.close();
  await server.chiudi();
}

// Opens the page with a fresh context and program. `prepara(prog)` changes the
// program's state before the page loads; `scuro` asks for the dark scheme.
export async function apri({ prepara, scuro = false, larghezza = 1040, altezza = 720 } = {}) {
  const { browser, server } = await risorse();
  const prog = new Programma();
  if (prepara) await prepara(prog);
  const contesto = await browser.newContext({
    locale: 'it-IT',
    timezoneId: 'Europe/Rome',
    colorScheme: scuro ? 'dark' : 'light',
    viewport: { width: larghezza, height: altezza },
    serviceWorkers: 'block',
  });
  await contesto.clock.install({ time: ORA - 1000 });
  await contesto.clock.pauseAt(ORA);
  await contesto.exposeFunction('__tarvoChiama', async (nome, argomenti) => JSON.stringify(await prog.rispondi(nome, JSON.parse(argomenti))));
  await contesto.exposeFunction('__tarvoScegli', async (opzioni) => {
    const o = JSON.parse(opzioni);
    prog.scelte.push(o);
    return JSON.stringify((await prog.scegli(o)) ?? null);
  });
  await contesto.addInitScript(standIn);
  const page = await contesto.newPage();
  const p = new Pagina(page, prog, contesto);
  await page.goto(server.url);
  await p.attendiChiamate('stato_app', 1);
  return p;
}

// A test on a fresh page: `corpo(p)` runs, then the page must be clean.
export function prova(nome, opzioni, corpo) {
  if (typeof opzioni === 'function') { corpo = opzioni; opzioni = {}; }
  test(nome, async () => {
    const p = await apri(opzioni);
    try {
      await corpo(p);
      await p.verificaPulita();
    } finally {
      await p.contesto.close();
    }
  });
}
