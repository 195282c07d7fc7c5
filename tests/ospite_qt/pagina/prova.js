// The test page's script: what it saw of window.tarvo before any other
// script, and the first answer it got.
window.primaDiTutto = typeof window.tarvo;
window.eventi = [];
window.tarvo.listen('tarvo-aggiornato', (p) => window.eventi.push(p));
window.primaRisposta = window.tarvo.invoke('info', {}).then(
  (v) => {
    // When the first answer came, on the system clock (ms since 1970).
    window.primaRispostaIstante = performance.timeOrigin + performance.now();
    return v;
  },
  (e) => 'rifiutata: ' + e,
);
// The answer can come before the body is parsed.
document.addEventListener('DOMContentLoaded', () => {
  window.primaRisposta.then((v) => {
    document.getElementById('stato').textContent = v;
  });
});
