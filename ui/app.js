// Tarvo's page: everything the desktop window does.
//
// The page reaches the program only through `window.tarvo`, which the host
// puts in place before this script runs:
//   invoke(nome, argomenti)  a Promise of the command's answer (a JS value),
//                            rejected with the command's error text;
//   listen(evento, funzione) funzione(payload) for each event of that name;
//   scegli({cartella, titolo}) a Promise of the chosen absolute path, or null.
//
// Every text that comes from the program or from files (names, paths, error
// texts, log lines) enters the document as text: through textContent, text
// nodes and the title property, never as markup. Numbers and dates are
// written by our own formatters, so every engine shows the same digits.
//
// The page must run in Chromium 102 (the engine of Qt WebEngine 6.4): no
// newer script or style feature is used.
'use strict';

(function () {

  // ===========================================================================
  // Shell: helpers, navigation, dialogs, formatters
  // ===========================================================================

  function $(id) { return document.getElementById(id); }

  // el('p', {class: 'tenue'}, 'text', node, ...): an element whose children are
  // text nodes (for strings) or the nodes given. Event handlers go through
  // addEventListener (the page's security policy allows no inline handler).
  function el(tag, prop) {
    const e = document.createElement(tag);
    if (prop) {
      for (const k of Object.keys(prop)) {
        const v = prop[k];
        if (v == null || (v === false && !(k in e))) continue;
        if (k === 'class') e.className = v;
        else if (k.slice(0, 2) === 'on') e.addEventListener(k.slice(2), v);
        else if (k in e) e[k] = v;
        else e.setAttribute(k, v === true ? '' : String(v));
      }
    }
    for (let i = 2; i < arguments.length; i++) aggiungi(e, arguments[i]);
    return e;
  }

  function aggiungi(e, figlio) {
    if (figlio == null || figlio === false) return;
    if (Array.isArray(figlio)) { for (const f of figlio) aggiungi(e, f); return; }
    e.append(figlio instanceof Node ? figlio : String(figlio));
  }

  // A missing value becomes the empty text.
  function testo(v) { return v == null ? '' : String(v); }

  // The error text of a rejected command, unchanged.
  function testoErrore(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return testo(e);
  }

  function chiama(nome, argomenti) {
    try {
      return Promise.resolve(window.tarvo.invoke(nome, argomenti || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function scegli(cartella, titolo) {
    try {
      return Promise.resolve(window.tarvo.scegli({ cartella: cartella, titolo: titolo }))
        .then(function (p) { return typeof p === 'string' && p !== '' ? p : null; }, function () { return null; });
    } catch (e) {
      return Promise.resolve(null);
    }
  }

  // Answers of one kind of request may come back out of order (the event's
  // refreshes run beside the polling loop; browsing clicks overlap): an answer
  // is applied only when no answer to a later request has been applied.
  function turni() {
    let dati = 0, applicato = 0;
    return {
      prendi: function () { return ++dati; },
      applica: function (n) { if (n < applicato) return false; applicato = n; return true; },
    };
  }

  // Case-sensitive lookup that never reaches the object's prototype (a source
  // may well be called "constructor").
  function proprio(oggetto, chiave) {
    return oggetto != null && Object.prototype.hasOwnProperty.call(oggetto, chiave) ? oggetto[chiave] : undefined;
  }

  // --- Formatters -------------------------------------------------------------

  function due(n) { return n < 10 ? '0' + n : String(n); }

  // Italian number format: "," before the decimals (`decimali` digits at most,
  // trailing zeros dropped) and "." between groups of thousands, which the
  // Italian rule puts only in numbers of five digits or more (1023, 10.240).
  function numero(n, decimali) {
    if (typeof n !== 'number' || !isFinite(n)) return '–';
    const d = decimali || 0;
    const f = Math.pow(10, d);
    const v = Math.round(Math.abs(n) * f);
    const intero = Math.floor(v / f);
    let frazione = String(v - intero * f);
    let s = intero < 1e21 ? String(intero) : BigInt(intero).toString();
    if (s.length > 4) s = s.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
    if (d > 0 && v % f !== 0) {
      while (frazione.length < d) frazione = '0' + frazione;
      s += ',' + frazione.replace(/0+$/, '');
    }
    return (n < 0 && v > 0 ? '-' : '') + s;
  }

  const UNITA = ['B', 'KB', 'MB', 'GB', 'TB'];

  function byte(n) {
    if (typeof n !== 'number' || !isFinite(n)) return '–';
    let v = n, i = 0;
    while (v >= 1024 && i < UNITA.length - 1) { v /= 1024; i++; }
    return numero(v, i === 0 ? 0 : 1) + ' ' + UNITA[i];
  }

  const RFC3339 = /^(\d{4})-(\d\d)-(\d\d)[Tt ](\d\d):(\d\d):(\d\d)(?:\.(\d+))?(?:([Zz])|([+-])(\d\d):(\d\d))$/;

  // A time from an RFC 3339 text, from milliseconds since the epoch or from a
  // Date; null for anything else. RFC 3339 texts are read here rather than by
  // the engine, which need not take nine fraction digits or a blank.
  function tempo(v) {
    if (v == null || v === '') return null;
    if (v instanceof Date) return isNaN(v.getTime()) ? null : v;
    if (typeof v === 'number') return isFinite(v) ? new Date(v) : null;
    const m = RFC3339.exec(String(v));
    if (!m) return null;
    let ms = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6], m[7] ? +(m[7] + '00').slice(0, 3) : 0);
    if (!m[8]) ms -= (m[9] === '-' ? -1 : 1) * (+m[10] * 60 + +m[11]) * 60000;
    return isNaN(ms) ? null : new Date(ms);
  }

  // The time in the PC's local time: "dd/mm/yyyy, hh:mm".
  function data(v) {
    const d = tempo(v);
    if (!d) return '–';
    return due(d.getDate()) + '/' + due(d.getMonth() + 1) + '/' + d.getFullYear() + ', ' +
      due(d.getHours()) + ':' + due(d.getMinutes());
  }

  function fa(v) {
    const d = tempo(v);
    if (!d) return '–';
    const s = (Date.now() - d.getTime()) / 1000;
    if (s < 90) return 'adesso';
    if (s < 3600) return Math.round(s / 60) + ' min fa';
    if (s < 86400) return Math.round(s / 3600) + ' ore fa';
    return data(d);
  }

  function durata(secondi) {
    if (typeof secondi !== 'number' || !isFinite(secondi)) return '–';
    const s = Math.max(0, Math.floor(secondi));
    if (s < 60) return s + ' s';
    if (s < 3600) return Math.floor(s / 60) + ' min ' + (s % 60) + ' s';
    return Math.floor(s / 3600) + ' h ' + Math.round((s % 3600) / 60) + ' min';
  }

  // "2024-05-01T10-20-30Z" (a version's stamp) → "2024-05-01T10:20:30Z".
  function dataDaMarca(ts) {
    return testo(ts).replace(/T(\d\d)-(\d\d)-(\d\d)/, 'T$1:$2:$3');
  }

  function intero(n) { return numero(typeof n === 'number' ? n : NaN); }

  // The last part of a path, split at "\" or "/".
  function ultimaParte(p) {
    const parti = testo(p).split(/[\\/]/);
    return parti[parti.length - 1];
  }

  // --- Dialogs ----------------------------------------------------------------

  // One dialog at a time: a dialog asked for while another is open waits its turn.
  let codaDialoghi = Promise.resolve();

  // dialogo(titolo, corpo, {conferma, annulla, soloOk, pericolo}) → Promise<boolean>.
  // `corpo` is a node, a text or a list of them; texts are inserted as text.
  function dialogo(titolo, corpo, opzioni) {
    const o = opzioni || {};
    const turno = codaDialoghi.then(function () {
      return new Promise(function (risolvi) {
        const velo = $('dialogo'), ok = $('dlg-ok'), annulla = $('dlg-annulla');
        $('dlg-titolo').textContent = testo(titolo);
        const c = $('dlg-corpo');
        c.replaceChildren();
        aggiungi(c, typeof corpo === 'string' ? el('p', null, corpo) : corpo);
        ok.textContent = o.conferma || 'OK';
        annulla.textContent = o.annulla || 'Annulla';
        annulla.hidden = !!o.soloOk;
        ok.className = o.pericolo ? 'pericolo' : 'primario';
        function chiudi(esito) {
          ok.removeEventListener('click', si);
          annulla.removeEventListener('click', no);
          velo.hidden = true;
          risolvi(esito);
        }
        function si() { chiudi(true); }
        function no() { chiudi(false); }
        ok.addEventListener('click', si);
        annulla.addEventListener('click', no);
        velo.hidden = false;
        ok.focus();
      });
    });
    codaDialoghi = turno.then(function () {}, function () {});
    return turno;
  }

  function avvisa(titolo, messaggio) {
    return dialogo(titolo, el('p', null, testo(messaggio)), { soloOk: true });
  }

  // --- Navigation -------------------------------------------------------------

  let vista = 'panoramica';

  const CARICATORI = {
    panoramica: function () { aggiorna(); },
    cartelle: function () { caricaCartelle(); },
    ripristino: function () { sfoglia(false); },
    storico: function () { caricaStorico(); },
    collegamenti: function () { caricaCollegamenti(); },
    impostazioni: function () { caricaImpostazioni(); },
    guida: function () {},
    informazioni: function () { caricaInfo(); },
  };

  function mostra(id) {
    if (!proprio(CARICATORI, id)) return;
    vista = id;
    for (const b of document.querySelectorAll('#menu .voce')) b.classList.toggle('attiva', b.dataset.vista === id);
    for (const s of document.querySelectorAll('main > .vista')) s.hidden = s.id !== id;
    $('principale').scrollTop = 0;
    CARICATORI[id]();
  }

  // ===========================================================================
  // Overview: the status refresh, the polling loop and the event
  // ===========================================================================

  let stato = null;              // the last stato_app answer shown
  let guidataRimandata = false;  // the user left the wizard through its guide link

  const FASI = new Map([
    ['scansione', 'Controllo delle cartelle…'],
    ['caricamento', 'Caricamento in corso'],
    ['pausa', 'In pausa'],
    ['attesa-cpu', 'In attesa: il PC è occupato'],
    ['attesa-corrente', 'In attesa: il PC è a batteria'],
  ]);

  const turniStato = turni();
  const turniRiepilogo = turni();

  // One refresh of the status; a failed command leaves the screen as it was.
  // The polling loop waits for it.
  async function aggiorna() {
    const n = turniStato.prendi();
    let s;
    try { s = await chiama('stato_app'); } catch (e) { return; }
    if (!s || typeof s !== 'object' || !turniStato.applica(n)) return;
    stato = s;
    mostraStato(s);
    let r = null;
    try { r = await chiama('riepilogo_indice'); } catch (e) { r = null; }
    if (r && typeof r === 'object' && turniRiepilogo.applica(n)) mostraRiepilogo(r);
    if (stato === s) decidiGuidata(s);
  }

  function etichettaEsito(esito) {
    const e = testo(esito);
    const classe = e === 'ok' ? 'esito-ok' : e === 'con errori' ? 'esito-errori' : 'esito-altro';
    return el('span', { class: 'esito ' + classe }, e);
  }

  function mostraStato(s) {
    $('versione').textContent = 'versione ' + testo(s.versione);
    const u = s.ultimo || null;
    const av = s.avanzamento || {};
    let classe = 'ok', titolo = 'Tutto salvato';
    let sotto = u ? 'Ultimo giro ' + fa(u.quando) : 'Nessun salvataggio ancora';
    if (!s.configurato) {
      classe = 'errore'; titolo = 'Da configurare'; sotto = 'Inserisci il token R2 e la chiave di cifratura.';
    } else if (s.inPausa) {
      classe = 'pausa'; titolo = 'In pausa'; sotto = 'I salvataggi automatici sono sospesi.';
    } else if (s.inCorso) {
      classe = 'corso'; titolo = 'Salvataggio in corso'; sotto = FASI.get(av.fase) || '';
    } else if (s.ultimoErrore != null) {
      classe = 'errore'; titolo = 'Problema'; sotto = testo(s.ultimoErrore);
    } else if (u && u.esito === 'con errori') {
      classe = 'errore'; titolo = 'Alcuni file non salvati';
      sotto = (u.errori || []).length + " errori nell'ultimo giro (" + fa(u.quando) + ')';
    }
    $('pan-titolo').textContent = titolo;
    $('stato-breve').textContent = titolo;
    $('pan-sotto').textContent = sotto;
    $('puntino').className = 'puntino ' + classe;

    $('btn-pausa').textContent = s.inPausa ? 'Riprendi' : 'Metti in pausa';
    $('btn-salva').disabled = !!s.inCorso || !s.configurato;

    mostraAvanzamento(s.inCorso ? av : null);

    $('cifra-ultimo').textContent = u ? fa(u.quando) : '–';
    let prossimo;
    if (!s.configurato || s.inPausa) prossimo = '–';
    else if (s.inCorso) prossimo = 'in corso';
    else if (!(s.prossimoTraSecondi >= 60)) prossimo = 'tra poco';
    else prossimo = 'tra ' + Math.round(s.prossimoTraSecondi / 60) + ' min';
    $('cifra-prossimo').textContent = prossimo;

    if (u) mostraUltimoGiro(u);
  }

  let fileCorrentiMostrati = null;

  function mostraAvanzamento(av) {
    const box = $('avanzamento');
    if (!av) { box.hidden = true; return; }
    box.hidden = false;
    const fase = testo(av.fase);
    const sorgente = testo(av.sorgente);
    $('av-fase').textContent = (FASI.get(fase) || fase) + (sorgente !== '' ? ' · ' + sorgente : '');
    $('av-conti').textContent = av.daFare > 0
      ? intero(av.fatti) + ' di ' + intero(av.daFare) + ' file · ' + byte(av.byteFatti) + ' di ' + byte(av.byteDaFare)
      : '';
    let pct = av.byteDaFare > 0 ? Math.round(100 * av.byteFatti / av.byteDaFare) : 0;
    if (!(pct >= 0)) pct = 0;
    $('av-barra').style.width = Math.min(100, pct) + '%';
    const elenco = Array.isArray(av.fileCorrenti) ? av.fileCorrenti.map(testo) : [];
    const chiave = elenco.join('\n');
    if (chiave !== fileCorrentiMostrati) {
      fileCorrentiMostrati = chiave;
      const ul = $('av-file');
      ul.replaceChildren();
      for (const f of elenco) ul.append(el('li', { title: f }, '↑ ' + f));
    }
  }

  let ultimoGiroMostrato = null;

  // Drawn again only when the record changes: a section the user opened stays
  // open across the refreshes.
  function mostraUltimoGiro(u) {
    const chiave = JSON.stringify(u);
    if (chiave === ultimoGiroMostrato) return;
    ultimoGiroMostrato = chiave;
    const box = $('ultimo-giro');
    const errori = Array.isArray(u.errori) ? u.errori : [];
    const avvisi = Array.isArray(u.avvisi) ? u.avvisi : [];
    const righe = [
      el('p', null, data(u.quando) + ' · ', etichettaEsito(u.esito),
        ' · durata ' + durata(u.secondi) + ' · CPU media ' + testo(u.cpuMediaPercento) + '%'),
      el('p', null, 'Caricati ' + intero(u.caricati) + ' file (' + intero(u.nuovi) + ' nuovi, ' + byte(u.byte) +
        '), invariati ' + intero(u.invariati) + ', rimandati ' + intero(u.rimandati) + ', cancellati ' +
        intero(u.cancellati) + ', saltati ' + intero(u.saltati) + '.'),
    ];
    if (errori.length) {
      righe.push(el('details', { class: 'elenco-errori', open: true },
        el('summary', null, 'Errori (' + errori.length + ')'),
        el('pre', { class: 'testo-fisso' }, errori.map(testo).join('\n'))));
    }
    if (avvisi.length) {
      righe.push(el('details', { class: 'elenco-avvisi' },
        el('summary', null, 'Avvisi (' + avvisi.length + ')'),
        el('pre', { class: 'testo-fisso' }, avvisi.map(testo).join('\n'))));
    }
    box.replaceChildren.apply(box, righe);
  }

  function mostraRiepilogo(r) {
    let file = 0, dati = 0;
    for (const nome of Object.keys(r)) {
      const v = r[nome] || {};
      if (typeof v.file === 'number') file += v.file;
      if (typeof v.byte === 'number') dati += v.byte;
    }
    $('cifra-file').textContent = intero(file);
    $('cifra-dati').textContent = byte(dati);
  }

  function decidiGuidata(s) {
    if (s.configurato) chiudiGuidata();
    else if (!guidataRimandata && $('guidata').hidden) apriGuidata();
  }

  function salvaAdesso() {
    chiama('salva_adesso').catch(function () {}).then(function () { setTimeout(aggiorna, 300); });
  }

  function cambiaPausa() {
    const attiva = !(stato && stato.inPausa);
    chiama('pausa', { attiva: attiva }).catch(function () {}).then(aggiorna);
  }

  // The loop waits 1 s after a refresh while a run is in progress, else 5 s,
  // counted from the end of each refresh, so its refreshes never overlap.
  function ciclo() {
    function segui() { setTimeout(ciclo, stato && stato.inCorso ? 1000 : 5000); }
    // A fault in drawing must not end the loop; it still reaches the console.
    aggiorna().then(segui, function (e) { segui(); throw e; });
  }

  function allEvento() {
    aggiorna();
    if (vista === 'storico') caricaStorico();
  }

  // ===========================================================================
  // History: the last runs and today's log
  // ===========================================================================

  const turniStorico = turni();

  async function caricaStorico() {
    const n = turniStorico.prendi();
    let lista, errore = null;
    try { lista = await chiama('storico', { quanti: 60 }); } catch (e) { errore = testoErrore(e); }
    let registro = '';
    try { registro = await chiama('log_di_oggi'); } catch (e) { registro = ''; }
    if (!turniStorico.applica(n)) return;

    const corpo = $('storico-righe');
    const righe = [];
    if (errore !== null) {
      righe.push(el('tr', null, el('td', { colSpan: 7, class: 'vuota' }, errore)));
    } else if (!Array.isArray(lista) || lista.length === 0) {
      righe.push(el('tr', null, el('td', { colSpan: 7, class: 'vuota' }, 'Nessun giro ancora.')));
    } else {
      for (const g of lista) {
        righe.push(el('tr', null,
          el('td', null, data(g.quando)),
          el('td', null, etichettaEsito(g.esito)),
          el('td', { class: 'num' }, intero(g.caricati)),
          el('td', { class: 'num' }, intero(g.cancellati)),
          el('td', { class: 'num' }, byte(g.byte)),
          el('td', { class: 'num' }, durata(g.secondi)),
          el('td', { class: 'num' }, testo(g.cpuMediaPercento) + '%')));
      }
    }
    corpo.replaceChildren.apply(corpo, righe);
    const t = testo(registro);
    $('registro').textContent = t === '' ? 'Niente oggi.' : t;
  }

  // ===========================================================================
  // About
  // ===========================================================================

  async function caricaInfo() {
    try { $('info-testo').textContent = testo(await chiama('info')); } catch (e) { /* keeps what it shows */ }
  }

  // ===========================================================================
  // Guide: static text in the document; its only behaviour is the wizard's
  // link to it (see the set-up wizard).
  // ===========================================================================

  // ===========================================================================
  // Folders: the sources, their exclusions and estimates
  // ===========================================================================

  let config = null;  // the page's copy of the whole configuration

  async function salvaConfig() {
    try {
      await chiama('config_salva', { nuova: config });
      return true;
    } catch (e) {
      avvisa('Impossibile salvare', testoErrore(e));
      return false;
    }
  }

  // The configuration, read from the program when the page holds none.
  async function configCorrente() {
    if (config) return config;
    try {
      config = await chiama('config_leggi');
      return config;
    } catch (e) {
      avvisa('Impossibile salvare', testoErrore(e));
      return null;
    }
  }

  function trovaSorgente(nome) {
    if (!config || !Array.isArray(config.sorgenti)) return null;
    for (const s of config.sorgenti) if (s.nome === nome) return s;
    return null;
  }

  function espandi(p) {
    const t = testo(p);
    if (t[0] === '~' && (t.length === 1 || t[1] === '\\' || t[1] === '/')) {
      const casa = stato && stato.casa != null ? testo(stato.casa) : '%USERPROFILE%';
      return casa + t.slice(1);
    }
    return t;
  }

  // Paths of this system ("/...") compare exactly; Windows paths without regard to case.
  function stessoPercorso(a, b) {
    if (b[0] === '/') return a === b;
    return a.toLowerCase() === b.toLowerCase();
  }

  function righe(t) {
    return t.split('\n').map(function (r) { return r.trim(); }).filter(function (r) { return r !== ''; });
  }

  function elencoTesti(v) { return Array.isArray(v) ? v.map(testo).join('\n') : ''; }

  const turniCartelle = turni();

  async function caricaCartelle() {
    const n = turniCartelle.prendi();
    let c;
    try { c = await chiama('config_leggi'); } catch (e) { return; }
    let riepilogo = {};
    try { riepilogo = (await chiama('riepilogo_indice')) || {}; } catch (e) { riepilogo = {}; }
    if (!turniCartelle.applica(n)) return;
    config = c;
    const elenco = $('elenco-cartelle');
    const carte = [];
    for (const s of (Array.isArray(c.sorgenti) ? c.sorgenti : [])) carte.push(cartaSorgente(s, proprio(riepilogo, s.nome)));
    elenco.replaceChildren.apply(elenco, carte);
    const esclusi = c.esclusi || {};
    $('escl-cartelle').value = elencoTesti(esclusi.cartelle);
    $('escl-file').value = elencoTesti(esclusi.file);
  }

  function cartaSorgente(s, sommario) {
    const nome = testo(s.nome);
    const percorso = testo(s.percorso);
    const interruttore = el('input', { type: 'checkbox', checked: s.attiva !== false });
    const soloFile = Array.isArray(s.soloFile) ? ' · solo ' + intero(s.soloFile.length) + ' file' : '';
    const conti = sommario
      ? [intero(sommario.file) + ' file · ' + byte(sommario.byte), el('br'), 'ultimo caricamento ' + fa(sommario.ultimoCaricamento)]
      : ['non ancora salvata'];
    const escludi = el('textarea', { rows: 4, spellcheck: false, value: elencoTesti(s.escludi) });
    const stima = el('p', { class: 'stima tenue' });
    const calcola = el('button', { type: 'button', class: 'secondario' }, 'Calcola quanto pesa');
    const dettagli = el('div', { class: 'dettagli', hidden: true },
      el('label', { class: 'campo' }, 'Escludi in questa cartella (percorsi relativi o nomi, uno per riga; * vale qualsiasi testo)', escludi),
      stima,
      el('div', { class: 'bottoni' },
        calcola,
        el('button', { type: 'button', class: 'secondario', onclick: function () { apriInEsplora(percorso); } }, 'Apri in Esplora risorse'),
        el('button', { type: 'button', class: 'pericolo', onclick: function () { togliSorgente(nome); } }, "Togli dall'elenco"),
        el('span', { class: 'spazio' }),
        el('button', { type: 'button', class: 'primario', onclick: function () { salvaEscludi(nome, escludi.value); } }, 'Salva')));
    calcola.addEventListener('click', function () { calcolaPeso(nome, calcola, stima); });
    interruttore.addEventListener('change', function () { accendi(nome, interruttore.checked); });

    return el('div', { class: 'riquadro carta' + (s.attiva === false ? ' spenta' : '') },
      el('div', { class: 'carta-riga' },
        el('label', { class: 'interruttore', title: 'Accesa: viene salvata' }, interruttore, el('span', { class: 'cursore' })),
        el('div', { class: 'carta-info' },
          el('div', { class: 'carta-nome' }, nome),
          el('div', { class: 'carta-percorso tenue', title: percorso }, percorso + soloFile)),
        el('div', { class: 'carta-conti' }, conti),
        el('button', { type: 'button', class: 'secondario', onclick: function () { dettagli.hidden = !dettagli.hidden; } }, 'Dettagli')),
      dettagli);
  }

  async function accendi(nome, acceso) {
    const s = trovaSorgente(nome);
    if (s) {
      s.attiva = acceso;
      await salvaConfig();
    }
    await caricaCartelle();
  }

  async function apriInEsplora(percorso) {
    try {
      await chiama('apri_in_esplora', { percorso: espandi(percorso) });
    } catch (e) {
      avvisa('Cartella non trovata', testoErrore(e));
    }
  }

  async function calcolaPeso(nome, bottone, riga) {
    bottone.disabled = true;
    riga.textContent = 'Calcolo in corso…';
    try {
      const r = await chiama('anteprima', { nome: nome });
      if (r && r.esiste) {
        riga.textContent = 'Da salvare: ' + intero(r.file) + ' file, ' + byte(r.byte) + ' (escluse dipendenze e cache)' +
          (r.nonLeggibili > 0 ? ', ' + intero(r.nonLeggibili) + ' elementi non leggibili' : '') + '.';
      } else {
        riga.textContent = 'La cartella non esiste su questo PC.';
      }
    } catch (e) {
      riga.textContent = testoErrore(e);
    }
    bottone.disabled = false;
  }

  async function salvaEscludi(nome, valore) {
    const s = trovaSorgente(nome);
    if (!s) return;
    s.escludi = righe(valore);
    if (await salvaConfig()) avvisa('Salvato', 'Le esclusioni di "' + nome + '" valgono dal prossimo giro.');
  }

  async function togliSorgente(nome) {
    const si = await dialogo('Togliere la cartella?', [
      el('p', null, '"' + nome + '" non verrà più salvata.'),
      el('p', { class: 'tenue' }, 'Quello che è già nello tarvo resta lì e si può ancora ripristinare.'),
    ], { conferma: 'Togli', pericolo: true });
    if (!si) return;
    if (config && Array.isArray(config.sorgenti)) {
      config.sorgenti = config.sorgenti.filter(function (s) { return s.nome !== nome; });
      await salvaConfig();
    }
    await caricaCartelle();
  }

  async function salvaEsclusioni() {
    const c = await configCorrente();
    if (!c) return;
    c.esclusi = { cartelle: righe($('escl-cartelle').value), file: righe($('escl-file').value) };
    if (await salvaConfig()) avvisa('Salvato', 'Le esclusioni valgono dal prossimo giro.');
  }

  // The source name for a chosen folder: its last part without accents, in
  // lower case, every run of other characters one "-"; unique among `sorgenti`.
  function nomeSorgente(percorso, sorgenti) {
    const parti = percorso.split(/[\\/]/).filter(function (p) { return p !== ''; });
    let base = (parti.length ? parti[parti.length - 1] : '')
      .normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase()
      .replace(/[^a-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '');
    if (base === '') base = 'cartella';
    const usati = new Set(sorgenti.map(function (s) { return s.nome; }));
    if (!usati.has(base)) return base;
    for (let k = 2; ; k++) if (!usati.has(base + '-' + k)) return base + '-' + k;
  }

  async function aggiungiCartella() {
    const scelta = await scegli(true, 'Scegli la cartella da salvare');
    if (!scelta) return;
    const c = await configCorrente();
    if (!c) return;
    if (!Array.isArray(c.sorgenti)) c.sorgenti = [];
    for (const s of c.sorgenti) {
      if (stessoPercorso(espandi(s.percorso), scelta)) {
        avvisa('Già presente', "Questa cartella è già nell'elenco.");
        return;
      }
    }
    const nome = nomeSorgente(scelta, c.sorgenti);
    const nuova = { nome: nome, percorso: scelta, escludi: [], attiva: true };
    c.sorgenti.push(nuova);
    if (await salvaConfig()) {
      await caricaCartelle();
      avvisa('Cartella aggiunta', '"' + scelta + '" verrà salvata dal prossimo giro con il nome "' + nome + '".');
    } else {
      // A source the program refused stays out of the page's copy, or every
      // later save would be refused for it.
      c.sorgenti = c.sorgenti.filter(function (s) { return s !== nuova; });
    }
  }

  // ===========================================================================
  // Restore browser: what the bucket holds, dates and versions
  // ===========================================================================

  const rip = { sorgente: null, cartella: '', scelto: null };
  let righeMostrate = [];   // the rows on screen, in order
  const turniSfoglia = turni();

  function messaggioTabella(t) {
    righeMostrate = [];
    $('rip-righe').replaceChildren(el('tr', null, el('td', { colSpan: 3, class: 'vuota' }, t)));
  }

  async function sfoglia(aggiornaElenco) {
    const n = turniSfoglia.prendi();
    const pos = { sorgente: rip.sorgente, cartella: rip.cartella };
    messaggioTabella('Caricamento…');
    let r;
    try {
      r = await chiama('sfoglia', { sorgente: pos.sorgente, cartella: pos.cartella, aggiorna: !!aggiornaElenco });
    } catch (e) {
      if (turniSfoglia.applica(n)) messaggioTabella(testoErrore(e));
      return;
    }
    if (!turniSfoglia.applica(n)) return;
    r = r || {};
    disegnaBriciole(pos, r.aggiornato);
    disegnaRighe(pos, r);
    pannelloRipristino();
  }

  function vaiA(sorgente, cartella) {
    rip.sorgente = sorgente;
    rip.cartella = cartella;
    rip.scelto = null;
    sfoglia(false);
  }

  function disegnaBriciole(pos, aggiornato) {
    const b = $('briciole');
    const pezzi = [el('button', { type: 'button', class: 'collegamento', onclick: function () { vaiA(null, ''); } }, 'Tarvo')];
    if (pos.sorgente != null) {
      pezzi.push(el('span', { class: 'separatore' }, '›'));
      pezzi.push(el('button', { type: 'button', class: 'collegamento', onclick: function () { vaiA(pos.sorgente, ''); } }, pos.sorgente));
      const parti = pos.cartella === '' ? [] : pos.cartella.split('/');
      parti.forEach(function (parte, i) {
        const fin = parti.slice(0, i + 1).join('/');
        pezzi.push(el('span', { class: 'separatore' }, '›'));
        pezzi.push(el('button', { type: 'button', class: 'collegamento', onclick: function () { vaiA(pos.sorgente, fin); } }, parte));
      });
    }
    pezzi.push(el('span', { class: 'briciole-data tenue' }, 'elenco del ' + data(aggiornato)));
    b.replaceChildren.apply(b, pezzi);
  }

  // Only the rows in view (and a margin of them) are in the document: the
  // table holds a spacer above and one below, and scrolling draws the rows that
  // come into view. A folder of 10,000 entries then draws as fast as one of 50.
  // Every row has the same height (the style fixes it; names that do not fit
  // are cut, with the whole name as tooltip).
  const ALTEZZA_RIGA = 34;
  const MARGINE_RIGHE = 25;
  let finestra = { da: 0, a: 0 };

  const modelloRiga = (function () {
    const tr = document.createElement('tr');
    const nome = document.createElement('td');
    nome.className = 'nome';
    const segno = document.createElement('span');
    segno.className = 'segno';
    const conta = document.createElement('span');
    conta.className = 'conta';
    nome.append(segno, document.createTextNode(''), conta);
    const dim = document.createElement('td');
    dim.className = 'num';
    const mod = document.createElement('td');
    tr.append(nome, dim, mod);
    return tr;
  })();

  function disegnaRighe(pos, r) {
    const cima = pos.sorgente == null;
    const voci = cima ? r.sorgenti : r.voci;
    const elenco = [];
    // The chosen file stays chosen when its folder is drawn again.
    const scelto = rip.scelto;
    rip.scelto = null;
    if (Array.isArray(voci)) {
      for (const v of voci) {
        const nome = testo(v.nome);
        const riga = {
          nome: nome,
          cartella: cima || !!v.cartella,
          byte: v.byte,
          file: v.file,
          mtimeMs: cima ? null : v.mtimeMs,
          percorso: cima ? testo(v.percorso) : null,
          rel: cima ? nome : (pos.cartella === '' ? nome : pos.cartella + '/' + nome),
          cima: cima,
          sorgente: cima ? nome : pos.sorgente,
        };
        if (scelto && !riga.cartella && riga.sorgente === scelto.sorgente && riga.rel === scelto.rel) rip.scelto = riga;
        elenco.push(riga);
      }
    }
    righeMostrate = elenco;
    if (elenco.length === 0) {
      $('rip-righe').replaceChildren(el('tr', null, el('td', { colSpan: 3, class: 'vuota' }, 'Vuoto.')));
      return;
    }
    $('rip-scorre').scrollTop = 0;
    finestra = { da: 0, a: 0 };
    disegnaFinestra();
  }

  function spaziatore(altezza) {
    const tr = document.createElement('tr');
    tr.className = 'spaziatore';
    const td = document.createElement('td');
    td.colSpan = 3;
    td.style.height = altezza + 'px';
    tr.append(td);
    return tr;
  }

  function rigaRipristino(v, i) {
    const tr = modelloRiga.cloneNode(true);
    const celle = tr.children;
    const nome = celle[0];
    nome.firstChild.textContent = v.cartella ? '▸' : '·';
    nome.childNodes[1].data = v.nome;
    if (v.cartella) nome.lastChild.textContent = ' (' + intero(v.file) + ' file)';
    nome.title = v.nome;
    celle[1].textContent = byte(v.byte);
    if (v.mtimeMs != null) celle[2].textContent = data(v.mtimeMs);
    else if (v.cima) { celle[2].textContent = v.percorso; celle[2].className = 'tenue'; celle[2].title = v.percorso; }
    tr.className = (v.cartella ? 'riga-cartella' : 'riga-file') + (v === rip.scelto ? ' scelta' : '');
    tr.dataset.i = String(i);
    return tr;
  }

  // Draws the rows of the listing that are in view, when they changed.
  function disegnaFinestra() {
    const n = righeMostrate.length;
    if (n === 0) return;
    const scatola = $('rip-scorre');
    const alta = scatola.clientHeight || 460;
    const da = Math.max(0, Math.floor(scatola.scrollTop / ALTEZZA_RIGA) - MARGINE_RIGHE);
    const a = Math.min(n, Math.ceil((scatola.scrollTop + alta) / ALTEZZA_RIGA) + MARGINE_RIGHE);
    if (da === finestra.da && a === finestra.a) return;
    finestra = { da: da, a: a };
    const frammento = document.createDocumentFragment();
    if (da > 0) frammento.append(spaziatore(da * ALTEZZA_RIGA));
    for (let i = da; i < a; i++) frammento.append(rigaRipristino(righeMostrate[i], i));
    if (a < n) frammento.append(spaziatore((n - a) * ALTEZZA_RIGA));
    $('rip-righe').replaceChildren(frammento);
  }

  function cliccaRiga(evento) {
    const tr = evento.target.closest('tr');
    if (!tr || tr.parentNode !== $('rip-righe') || tr.dataset.i === undefined) return;
    const v = righeMostrate[Number(tr.dataset.i)];
    if (!v) return;
    if (v.cima) { vaiA(v.nome, ''); return; }
    if (v.cartella) { vaiA(v.sorgente, v.rel); return; }
    rip.sorgente = v.sorgente;
    rip.scelto = v;
    for (const altra of tr.parentNode.querySelectorAll('tr.scelta')) altra.classList.remove('scelta');
    tr.classList.add('scelta');
    pannelloRipristino();
  }

  let ridisegni = 0;  // counts panel redraws: a versions answer for an older panel is dropped

  function pannelloRipristino() {
    const p = $('pannello');
    const mio = ++ridisegni;
    if (rip.sorgente == null) {
      p.replaceChildren(el('p', { class: 'tenue' }, 'Apri una delle cartelle salvate.'));
      return;
    }
    const f = rip.scelto;
    const sorgente = rip.sorgente;
    const bersaglio = f ? f.rel : rip.cartella;
    const titolo = f ? f.nome : rip.cartella !== '' ? 'Cartella ' + ultimaParte(rip.cartella) : 'Tutta "' + sorgente + '"';
    const sotto = f ? byte(f.byte) + ' · modificato ' + data(f.mtimeMs) : 'Ripristina tutti i file di questa cartella.';
    let versioneScelta = null;

    function scelta(nome, valore, etichetta, spuntata) {
      return el('label', { class: 'spunta' }, el('input', { type: 'radio', name: nome, value: valore, checked: !!spuntata }), etichetta);
    }
    const quale = el('div', { class: 'scelte' },
      scelta('quale', 'adesso', "Com'è adesso nello tarvo", true),
      scelta('quale', 'data', "Com'era in una data…"),
      f ? scelta('quale', 'versione', 'Una versione precedente…') : null);
    const campoData = el('input', { type: 'datetime-local' });
    const rigaData = el('label', { class: 'campo', hidden: true }, 'Data e ora', campoData);
    const statoVersioni = el('p', { class: 'tenue' }, 'Carico le versioni…');
    const elencoVersioni = el('ul', { class: 'versioni' });
    const boxVersioni = el('div', { class: 'box-versioni', hidden: true }, statoVersioni, elencoVersioni);
    const dove = el('div', { class: 'scelte' },
      scelta('dove', 'originale', 'Al suo posto (percorso originale)', true),
      scelta('dove', 'altrove', "In un'altra cartella…"));
    const sovrascrivi = el('input', { type: 'checkbox' });
    const bottone = el('button', { type: 'button', class: 'primario' }, 'Ripristina');

    function valore(gruppo) {
      const c = gruppo.querySelector('input:checked');
      return c ? c.value : '';
    }

    function caricaVersioni() {
      versioneScelta = null;
      statoVersioni.textContent = 'Carico le versioni…';
      elencoVersioni.replaceChildren();
      chiama('versioni', { sorgente: sorgente, percorso: bersaglio }).then(function (lista) {
        if (mio !== ridisegni) return;
        const mie = (Array.isArray(lista) ? lista : []).filter(function (v) { return v && v.rel === bersaglio; }).reverse();
        statoVersioni.textContent = mie.length ? 'Scegli la versione (data in cui è stata sostituita):' : 'Nessuna versione precedente salvata.';
        for (const v of mie) {
          const li = el('li', { tabIndex: 0 },
            el('span', null, 'fino al ' + data(dataDaMarca(v.ts))),
            el('span', { class: 'tenue' }, byte(v.dimensioneCifrata)));
          li.addEventListener('click', function () {
            versioneScelta = testo(v.ts);
            for (const altro of elencoVersioni.children) altro.classList.remove('scelta');
            li.classList.add('scelta');
          });
          elencoVersioni.append(li);
        }
      }, function (e) {
        if (mio === ridisegni) statoVersioni.textContent = testoErrore(e);
      });
    }

    quale.addEventListener('change', function () {
      const v = valore(quale);
      rigaData.hidden = v !== 'data';
      boxVersioni.hidden = v !== 'versione';
      if (v === 'versione') caricaVersioni();
    });

    bottone.addEventListener('click', async function () {
      const q = valore(quale);
      let quando = null, versione = null, destinazione = null;
      if (q === 'data') {
        const d = campoData.value ? new Date(campoData.value) : null;
        if (!d || isNaN(d.getTime())) { avvisa('Manca la data', 'Scegli data e ora.'); return; }
        quando = d.toISOString();
      }
      if (q === 'versione') {
        if (!versioneScelta) { avvisa('Manca la versione', "Scegli una versione dall'elenco."); return; }
        versione = versioneScelta;
      }
      if (valore(dove) === 'altrove') {
        destinazione = await scegli(true, 'Dove ripristinare');
        if (!destinazione) return;
      }
      if (sovrascrivi.checked && !destinazione) {
        const si = await dialogo('Sovrascrivere?',
          el('p', null, 'I file attuali nel percorso originale verranno sostituiti con quelli dello tarvo.'),
          { conferma: 'Sovrascrivi', pericolo: true });
        if (!si) return;
      }
      bottone.disabled = true;
      bottone.textContent = 'Ripristino in corso…';
      try {
        const r = await chiama('ripristina', {
          sorgente: sorgente, percorso: bersaglio, data: quando, versione: versione,
          destinazione: destinazione, sovrascrivi: sovrascrivi.checked,
        }) || {};
        const errori = Array.isArray(r.errori) ? r.errori : [];
        const corpo = [el('p', null, 'Ripristinati ', el('b', null, intero(r.ripristinati)), ' file.')];
        if (r.giaPresenti > 0) {
          corpo.push(el('p', { class: 'tenue' }, intero(r.giaPresenti) +
            ' file già presenti non sono stati toccati (spunta "Sovrascrivi" per sostituirli).'));
        }
        if (r.collegamenti > 0) corpo.push(el('p', { class: 'tenue' }, intero(r.collegamenti) + ' collegamenti ricreati.'));
        if (errori.length) corpo.push(el('pre', { class: 'testo-fisso elenco-errori' }, errori.map(testo).join('\n')));
        if (destinazione) corpo.push(el('p', { class: 'tenue' }, 'In: ' + destinazione));
        dialogo(errori.length ? 'Ripristino con errori' : 'Ripristino completato', corpo, { soloOk: true });
      } catch (e) {
        avvisa('Ripristino non riuscito', testoErrore(e));
      }
      bottone.disabled = false;
      bottone.textContent = 'Ripristina';
    });

    p.replaceChildren(
      el('h2', { class: 'pannello-titolo', title: titolo }, titolo),
      el('p', { class: 'tenue' }, sotto),
      el('div', { class: 'gruppo' }, el('div', { class: 'gruppo-titolo' }, 'Quale versione'), quale),
      rigaData,
      boxVersioni,
      el('div', { class: 'gruppo' }, el('div', { class: 'gruppo-titolo' }, 'Dove'), dove),
      el('label', { class: 'spunta' }, sovrascrivi, 'Sovrascrivi i file già presenti'),
      el('div', { class: 'bottoni' }, bottone));
  }

  // ===========================================================================
  // Settings
  // ===========================================================================

  const TESTO_GRANDI_SI = 'I file sotto questa dimensione entrano nello tarvo, e occupano spazio sul tuo bucket. Video e altre estensioni restano esclusi finché non li togli in Cartelle copiate.';
  const TESTO_GRANDI_NO = 'I file sopra i 100 MB non vengono salvati. Quelli già nello tarvo restano lì, ma non si aggiornano più.';

  function riempiImpostazioni(c) {
    $('imp-intervallo').value = testo(c.intervalloMinuti);
    $('imp-cpu').value = testo(c.sogliaCpu);
    $('imp-paralleli').value = testo(c.caricamentiInParallelo);
    $('imp-banda').value = testo(c.limiteMBs);
    $('imp-grandi').checked = !!c.fileGrandiAttivi;
    $('imp-maxfile').value = testo(c.maxFileMB);
    $('imp-corrente').checked = !!c.soloACorrente;
    $('imp-istantanea').checked = !!c.istantaneaSistema;
    aggiornaFileGrandi();
  }

  function aggiornaFileGrandi() {
    const si = $('imp-grandi').checked;
    $('riga-maxfile').hidden = !si;
    $('nota-grandi').textContent = si ? TESTO_GRANDI_SI : TESTO_GRANDI_NO;
  }

  async function caricaImpostazioni() {
    try {
      config = await chiama('config_leggi');
      riempiImpostazioni(config);
    } catch (e) { /* the fields keep what they show */ }
    try {
      $('imp-avvio').checked = !!(await chiama('avvio_automatico', { attiva: null }));
    } catch (e) { /* the box keeps its state */ }
    $('r2-stato').textContent = stato && stato.configurato
      ? 'Token e chiave sono salvati su questo PC, protetti da Windows. Il Secret non viene mai mostrato: lascialo vuoto per tenere quello salvato.'
      : 'Non ancora configurato.';
    $('posto-form-impostazioni').append($('form-r2'));
    riempiFormR2();
  }

  // A whole number in [minimo, massimo]; not a number or 0 gives the minimum.
  function interoNelCampo(id, minimo, massimo) {
    let v = Math.round(Number($(id).value));
    if (!isFinite(v) || v === 0) v = minimo;
    return Math.min(massimo, Math.max(minimo, v));
  }

  async function salvaImpostazioni() {
    const c = await configCorrente();
    if (!c) return;
    c.intervalloMinuti = interoNelCampo('imp-intervallo', 5, 1440);
    c.sogliaCpu = interoNelCampo('imp-cpu', 10, 100);
    c.caricamentiInParallelo = interoNelCampo('imp-paralleli', 1, 4);
    const banda = Number($('imp-banda').value);
    c.limiteMBs = isFinite(banda) && banda > 0 ? banda : 0;
    c.fileGrandiAttivi = $('imp-grandi').checked;
    c.maxFileMB = interoNelCampo('imp-maxfile', 100, 50000);
    c.soloACorrente = $('imp-corrente').checked;
    c.istantaneaSistema = $('imp-istantanea').checked;
    const avvio = $('imp-avvio').checked;
    try {
      await chiama('avvio_automatico', { attiva: avvio });
    } catch (e) {
      avvisa('Impossibile salvare', testoErrore(e));
      return;
    }
    // The command has just written this value into the configuration file:
    // the copy saved below must carry it too, or it would write the old one back.
    c.avvioAutomatico = avvio;
    if (await salvaConfig()) avvisa('Salvato', 'Impostazioni aggiornate.');
  }

  // ===========================================================================
  // Bucket form: one form, shown in the wizard or in the settings view
  // ===========================================================================

  let r2Salvato = { bucket: '', endpoint: '', accessKeyId: '', secretSalvato: false };
  let fileToken = '';

  function righeForm(errore, ok) {
    $('r2-errore').textContent = errore || '';
    $('r2-ok').textContent = ok || '';
  }

  function svuotaFrasi() {
    $('r2-frase').value = '';
    $('r2-frase2').value = '';
  }

  async function riempiFormR2() {
    let r = null;
    try { r = await chiama('r2_leggi'); } catch (e) { r = null; }
    if (r && typeof r === 'object') r2Salvato = r;
    fileToken = '';
    $('r2-bucket').value = testo(r2Salvato.bucket);
    $('r2-endpoint').value = testo(r2Salvato.endpoint);
    $('r2-access').value = testo(r2Salvato.accessKeyId);
    $('r2-secret').value = '';
    $('r2-secret').placeholder = r2Salvato.secretSalvato ? '•••••••• (salvato)' : '';
    $('r2-file').textContent = '';
    svuotaFrasi();
    righeForm('', '');
    $('r2-nota').textContent = r2Salvato.secretSalvato
      ? 'Lascia vuota la chiave se non cambi bucket. Per un bucket nuovo scegli una frase lunga e conservala: senza, i dati non si aprono.'
      : 'Una frase lunga, almeno 12 caratteri, che conosci solo tu. Conservala: senza, i dati non si aprono più.';
  }

  function campiR2() {
    return {
      bucket: $('r2-bucket').value.trim(),
      endpoint: $('r2-endpoint').value.trim(),
      accessKey: $('r2-access').value.trim(),
      secret: $('r2-secret').value,
      fileToken: fileToken,
    };
  }

  async function importaToken() {
    const percorso = await scegli(false, 'File del token R2');
    if (!percorso) return;
    $('r2-errore').textContent = '';
    try {
      const r = await chiama('r2_da_file', { fileToken: percorso }) || {};
      fileToken = percorso;
      $('r2-access').value = testo(r.accessKeyId);
      $('r2-endpoint').value = testo(r.endpoint);
      $('r2-secret').value = '';
      $('r2-secret').placeholder = '•••••••• (dal file)';
      $('r2-file').textContent = ultimaParte(percorso);
    } catch (e) {
      $('r2-errore').textContent = testoErrore(e);
    }
  }

  async function provaR2() {
    const b = $('r2-prova');
    righeForm('', '');
    b.disabled = true;
    b.textContent = 'Prova in corso…';
    try {
      await chiama('r2_prova', campiR2());
      $('r2-ok').textContent = 'Connessione riuscita: Tarvo può scrivere nel bucket.';
    } catch (e) {
      $('r2-errore').textContent = testoErrore(e);
    }
    b.disabled = false;
    b.textContent = 'Prova connessione';
  }

  async function salvaR2() {
    righeForm('', '');
    const campi = campiR2();
    const frase = $('r2-frase').value;
    const altroBucket = campi.bucket !== r2Salvato.bucket;
    const serve = !r2Salvato.secretSalvato || altroBucket;
    if (serve && frase === '') { righeForm('Inserisci la chiave di cifratura.'); return; }
    if (frase !== '' && frase.length < 12) { righeForm('La chiave deve avere almeno 12 caratteri.'); return; }
    if (frase !== $('r2-frase2').value) { righeForm('Le due chiavi non coincidono.'); return; }
    if (altroBucket && r2Salvato.bucket) {
      const si = await dialogo('Cambiare bucket?', [
        el('p', null, 'Tarvo userà ', el('b', null, campi.bucket), ' e al prossimo giro ricaricherà tutto lì.'),
        el('p', { class: 'tenue' }, 'Quello che è in ', el('b', null, testo(r2Salvato.bucket)), " resta dov'è."),
      ], { conferma: 'Cambia', pericolo: true });
      if (!si) return;
    }
    const b = $('r2-salva');
    b.disabled = true;
    b.textContent = 'Verifica in corso…';
    campi.frase = frase;
    let esisteva, errore = null;
    try { esisteva = await chiama('r2_salva', campi); } catch (e) { errore = testoErrore(e); }
    // The passphrase never stays in the form once it has been sent.
    svuotaFrasi();
    if (errore === null) {
      chiudiGuidata();
      // The command has changed the bucket in the configuration file: the
      // page's copy must be read again before anything saves it back.
      try { config = await chiama('config_leggi'); } catch (e) { config = null; }
      await riempiFormR2();
      let corpo;
      if (frase !== '' && esisteva) {
        corpo = el('p', null, 'Chiave verificata: è quella dello tarvo già presente nel bucket.');
      } else if (frase !== '') {
        corpo = [
          el('p', null, "Tarvo nuovo creato nel bucket. Da ora questa chiave è l'unica che apre i dati: conservala in un posto sicuro."),
          el('p', { class: 'tenue' }, 'Il primo salvataggio parte tra pochi minuti, oppure subito con "Salva adesso".'),
        ];
      } else {
        corpo = el('p', null, 'Accesso al bucket aggiornato.');
      }
      dialogo('Tarvo configurato', corpo, { soloOk: true });
      aggiorna();
    } else {
      $('r2-errore').textContent = errore;
    }
    b.disabled = false;
    b.textContent = 'Salva';
  }

  // ===========================================================================
  // Set-up wizard
  // ===========================================================================

  function apriGuidata() {
    $('posto-form-guidata').append($('form-r2'));
    riempiFormR2();
    $('guidata').hidden = false;
  }

  function chiudiGuidata() {
    $('guidata').hidden = true;
  }

  function rimandaGuidata() {
    guidataRimandata = true;
    chiudiGuidata();
    mostra('guida');
  }

  // ===========================================================================
  // Coding agents
  // ===========================================================================

  const turniAgenti = turni();

  async function caricaCollegamenti() {
    const n = turniAgenti.prendi();
    let r;
    try { r = await chiama('ai_stato'); } catch (e) { return; }
    if (!turniAgenti.applica(n) || !r) return;

    const agenti = $('agenti');
    const carte = [];
    for (const a of (Array.isArray(r.agenti) ? r.agenti : [])) carte.push(cartaAgente(a));
    agenti.replaceChildren.apply(agenti, carte);

    const voci = [];
    for (const c of (Array.isArray(r.cartelle) ? r.cartelle : [])) voci.push({ v: c, tipo: 'Cartella' });
    for (const f of (Array.isArray(r.file) ? r.file : [])) voci.push({ v: f, tipo: 'File' });
    voci.sort(function (a, b) {
      const x = testo(a.v.quando), y = testo(b.v.quando);
      return x < y ? 1 : x > y ? -1 : 0;
    });
    const box = $('trovati');
    if (voci.length === 0) {
      box.replaceChildren(el('p', { class: 'tenue' }, 'Ancora niente: finora le AI hanno scritto solo dentro le cartelle già copiate.'));
      return;
    }
    box.replaceChildren.apply(box, voci.map(function (x) {
      const percorso = testo(x.v.percorso);
      return el('div', { class: 'trovato' },
        el('div', { class: 'trovato-testi' },
          el('div', { class: 'trovato-percorso', title: percorso }, percorso),
          el('div', { class: 'tenue' }, x.tipo + ' · ' + testo(x.v.da) + ' · ' + data(x.v.quando))),
        el('button', { type: 'button', class: 'secondario', onclick: function () { nonSalvarePiu(percorso); } }, 'Non salvare più'));
    }));
  }

  function cartaAgente(a) {
    const nome = testo(a.nome);
    const riga = !a.presente ? 'Non trovato su questo PC'
      : a.collegato ? 'Collegato: avvisa Tarvo quando scrive un file' : 'Non collegato';
    const bottone = el('button', {
      type: 'button',
      class: a.collegato ? 'secondario' : 'primario',
      disabled: !a.presente,
    }, a.collegato ? 'Scollega' : 'Collega');
    bottone.addEventListener('click', async function () {
      const attiva = !a.collegato;
      try {
        await chiama('ai_collega', { agente: testo(a.id), attiva: attiva });
        if (attiva && testo(a.nota) !== '') avvisa(nome + ' collegato', testo(a.nota));
      } catch (e) {
        avvisa('Collegamento non riuscito', testoErrore(e));
      }
      caricaCollegamenti();
    });
    return el('div', { class: 'riquadro carta-agente' },
      el('div', { class: 'carta-info' }, el('div', { class: 'carta-nome' }, nome), el('div', { class: 'tenue' }, riga)),
      bottone);
  }

  async function nonSalvarePiu(percorso) {
    const si = await dialogo('Non salvare più?', [
      el('p', { class: 'percorso-dialogo' }, percorso),
      el('p', { class: 'tenue' }, 'Non verrà più salvato e le AI non lo segnaleranno di nuovo. Quello che è già nello tarvo resta lì.'),
    ], { conferma: 'Non salvare più', pericolo: true });
    if (!si) return;
    try {
      await chiama('ai_ignora', { percorso: percorso });
    } catch (e) {
      avvisa('Impossibile salvare', testoErrore(e));
    }
    caricaCollegamenti();
  }

  // ===========================================================================
  // Start
  // ===========================================================================

  function avvia() {
    for (const b of document.querySelectorAll('#menu .voce')) {
      b.addEventListener('click', function () { mostra(b.dataset.vista); });
    }
    $('btn-salva').addEventListener('click', salvaAdesso);
    $('btn-pausa').addEventListener('click', cambiaPausa);
    $('btn-aggiungi').addEventListener('click', aggiungiCartella);
    $('btn-esclusioni').addEventListener('click', salvaEsclusioni);
    $('btn-aggiorna-elenco').addEventListener('click', function () { sfoglia(true); });
    $('rip-righe').addEventListener('click', cliccaRiga);
    $('rip-scorre').addEventListener('scroll', disegnaFinestra, { passive: true });
    $('imp-grandi').addEventListener('change', aggiornaFileGrandi);
    $('btn-salva-impostazioni').addEventListener('click', salvaImpostazioni);
    $('r2-importa').addEventListener('click', importaToken);
    $('r2-prova').addEventListener('click', provaR2);
    $('r2-salva').addEventListener('click', salvaR2);
    $('guidata-guida').addEventListener('click', rimandaGuidata);
    // The bucket form is a form for the passphrase fields' sake; Enter sends nothing.
    $('form-r2').addEventListener('submit', function (e) { e.preventDefault(); });
    aggiornaFileGrandi();
    try {
      window.tarvo.listen('tarvo-aggiornato', allEvento);
    } catch (e) { /* no host: the polling loop still runs */ }
    ciclo();
  }

  avvia();
})();
