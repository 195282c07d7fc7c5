// A canned stand-in of the program for the page in the embedded engine: the
// answers of every command the page calls, held in the page itself (the
// browser tests have the recording, scripted one). Texts that look like markup
// stand where names, paths and errors go. Installed at document creation.
window.__violazioni = [];
document.addEventListener('securitypolicyviolation', (e) => window.__violazioni.push(e.violatedDirective + ' ' + e.blockedURI));
window.__chiamate = [];
(function () {
  const ORA = Date.now();
  const giro = (x) => Object.assign({ quando: new Date(ORA - 20 * 60e3).toISOString(), esito: 'ok', caricati: 12, nuovi: 3, invariati: 4820, rimandati: 1, cancellati: 2, saltati: 0, errori: [], avvisi: [], byte: 5555555, secondi: 95, cpuMediaPercento: 7 }, x || {});
  const IMG = '<img src=x onerror="window.__iniettato=1">';
  let config = { bucket: 'tarvo-anna', prefisso: '', sorgenti: [
    { nome: 'documenti', percorso: '~/Documenti', escludi: ['bozze'], attiva: true },
    { nome: 'progetti', percorso: '/home/anna/' + IMG, escludi: [], attiva: true, soloFile: ['a'] },
    { nome: 'sistema', percorso: '~/Documents/tarvo-sistema', escludi: [], attiva: false }],
    esclusi: { cartelle: ['node_modules'], file: ['*.mp4'] }, caricamentiInParallelo: 2, sogliaCpu: 60, fileGrandiAttivi: false, maxFileMB: 100, limiteMBs: 0,
    maxCancellazioniPercento: 20, grandiMB: 1024, grandiOgniOre: 24, versioniFinoAMB: 100, istantaneaSistema: true, estensioniDaComprimere: [], intervalloMinuti: 30, soloACorrente: false, avvioAutomatico: true };
  let configurato = false;
  const voci = [];
  for (let i = 0; i < 10000; i++) voci.push({ nome: 'file-' + i + (i === 3 ? IMG : '') + '.txt', cartella: i < 20, file: i < 20 ? 5 : 1, byte: i * 1000, mtimeMs: ORA - i * 60e3 });
  const risposte = {
    stato_app: () => ({ versione: '0.5.0', configurato, bucket: config.bucket, inCorso: true, inPausa: false,
      avanzamento: { fase: 'caricamento', sorgente: 'documenti', fileCorrenti: ['documenti/a.txt', 'documenti/' + IMG], fatti: 3, daFare: 12000, byteFatti: 1536, byteDaFare: 4096, iniziato: new Date(ORA).toISOString() },
      ultimo: giro({ esito: 'con errori', errori: [IMG, 'x: "y"'], avvisi: ['w'] }), ultimoErrore: null, prossimoTraSecondi: 90, cartellaStato: '/s', casa: '/home/anna', fileConfig: '/c' }),
    riepilogo_indice: () => ({ documenti: { file: 1234, byte: 3e9, ultimoCaricamento: ORA - 7200e3 }, progetti: { file: 56789, byte: 7e8, ultimoCaricamento: null } }),
    salva_adesso: () => null, pausa: () => null,
    storico: () => [giro(), giro({ esito: 'interrotto', quando: '2024-05-10T09:40:00.123456789+00:00' })],
    log_di_oggi: () => 'riga 1 <b>x</b>\nriga 2',
    info: () => 'Tarvo 0.5.0\nBackup cifrato (AES-256-GCM) su Cloudflare R2 per ripartire su un PC nuovo.',
    config_leggi: () => config, config_salva: (a) => { config = a.nuova; return null; },
    avvio_automatico: (a) => a.attiva == null ? true : a.attiva, apri_in_esplora: () => null,
    ai_stato: () => ({ agenti: [{ id: 'claude', nome: 'Claude Code', presente: true, collegato: true, nota: '' }, { id: 'codex', nome: 'Codex', presente: false, collegato: false, nota: '' }],
      cartelle: [{ percorso: '/home/anna/' + IMG, da: 'claude', quando: '2024-05-09T08:00:00Z' }], file: [], ignorate: [] }),
    ai_collega: () => null, ai_ignora: () => null,
    r2_leggi: () => ({ bucket: config.bucket, endpoint: '', accessKeyId: '', secretSalvato: configurato }),
    r2_da_file: () => ({ accessKeyId: 'k', endpoint: 'e' }), r2_prova: () => { throw 'accesso negato: "x" <i>y</i>'; },
    r2_salva: () => { configurato = true; return false; },
    sfoglia: (a) => a.sorgente == null ? { aggiornato: '2024-05-10T09:41:35Z', sorgenti: [{ nome: 'documenti', percorso: '/home/anna/Documenti', file: 10000, byte: 5e9 }] }
      : { aggiornato: '2024-05-10T09:41:35Z', percorso: '/home/anna/Documenti', voci },
    versioni: () => [{ rel: 'file-25.txt', ts: '2024-04-20T08-00-00Z', chiave: 'k', dimensioneCifrata: 29000 }],
    ripristina: () => ({ ripristinati: 3, giaPresenti: 1, collegamenti: 0, errori: ['e'] }),
    anteprima: () => ({ esiste: true, file: 4321, byte: 1536, collegamenti: 0, nonLeggibili: 2 }),
  };
  const ascolti = {};
  window.__emetti = (e) => (ascolti[e] || []).forEach((f) => f(null));
  window.tarvo = {
    invoke(nome, argomenti) {
      window.__chiamate.push(nome);
      return new Promise((ok, no) => setTimeout(() => {
        try { ok(JSON.parse(JSON.stringify(risposte[nome](argomenti)))); } catch (e) { no(e); }
      }, 5));
    },
    listen(e, f) { (ascolti[e] = ascolti[e] || []).push(f); },
    scegli() { return Promise.resolve('/home/anna/Città Nuova'); },
  };
})();
