/*
 * Turns a command line into one handler call and an exit code. The name is looked up in a static
 * table first, because the entry's flags are needed to split the remaining words into options and
 * positional arguments; the parsed arguments then go to the dispatcher, which finds the handler by
 * the same name. Errors come back as text and are written in one place. The hook entry branches
 * off before any of this.
 */
#include "tarvo_cli/programma.hpp"

#include <fmt/format.h>

#include "motore/stato/stato.hpp"
#include "motore/testo.hpp"
#include "piattaforma/piattaforma.hpp"
#include "tarvo_cli/bucket.hpp"
#include "tarvo_cli/configura.hpp"
#include "tarvo_cli/giro.hpp"
#include "tarvo_cli/locali.hpp"
#include "tarvo_cli/segnala.hpp"

namespace tarvo_cli {

namespace pf = piattaforma;

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would be private to this file.
const std::string_view TESTO_USO =
    "Tarvo \u2014 backup cifrato su Cloudflare R2\n"
    "\n"
    "  tarvo-cli configura --token <file token R2>      imposta accesso e chiave di cifratura\n"
    "  tarvo-cli anteprima                              cosa entrerebbe nello tarvo (non carica nulla)\n"
    "  tarvo-cli salva [--forza-cancellazioni]          un giro di salvataggio\n"
    "  tarvo-cli stato                                  esito dell'ultimo giro\n"
    "  tarvo-cli elenco [sorgente]                      sorgenti e file nello tarvo\n"
    "  tarvo-cli versioni <sorgente> <percorso>         versioni salvate\n"
    "  tarvo-cli ripristina <sorgente> [percorso] [--data D] [--versione M] [--in CARTELLA] [--sovrascrivi]\n"
    "  tarvo-cli ripristina-tutto [--in CARTELLA] [--sovrascrivi]\n"
    "  tarvo-cli info";

namespace {

constexpr std::string_view NOME_SEGNALA = "segnala";
constexpr std::string_view AIUTO = "--help";
// The table keeps spans over these arrays, not copies, so they must live as long as the table
// does.
constexpr std::string_view BANDIERE_SALVA[] = {FORZA_CANCELLAZIONI};
constexpr std::string_view BANDIERE_RIPRISTINO[] = {SOVRASCRIVI};

// Every subcommand but the hook entry, which main() takes before the table.
const Comando COMANDI[] = {
    {"info", info, {}},
    {"stato", stato, {}},
    {"ai-sessioni", ai_sessioni, {}},
    {"anteprima", anteprima, {}},
    {"configura", configura, {}},
    {"salva", salva, BANDIERE_SALVA},
    {"elenco", elenco, {}},
    {"versioni", versioni, {}},
    {"ripristina", ripristina, BANDIERE_RIPRISTINO},
    {"ripristina-tutto", ripristina_tutto, BANDIERE_RIPRISTINO},
};

// The position (from 1, after the program's name) of the first argument
// that is not UTF-8 text, or 0. Linux hands arguments over as bytes; every
// text of the program is UTF-8.
std::size_t primo_non_utf8(const std::vector<std::string>& argomenti) {
  // Starts at 1 because the program's own name is not checked, which also leaves 0 free to mean
  // that every argument is valid. With "tarvo-cli", "elenco" and a malformed third word the result
  // is 2.
  for (std::size_t i = 1; i < argomenti.size(); ++i) {
    if (!motore::testo::utf8_valido(argomenti[i])) return i;
  }
  return 0;
}

}  // namespace

// The pointer leads into the static table, so it stays valid for the whole process and must not be
// freed.
const Comando* cerca_comando(std::string_view nome) {
  for (const Comando& c : COMANDI) {
    if (c.nome == nome) return &c;
  }
  return nullptr;
}

Risultato esegui_comando(const Argomenti& a) {
  if (const Comando* c = cerca_comando(a.comando)) return c->gestore(a);
  // Asking for nothing, or for help, is answered; a mistyped subcommand
  // must not look like success to a script.
  bool richiesto = a.comando.empty() || a.comando == AIUTO;
  // "--help" writes to standard output and gives 0; a mistyped "elencoo" writes the same text to
  // standard error and gives 1.
  stampa_righe(TESTO_USO, !richiesto);
  return richiesto ? 0 : 1;
}

int main(const std::vector<std::string>& argomenti) {
  std::string_view nome = argomenti.size() > 1 ? std::string_view(argomenti[1]) : std::string_view{};
  // Tested before the UTF-8 check, whose error line and exit code 1 would break the hook's promise
  // to stay silent and end with 0.
  if (nome == NOME_SEGNALA) {
    segnala(leggi_argomenti(argomenti, {}));
    return 0;
  }
  if (std::size_t i = primo_non_utf8(argomenti); i != 0) {
    motore::stato::scrivi_riga_console(true, fmt::format("Errore: l'argomento {} non è testo UTF-8 valido", i));
    return 1;
  }
  // An unknown name gives an empty flag list and is still passed on, since the dispatcher answers
  // it with the usage text. For "ripristina --sovrascrivi Foto" the list keeps "Foto" a positional
  // argument instead of the option's value.
  const Comando* c = cerca_comando(nome);
  Risultato r = esegui_comando(leggi_argomenti(argomenti, c != nullptr ? c->bandiere : std::span<const std::string_view>{}));
  if (!r) {
    motore::stato::scrivi_riga_console(true, fmt::format("Errore: {}", r.errore()));
    return 1;
  }
  return r.valore();
}

void stampa(std::string_view riga) { motore::stato::scrivi_riga_console(false, riga); }

void stampa_righe(std::string_view testo, bool su_errore) {
  // The last piece has no line feed after it and ends the loop. "a\nb" gives two lines, "a\n"
  // gives "a" and an empty line, and an empty text gives one empty line.
  for (;;) {
    std::size_t fine = testo.find('\n');
    motore::stato::scrivi_riga_console(su_errore, testo.substr(0, fine));
    if (fine == std::string_view::npos) return;
    testo.remove_prefix(fine + 1);
  }
}

}  // namespace tarvo_cli
