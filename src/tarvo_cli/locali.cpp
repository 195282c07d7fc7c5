/*
 * Answers from the PC alone: the last run's record, the about text, a scan of the Codex logs, and
 * a dry count of the sources. The count loads the configuration, adds the discovered sources, then
 * scans them one after another, printing a line for each and adding up the totals as it goes.
 */
#include "tarvo_cli/locali.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "motore/ai/codex.hpp"
#include "motore/aritmetica.hpp"
#include "motore/ai/sorgenti.hpp"
#include "motore/config.hpp"
#include "motore/informazioni.hpp"
#include "motore/scansione/scansione.hpp"
#include "piattaforma/piattaforma.hpp"

namespace tarvo_cli {

namespace {

// The division is done in floating point to keep the fraction: 1610612736 bytes give 1.5.
double in_gb(uint64_t byte) { return static_cast<double>(byte) / 1073741824.0; }

}  // namespace

std::string stampa_riepilogo(const motore::stato::Riepilogo& r) { return motore::stato::testo_indentato(r); }

Risultato stato(const Argomenti&) {
  std::optional<motore::stato::Riepilogo> r = motore::stato::leggi_ultimo_giro();
  // The record spans several lines, and stampa would show its line feeds as "\x0a" on a terminal.
  stampa_righe(r ? stampa_riepilogo(*r) : std::string(NESSUN_GIRO));
  return 0;
}

Risultato info(const Argomenti&) {
  stampa_righe(motore::informazioni());
  return 0;
}

Risultato ai_sessioni(const Argomenti&) {
  stampa(fmt::format("Azioni di Codex esaminate: {}", motore::ai::scansiona_sessioni_codex()));
  return 0;
}

}  // namespace tarvo_cli

namespace tarvo_cli {

std::string riga_anteprima(std::string_view nome, uint64_t file, uint64_t byte, uint64_t collegamenti) {
  // The widths are minimums: a longer name is printed whole and pushes the columns right. For 12
  // files of 1610612736 bytes the middle reads "     12 file    1.50 GB".
  return fmt::format("- {:<22} {:>7} file {:>7.2f} GB  collegamenti {}", nome, file, in_gb(byte), collegamenti);
}

Risultato anteprima(const Argomenti&) {
  auto caricata = motore::config::carica();
  if (!caricata) return motore::fallimento(std::move(caricata).errore());
  motore::config::Config config = motore::ai::aggiungi_sorgenti_ai(std::move(caricata).valore());
  std::vector<std::size_t> ripetute = motore::ai::sorgenti_ripetute(config.sorgenti);
  uint64_t file_totali = 0;
  uint64_t byte_totali = 0;
  for (std::size_t i = 0; i < config.sorgenti.size(); ++i) {
    // ripetute holds positions in config.sorgenti, so the list must not be reordered or shortened
    // between that call and this loop. The test comes first, so a repeated source prints nothing,
    // even when it is switched off.
    if (std::find(ripetute.begin(), ripetute.end(), i) != ripetute.end()) continue;
    const motore::config::Sorgente& s = config.sorgenti[i];
    if (!s.attiva) {
      stampa(fmt::format("- {:<22} spenta", s.nome));
      continue;
    }
    // The expanded path is what gets looked at, while the line below shows the path as configured.
    // Skipping here also keeps absent folders out of the totals.
    if (!piattaforma::sistema().metadati(motore::config::espandi_tilde(s.percorso))) {
      stampa(fmt::format("- {:<22} cartella assente ({})", s.nome, s.percorso));
      continue;
    }
    motore::scansione::Conteggio c = motore::scansione::conta(motore::scansione::scansiona_sorgente(config, s));
    stampa(riga_anteprima(s.nome, c.file, c.byte, c.collegamenti));
    file_totali += c.file;
    byte_totali = motore::aritmetica::somma(byte_totali, c.byte);
  }
  stampa(fmt::format("Totale: {} file, {:.2f} GB", file_totali, in_gb(byte_totali)));
  return 0;
}

}  // namespace tarvo_cli
