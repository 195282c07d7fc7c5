// Screenshots of every view in the light and the dark style, kept in the build
// folder (TARVO_SCHERMATE), with the checks a look at them would make: nothing
// overflows sideways, and text stands out from what is behind it.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { apri, chiudiRisorse, giro, avanzamentoVuoto, ORA, MINUTO } from './supporto.mjs';

after(chiudiRisorse);

// The contrast ratio of each text against the colour behind it, with the
// opacity of the element and its ancestors applied.
function contrasti(selettori) {
  function rgba(t) {
    const m = t.match(/rgba?\(([^)]+)\)/);
    if (!m) return [0, 0, 0, 0];
    const v = m[1].split(',').map((x) => parseFloat(x));
    return [v[0], v[1], v[2], v.length > 3 ? v[3] : 1];
  }
  function sopra(a, b) { return [0, 1, 2].map((i) => a[i] * a[3] + b[i] * (1 - a[3])).concat(1); }
  function sfondo(e) {
    const strati = [];
    for (let x = e; x; x = x.parentElement) {
      const c = rgba(getComputedStyle(x).backgroundColor);
      if (c[3] > 0) strati.push(c);
      if (c[3] >= 1) break;
    }
    let b = [255, 255, 255, 1];
    for (let i = strati.length - 1; i >= 0; i--) b = sopra(strati[i], b);
    return b;
  }
  function opacita(e) { let o = 1; for (let x = e; x; x = x.parentElement) o *= parseFloat(getComputedStyle(x).opacity); return o; }
  function lum(c) {
    const l = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
  }
  const out = [];
  for (const [sel, minimo] of selettori) {
    for (const e of document.querySelectorAll(sel)) {
      // Hidden, empty, or dimmed on purpose (a folder switched off).
      if (e.offsetParent === null || e.textContent.trim() === '' || e.closest('.spenta')) continue;
      const b = sfondo(e);
      const c = rgba(getComputedStyle(e).color);
      const f = sopra([c[0], c[1], c[2], c[3] * opacita(e)], b);
      const a = lum(f), z = lum(b);
      const r = (Math.max(a, z) + 0.05) / (Math.min(a, z) + 0.05);
      if (r < minimo) out.push(`${sel} «${e.textContent.trim().slice(0, 30)}» ${r.toFixed(2)} < ${minimo}`);
    }
  }
  return out;
}

// Body text 4.5:1 (the palette's faint text on the page background gives 4.50,
// hence 4.45 for rounding). Links, the danger button and the coloured status
// texts use the palette's accent and error colours, which reach about 4:1;
// disabled buttons and folders switched off are dimmed on purpose.
const TESTI = [
  ['h1', 4.45], ['h2', 4.45], ['.sottotitolo', 4.45], ['.tenue', 4.45], ['p:not(.riga-errore):not(.riga-ok)', 4.45], ['td', 4.45], ['th', 4.45],
  ['.voce', 4.45], ['.marchio-nome', 4.45], ['.stato-breve', 4.45], ['label', 4.45], ['.cifra-valore', 4.45],
  ['.primario:not(:disabled)', 4.45], ['.secondario:not(:disabled)', 4.45], ['.pericolo', 4.0], ['.collegamento', 4.0],
  ['pre', 4.45], ['input', 4.45], ['textarea', 4.45], ['summary', 4.0], ['.riga-errore', 4.0], ['.riga-ok', 4.0], ['.esito', 4.0],
];

async function guarda(p, nome, scuro, { cima = true } = {}) {
  if (cima) await p.page.evaluate(() => { document.getElementById('principale').scrollTop = 0; });
  const file = await p.schermata(`${nome}-${scuro ? 'scuro' : 'chiaro'}`);
  const misure = await p.page.evaluate(() => {
    const m = document.getElementById('principale');
    return { principale: m.scrollWidth - m.clientWidth, pagina: document.documentElement.scrollWidth - document.documentElement.clientWidth };
  });
  assert.deepEqual(misure, { principale: 0, pagina: 0 }, `${file}: overflows sideways`);
  assert.deepEqual(await p.page.evaluate(contrasti, TESTI), [], `${file}: contrast`);
}

