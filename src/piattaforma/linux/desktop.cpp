// The desktop session on Linux: the XDG autostart entry and the file
// manager reached through xdg-open.
//
// The entry follows the Desktop Entry format as desktops read it: Exec is
// a command line that they split themselves (quotes, backslashes and field
// codes), after the escapes of the format's strings have been undone, so a
// path with a blank, a quote or a "%" must be written for both steps.

#include <cerrno>
#include <string>

#include "motore/testo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace piattaforma {

namespace {

constexpr std::string_view GRUPPO = "[Desktop Entry]";
// Far above any entry; a file replaced by something large is not read.
constexpr uint64_t MASSIMO_VOCE = 64 * 1024;
constexpr std::string_view GESTORE_FILE = "xdg-open";

bool controllo(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Whether the format can carry the text: UTF-8, and no control character
// but a tab or a line break (those have escapes of their own).
bool rappresentabile(std::string_view s) {
  if (!motore::testo::utf8_valido(s)) return false;
  for (unsigned char c : s) {
    if (controllo(c) && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// A value of the format's string type: "\" and the line breaks and tabs by
// their escapes, a blank at the start as "\s" (readers drop it otherwise).
std::string valore(std::string_view s) {
  std::string fuori;
  fuori.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\\':
        fuori += "\\\\";
        break;
      case '\n':
        fuori += "\\n";
        break;
      case '\t':
        fuori += "\\t";
        break;
      case '\r':
        fuori += "\\r";
        break;
      case ' ':
        fuori += i == 0 ? "\\s" : " ";
        break;
      default:
        fuori.push_back(c);
    }
  }
  return fuori;
}

bool da_citare(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '"':
    case '\'':
    case '\\':
    case '>':
    case '<':
    case '~':
    case '|':
    case '&':
    case ';':
    case '$':
    case '*':
    case '?':
    case '#':
    case '(':
    case ')':
    case '`':
      return true;
    default:
      return false;
  }
}

Esito<std::string> cartella_avvio() {
  std::optional<std::string> config = sistema().cartella_nota(CartellaNota::DatiRoaming);
  if (!config) return motore::fallimento(errore_senza_numero("non trovo la cartella della configurazione dell'utente"));
  return unisci(*config, "autostart");
}

Esito<std::string> percorso_voce(std::string_view id) {
  auto cartella = cartella_avvio();
  if (!cartella) return cartella;
  return unisci(*cartella, std::string(id) + ".desktop");
}

// The error with the path it concerns in front of its text.
ErroreSistema sul_percorso(const std::string& percorso, ErroreSistema e) {
  e.testo = percorso + ": " + e.testo;
  return e;
}

// Whether an entry's text leaves it switched on: neither Hidden=true nor
// X-GNOME-Autostart-enabled=false in its "Desktop Entry" group.
bool voce_accesa(std::string_view testo) {
  bool nel_gruppo = false;
  while (!testo.empty()) {
    std::size_t a_capo = testo.find('\n');
    std::string_view riga = testo.substr(0, a_capo);
    testo = a_capo == std::string_view::npos ? std::string_view{} : testo.substr(a_capo + 1);
    if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
    if (!riga.empty() && riga.front() == '[') {
      nel_gruppo = riga == GRUPPO;
      continue;
    }
    std::size_t uguale = riga.find('=');
    if (!nel_gruppo || uguale == std::string_view::npos) continue;
    std::string_view chiave = riga.substr(0, uguale);
    std::string_view v = riga.substr(uguale + 1);
    while (!chiave.empty() && chiave.back() == ' ') chiave.remove_suffix(1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    if (chiave == "Hidden" && v == "true") return false;
    if (chiave == "X-GNOME-Autostart-enabled" && v == "false") return false;
  }
  return true;
}

}  // namespace

std::string argomento_exec(std::string_view a) {
  bool citare = a.empty();
  for (char c : a) citare = citare || da_citare(c);
  std::string fuori;
  if (citare) fuori.push_back('"');
  for (char c : a) {
    if (citare && (c == '"' || c == '`' || c == '$' || c == '\\')) fuori.push_back('\\');
    fuori.push_back(c);
    if (c == '%') fuori.push_back('%');
  }
  if (citare) fuori.push_back('"');
  return fuori;
}

std::string uri_file(std::string_view percorso) { return "file://" + motore::testo::codifica_percento(percorso, true); }

Esito<std::string> testo_voce_avvio(const VoceAvvio& voce) {
  bool ok = rappresentabile(voce.programma) && rappresentabile(voce.nome) && rappresentabile(voce.id);
  for (const std::string& a : voce.argomenti) ok = ok && rappresentabile(a);
  if (!ok) {
    return motore::fallimento(
        errore_senza_numero("il comando di avvio non si può scrivere in una voce .desktop (testo non UTF-8 o con "
                            "caratteri di controllo): " +
                            motore::testo::citazione(voce.programma)));
  }
  std::string exec = argomento_exec(voce.programma);
  for (const std::string& a : voce.argomenti) exec += " " + argomento_exec(a);
  std::string t;
  t += std::string(GRUPPO) + "\n";
  t += "Type=Application\n";
  t += "Name=" + valore(voce.nome) + "\n";
  t += "Exec=" + valore(exec) + "\n";
  t += "TryExec=" + valore(voce.programma) + "\n";
  t += "Icon=" + valore(voce.id) + "\n";
  t += "Terminal=false\n";
  t += "X-GNOME-Autostart-enabled=true\n";
  t += "X-KDE-autostart-after=panel\n";
  t += "X-LXQt-Need-Tray=true\n";
  return t;
}

Esito<void> Piattaforma::abilita_avvio_al_login(const VoceAvvio& voce) {
  auto testo = testo_voce_avvio(voce);
  if (!testo) return motore::fallimento(std::move(testo).errore());
  auto cartella = cartella_avvio();
  if (!cartella) return motore::fallimento(std::move(cartella).errore());
  std::string file = unisci(*cartella, voce.id + ".desktop");
  // Every start turns the entry on: an entry already as wanted costs no
  // write and no flush.
  if (auto c = leggi_file_regolare(file, MASSIMO_VOCE); c && *c == *testo) return {};
  if (auto r = crea_cartelle(*cartella); !r) return motore::fallimento(sul_percorso(*cartella, std::move(r).errore()));
  OpzioniFile opzioni;
  opzioni.modo = 0644;  // as desktops write their own entries
  auto r = sostituisci_file(file, file + ".nuovo", *testo, opzioni);
  if (!r) return motore::fallimento(sul_percorso(file, std::move(r).errore()));
  return {};
}

Esito<void> Piattaforma::disabilita_avvio_al_login(std::string_view id) {
  auto file = percorso_voce(id);
  if (!file) return motore::fallimento(std::move(file).errore());
  auto r = rimuovi_file(*file);
  if (!r && percorso_assente(r.errore())) return {};
  if (!r) return motore::fallimento(sul_percorso(*file, std::move(r).errore()));
  return {};
}

Esito<bool> Piattaforma::avvio_al_login_abilitato(std::string_view id) {
  auto file = percorso_voce(id);
  if (!file) return motore::fallimento(std::move(file).errore());
  auto testo = leggi_file_regolare(*file, MASSIMO_VOCE);
  if (!testo) {
    if (percorso_assente(testo.errore())) return false;
    return motore::fallimento(sul_percorso(*file, std::move(testo).errore()));
  }
  return voce_accesa(*testo);
}

Esito<void> Piattaforma::apri_nel_gestore_file(const std::string& percorso) {
  if (percorso.find('\0') != std::string::npos) return motore::fallimento(errore_sistema(EINVAL));
  std::string assoluto;
  if (e_assoluto(percorso)) {
    assoluto = assoluto_lessicale(percorso, "/");
  } else {
    auto corrente = cartella_corrente();
    if (!corrente) return motore::fallimento(std::move(corrente).errore());
    assoluto = assoluto_lessicale(percorso, *corrente);
  }
  Comando c;
  auto programma = cerca_programma(GESTORE_FILE);
  if (!programma) {
    ErroreSistema e = std::move(programma).errore();
    e.testo = std::string(GESTORE_FILE) + ": " + e.testo;
    return motore::fallimento(std::move(e));
  }
  c.programma = std::move(programma).valore();
  c.argomenti.push_back(uri_file(assoluto));
  auto avviato = avvia_processo(c);
  if (!avviato) {
    ErroreSistema e = std::move(avviato).errore();
    e.testo = std::string(GESTORE_FILE) + ": " + e.testo;
    return motore::fallimento(std::move(e));
  }
  return {};
}

}  // namespace piattaforma
