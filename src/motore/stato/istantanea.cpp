/*
 * Takes the system snapshot behind a time gate and gives the readers a common way to turn a
 * program's output into a file. The gate looks at the marker file's last-write time, not at the
 * text inside it, so no state is kept in memory between runs. When it is open, the readers run in
 * list order on one shared context, and their warnings are gathered for the caller. The shorter
 * overloads only fill in the platform's readers and the default limit.
 */
#include "motore/stato/istantanea.hpp"

#include <fmt/format.h>

#include "motore/config.hpp"
#include "motore/stato/tempo.hpp"
#include "motore/testo.hpp"

namespace motore::stato {

namespace pf = piattaforma;

namespace {

constexpr std::size_t CARATTERI_ERRORE = 200;

// The first line of a program's standard error, as UTF-8, trimmed and cut
// to at most 200 characters.
std::string prima_riga(std::string_view errore) {
  // Without a newline, find gives npos and substr takes the whole text. Conversion comes first so
  // that trimming and cutting work on valid UTF-8.
  std::string testo = testo::utf8_con_sostituzione(errore.substr(0, errore.find('\n')));
  return std::string(testo::primi_caratteri(testo::senza_spazi(testo), CARATTERI_ERRORE));
}

// Dividing as a double keeps fractions of a second: 1500 ms gives "1.5".
std::string secondi(std::chrono::milliseconds limite) {
  return fmt::format("{}", static_cast<double>(limite.count()) / 1000.0);
}

}  // namespace

// The meaning of codice depends on come: an exit code after Uscito, a signal number after Segnale.
// Exit code 2 with "boom" as the first error line gives "codice 2: boom"; with a blank first line
// it is just "codice 2".
std::string motivo_fine(const pf::FineProcesso& fine, std::chrono::milliseconds limite) {
  switch (fine.come) {
    case pf::FineProcesso::Come::Uscito: {
      std::string riga = prima_riga(fine.errore);
      if (riga.empty()) return fmt::format("codice {}", fine.codice);
      return fmt::format("codice {}: {}", fine.codice, riga);
    }
    case pf::FineProcesso::Come::Segnale:
      return fmt::format("terminato dal segnale {}", fine.codice);
    case pf::FineProcesso::Come::Scaduto:
      return fmt::format("nessuna risposta in {} s: interrotto", secondi(limite));
  }
  return {};
}

std::optional<std::string> esegui_in_file(const ContestoLettura& contesto, const ProgrammaInFile& programma) {
  auto& s = pf::sistema();
  std::string file = pf::unisci(contesto.cartella, programma.file);
  auto trovato = s.cerca_programma(programma.nome);
  if (!trovato) {
    if (!programma.facoltativo) return std::move(trovato).errore().testo;
    (void)s.rimuovi_file(file);
    return std::nullopt;
  }
  pf::Comando comando;
  comando.programma = std::move(trovato).valore();
  comando.argomenti = programma.argomenti;
  comando.uscita = file + ".nuovo";
  comando.limite = contesto.limite;
  auto fine = s.esegui_processo(comando);
  if (!fine) return std::move(fine).errore().testo;
  // A riuscito of the program's own replaces the default test entirely, so it must also check how
  // the process ended, not only its code.
  bool riuscito = programma.riuscito ? programma.riuscito(*fine)
                                     : fine->come == pf::FineProcesso::Come::Uscito && fine->codice == 0;
  if (!riuscito) {
    (void)s.rimuovi_file(comando.uscita);
    return motivo_fine(*fine, contesto.limite);
  }
  // The rename waits for the verdict on the process, so partial output never takes the place of an
  // earlier list.
  if (auto r = s.rinomina(comando.uscita, file); !r) {
    (void)s.rimuovi_file(comando.uscita);
    return fmt::format("{}: {}", file, r.errore().testo);
  }
  return std::nullopt;
}

bool istantanea_dovuta(const std::string& cartella) {
  auto& s = pf::sistema();
  auto m = s.metadati(pf::unisci(cartella, FILE_AGGIORNATO));
  if (!m) return true;
  pf::Istante adesso = s.adesso();
  // With a last-write time of 08:00, the answer turns true at 04:00 the next day, exactly 20 hours
  // later.
  return adesso >= m->modificato && adesso - m->modificato >= VALIDITA_ISTANTANEA;
}

std::vector<std::string> scatta_istantanea(const std::vector<Lettore>& lettori, const OpzioniIstantanea& opzioni) {
  auto& s = pf::sistema();
  std::vector<std::string> avvisi;
  ContestoLettura contesto{config::cartella_istantanea(), opzioni.limite};
  if (!istantanea_dovuta(contesto.cartella)) return avvisi;
  std::string attivita = pf::unisci(contesto.cartella, CARTELLA_ATTIVITA);
  // This comes before the readers because some of them write straight into this subfolder.
  if (auto r = s.crea_cartelle(attivita); !r) {
    avvisi.push_back(fmt::format("istantanea di sistema: {}: {}", attivita, r.errore().testo));
    return avvisi;
  }
  for (const Lettore& l : lettori) {
    if (auto avviso = l.leggi(contesto)) avvisi.push_back(std::move(*avviso));
  }
  std::string aggiornato = pf::unisci(contesto.cartella, FILE_AGGIORNATO);
  // The marker comes after the readers, so a run cut short among them leaves the old time in place
  // and the next one is due again. Warnings do not hold it back: a reader that failed gets its
  // next turn when the gate reopens.
  if (auto r = s.scrivi_file(aggiornato, testo_rfc3339(s.adesso())); !r) {
    avvisi.push_back(fmt::format("istantanea di sistema: {}: {}", aggiornato, r.errore().testo));
  }
  return avvisi;
}

std::vector<std::string> scatta_istantanea(const OpzioniIstantanea& opzioni) {
  return scatta_istantanea(lettori_istantanea(), opzioni);
}

std::vector<std::string> scatta_istantanea() { return scatta_istantanea(OpzioniIstantanea{}); }

}  // namespace motore::stato