function mondoPieno(prog) {
  prog.stato.ultimo = giro({
    esito: 'con errori',
    errori: ['documenti/lettere/banca.pdf: Permission denied (os error 13)', 'progetti/dati/enorme.bin: R2 500 InternalError: We encountered an internal error. Please try again.'],
    avvisi: ['documenti/bozza.odt: il file è in uso da un altro programma'],
  });
  prog.storico = Array.from({ length: 14 }, (_, i) => giro({
    quando: new Date(ORA - (i + 1) * 30 * MINUTO).toISOString(),
    esito: i === 2 ? 'con errori' : i === 5 ? 'interrotto' : 'ok',
    caricati: i * 37, cancellati: i % 3, byte: i * 123456789, secondi: 30 + i * 400, cpuMediaPercento: 5 + i,
  }));
  prog.log = Array.from({ length: 40 }, (_, i) => `2024-05-10T09:${String(i).padStart(2, '0')}:00Z INFO  documenti/cartella-con-un-nome-lungo/file-${i}.txt caricato (${i * 17} KB)`).join('\n');
  prog.config.sorgenti.push({ nome: 'foto', percorso: '/home/anna/Immagini/Foto di famiglia/Archivio dal 1998 al 2024, scansionate e ordinate per anno', escludi: [], soloFile: ['a.jpg', 'b.jpg'], attiva: true });
  prog.riepilogo.foto = { file: 123456, byte: 98 * 1024 ** 3, ultimoCaricamento: ORA - 3 * 86400e3 };
}

for (const scuro of [false, true]) {
  test(`every view, ${scuro ? 'dark' : 'light'}`, async () => {
    const p = await apri({ scuro, prepara: mondoPieno });
    try {
      await guarda(p, '01-panoramica', scuro);

      p.prog.stato.inCorso = true;
      p.prog.stato.avanzamento = avanzamentoVuoto({
        fase: 'caricamento', sorgente: 'documenti', fatti: 1234, daFare: 20480, byteFatti: 3.2 * 1024 ** 3, byteDaFare: 7.9 * 1024 ** 3,
        fileCorrenti: ['documenti/video/vacanze-2023-montagna-giorno-tre-con-un-nome-molto-lungo-davvero.mp4', 'documenti/lettere/banca.pdf', 'documenti/conti.ods'],
        iniziato: '2024-05-10T09:50:00Z',
      });
      await p.emetti();
      await guarda(p, '02-panoramica-in-corso', scuro);
      p.prog.stato.inCorso = false;
      p.prog.stato.inPausa = true;
      await p.emetti();
      await guarda(p, '03-panoramica-in-pausa', scuro);
      p.prog.stato.inPausa = false;
      await p.emetti();

      await p.vista('Cartelle copiate');
      await p.premi('Dettagli', '#elenco-cartelle .carta:nth-child(1)');
      await p.premi('Calcola quanto pesa', '#elenco-cartelle .carta:nth-child(1)');
      await guarda(p, '04-cartelle', scuro);

      await p.vista('Ripristino');
      await p.clicRiga('documenti');
      await p.clicRiga('conti.ods');
      await p.premi('Una versione precedente…', '#pannello');
      await p.premi('fino al 25/04/2024, 11:15', '#pannello');
      await guarda(p, '05-ripristino', scuro);

      await p.vista('Storico');
      await guarda(p, '06-storico', scuro);
      await p.vista('Collegamenti AI');
      await guarda(p, '07-collegamenti', scuro);
      await p.vista('Impostazioni');
      await p.clic('#imp-grandi');
      await p.premi('Prova connessione');
      await guarda(p, '08-impostazioni', scuro);
      await p.page.evaluate(() => { const m = document.getElementById('principale'); m.scrollTop = m.scrollHeight; });
      await guarda(p, '08-impostazioni-bucket', scuro, { cima: false });
      await p.vista('Guida');
      await guarda(p, '09-guida', scuro);
      await p.vista('Informazioni');
      await guarda(p, '10-informazioni', scuro);

      await p.vista('Cartelle copiate');
      await p.premi('Dettagli', '#elenco-cartelle .carta:nth-child(2)');
      await p.premi("Togli dall'elenco", '#elenco-cartelle .carta:nth-child(2)');
      await p.dialogo();
      await guarda(p, '11-dialogo', scuro);
      await p.rispondiDialogo(false);
      await p.verificaPulita();
    } finally {
      await p.contesto.close();
    }
  });

  test(`the set-up wizard, and the smallest window, ${scuro ? 'dark' : 'light'}`, async () => {
    const p = await apri({
      scuro,
      larghezza: 760,
      altezza: 520,
      prepara: (prog) => {
        mondoPieno(prog);
        prog.stato.configurato = false;
        prog.r2 = { bucket: '', endpoint: '', accessKeyId: '', secretSalvato: false };
      },
    });
    try {
      await guarda(p, '12-guidata-piccola', scuro);
      await p.premi('Salva', '#guidata');
      await guarda(p, '12-guidata-piccola-errore', scuro);
      await p.premi('Guida', '#guidata');
      await p.vista('Panoramica');
      await guarda(p, '13-panoramica-piccola', scuro);
      await p.vista('Ripristino');
      await p.clicRiga('documenti');
      await guarda(p, '14-ripristino-piccola', scuro);
      await p.vista('Cartelle copiate');
      await guarda(p, '15-cartelle-piccola', scuro);
      await p.verificaPulita();
    } finally {
      await p.contesto.close();
    }
  });
}
