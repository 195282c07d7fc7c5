// window.tarvo: the page's one way to reach the program.
//
// The host runs this text in the page's main world before any script of the
// page, wrapped in one function together with Qt's qwebchannel.js, so that
// neither QWebChannel nor the bridge object becomes a global of the page.
//   invoke(nome, argomenti) -> Promise of the command's answer (the JSON the
//                              program wrote, parsed) or of its error text
//   listen(evento, funzione) -> funzione(payload) for each event of that
//                              name; a Promise of a function that stops it
//   scegli({cartella, titolo}) -> Promise of the chosen absolute path, or
//                              null when the dialog is cancelled
// Calls made before the channel is up wait for it. Answers carry an id that
// holds a token of this document, so an answer meant for an earlier load of
// the page can never settle a call of this one. The first answer the
// document gets leaves the mark "tarvo-prima-risposta" on its performance
// timeline: when the page could first show the program's data (read by the
// start-up benchmark; a mark costs nothing).

'use strict';

const documento = (() => {
  const a = new Uint32Array(2);
  crypto.getRandomValues(a);
  return a[0].toString(36) + a[1].toString(36);
})();
let contatore = 0;
let primaRisposta = true;
let ponte = null;           // the program's side, once the channel is up
const inAttesa = [];        // what was sent before that
const chiamate = new Map(); // id -> {risolvi, rifiuta}
const ascoltatori = new Map(); // event name -> Set of {funzione}

function invia(azione) {
  if (ponte) azione(ponte);
  else inAttesa.push(azione);
}

function nuovaChiamata(risolvi, rifiuta) {
  contatore += 1;
  const id = documento + ':' + contatore;
  chiamate.set(id, { risolvi, rifiuta });
  return id;
}

function allaRisposta(id, ok, testo) {
  const c = chiamate.get(id);
  if (!c) return;
  chiamate.delete(id);
  if (primaRisposta) {
    primaRisposta = false;
    performance.mark('tarvo-prima-risposta');
  }
  if (!ok) {
    c.rifiuta(testo);
    return;
  }
  let valore;
  try {
    valore = JSON.parse(testo);
  } catch (e) {
    c.rifiuta(String(e && e.message ? e.message : e));
    return;
  }
  c.risolvi(valore);
}

function allEvento(nome, payload) {
  const insieme = ascoltatori.get(nome);
  if (!insieme || insieme.size === 0) return;
  let valore = null;
  try {
    valore = JSON.parse(payload);
  } catch (e) {
    console.error('tarvo: evento ' + nome + ' non leggibile');
    return;
  }
  for (const voce of [...insieme]) {
    try {
      voce.funzione(valore);
    } catch (e) {
      console.error(e);
    }
  }
}

function invoke(nome, argomenti) {
  return new Promise((risolvi, rifiuta) => {
    let testo;
    try {
      testo = argomenti === undefined ? '{}' : JSON.stringify(argomenti);
    } catch (e) {
      rifiuta(String(e && e.message ? e.message : e));
      return;
    }
    if (testo === undefined) testo = 'null';
    const id = nuovaChiamata(risolvi, rifiuta);
    const n = String(nome);
    invia((p) => p.invoca(id, n, testo));
  });
}

function listen(evento, funzione) {
  if (typeof funzione !== 'function') return Promise.reject('listen: manca la funzione');
  const nome = String(evento);
  let insieme = ascoltatori.get(nome);
  if (!insieme) {
    insieme = new Set();
    ascoltatori.set(nome, insieme);
  }
  const voce = { funzione };
  insieme.add(voce);
  return Promise.resolve(() => {
    insieme.delete(voce);
  });
}

function scegli(opzioni) {
  const o = opzioni && typeof opzioni === 'object' ? opzioni : {};
  const cartella = o.cartella === true;
  const titolo = o.titolo === undefined || o.titolo === null ? '' : String(o.titolo);
  return new Promise((risolvi, rifiuta) => {
    const id = nuovaChiamata(risolvi, rifiuta);
    invia((p) => p.scegli(id, cartella, titolo));
  });
}

function collega(trasporto) {
  new QWebChannel(trasporto, (canale) => {
    const p = canale.objects.ponte;
    p.risposta.connect(allaRisposta);
    p.evento.connect(allEvento);
    ponte = p;
    for (const azione of inAttesa.splice(0)) azione(p);
  });
}

// Qt puts its transport into the page while the document is being created;
// until it is there, look again on the page's next turns (for ten seconds:
// a page that never gets it has no program behind it, and its calls wait).
const cercaFino = Date.now() + 10000;
function cercaTrasporto() {
  const qt = window.qt;
  if (qt && qt.webChannelTransport) {
    collega(qt.webChannelTransport);
    return;
  }
  if (Date.now() < cercaFino) setTimeout(cercaTrasporto, 5);
  else console.error('tarvo: nessun canale verso il programma');
}

Object.defineProperty(window, 'tarvo', {
  value: Object.freeze({ invoke, listen, scegli }),
  writable: false,
  configurable: false,
  enumerable: true,
});
cercaTrasporto();
