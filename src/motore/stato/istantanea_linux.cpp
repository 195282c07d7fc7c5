// The snapshot's readers on Linux: the package lists of apt, flatpak and
// snap, the installed packages, the user's crontab and systemd units, and
// the user's persistent variables. A Windows build puts its own list
// (winget, PowerShell) in place of this file.

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "motore/json/record.hpp"
#include "motore/stato/istantanea.hpp"
#include "motore/testo.hpp"

namespace motore::stato {

namespace pf = piattaforma;

namespace {

std::optional<std::string> con_titolo(std::string_view titolo, std::optional<std::string> motivo) {
  if (!motivo) return std::nullopt;
  return fmt::format("{}: {}", titolo, *motivo);
}

// A reader made of one program whose output is one file.
Lettore lettore_programma(std::string titolo, ProgrammaInFile programma) {
  return Lettore{titolo, [titolo, programma](const ContestoLettura& c) {
                   return con_titolo(titolo, esegui_in_file(c, programma));
                 }};
}

// crontab -l ends with code 1 and "no crontab for {user}" when the user has
// none: an empty list, not a failure.
bool crontab_riuscito(const pf::FineProcesso& f) {
  if (f.come != pf::FineProcesso::Come::Uscito) return false;
  return f.codice == 0 || (f.codice == 1 && f.errore.rfind("no crontab for ", 0) == 0);
}

std::optional<std::string> cartella_config() { return pf::sistema().cartella_nota(pf::CartellaNota::DatiRoaming); }

// ---- the user's systemd units ------------------------------------------------

constexpr std::string_view UNITA = "systemd";
constexpr std::string_view COLLEGAMENTI = "systemd-collegamenti.txt";

// Copies a file in pieces through a replacement of the target.
std::optional<std::string> copia_file(const std::string& da, const std::string& a) {
  auto& s = pf::sistema();
  auto lettura = s.apri_in_lettura(da);
  if (!lettura) return fmt::format("{}: {}", da, lettura.errore().testo);
  auto scrittura = s.apri_sostituzione(a, a + ".nuovo");
  if (!scrittura) return fmt::format("{}: {}", a, scrittura.errore().testo);
  std::string buf(65536, '\0');
  for (;;) {
    auto n = lettura.valore()->leggi(buf.data(), buf.size());
    if (!n) return fmt::format("{}: {}", da, n.errore().testo);
    if (*n == 0) break;
    if (auto r = scrittura.valore()->scrivi(std::string_view(buf.data(), *n)); !r) {
      return fmt::format("{}: {}", a, r.errore().testo);
    }
  }
  if (auto r = scrittura.valore()->conferma(); !r) return fmt::format("{}: {}", a, r.errore().testo);
  return std::nullopt;
}

// Removes the files an earlier snapshot copied (folders stay, empty), so a
// unit the user has since deleted is not saved again.
void svuota(const std::string& cartella) {
  auto& s = pf::sistema();
  auto voci = s.elenca_cartella(cartella);
  if (!voci) return;
  for (const pf::VoceCartella& v : *voci) {
    std::string p = pf::unisci(cartella, v.nome);
    if (v.tipo == pf::TipoElemento::Cartella) {
      svuota(p);
    } else {
      (void)s.rimuovi_file(p);
    }
  }
}

struct CopiaUnita {
  std::string collegamenti;           // one line per link met
  std::optional<std::string> errore;  // the first failure

  void annota(std::optional<std::string> e) {
    if (e && !errore) errore = std::move(e);
  }

  // Copies the folder's files into destinazione; rel is the path below the
  // units' folder.
  void copia(const std::string& origine, const std::string& destinazione, const std::string& rel) {
    auto& s = pf::sistema();
    auto voci = s.elenca_cartella(origine);
    if (!voci) {
      annota(fmt::format("{}: {}", origine, voci.errore().testo));
      return;
    }
    std::sort(voci->begin(), voci->end(),
              [](const pf::VoceCartella& a, const pf::VoceCartella& b) { return a.nome < b.nome; });
    for (const pf::VoceCartella& v : *voci) {
      std::string da = pf::unisci(origine, v.nome);
      std::string a = pf::unisci(destinazione, v.nome);
      std::string sotto = rel.empty() ? v.nome : rel + "/" + v.nome;
      if (v.errore) {
        annota(fmt::format("{}: {}", da, v.errore->testo));
      } else if (v.tipo == pf::TipoElemento::Cartella) {
        if (auto r = s.crea_cartelle(a); !r) {
          annota(fmt::format("{}: {}", a, r.errore().testo));
          continue;
        }
        copia(da, a, sotto);
      } else if (v.tipo == pf::TipoElemento::File) {
        annota(copia_file(da, a));
      } else if (v.tipo == pf::TipoElemento::Collegamento) {
        // Where the chain of links ends, for the reader of the list: /dev/null
        // for a masked unit, the unit file for an enabled one.
        auto meta = s.segui_collegamenti(da);
        std::string fine = meta ? pf::assoluto_lessicale(*meta, origine) : std::string("?");
        collegamenti += testo::utf8_con_sostituzione(sotto) + " -> " + testo::utf8_con_sostituzione(fine) + "\n";
      }
    }
  }
};

std::optional<std::string> leggi_unita(const ContestoLettura& c) {
  auto& s = pf::sistema();
  std::string attivita = pf::unisci(c.cartella, CARTELLA_ATTIVITA);
  std::string destinazione = pf::unisci(attivita, UNITA);
  std::string elenco = pf::unisci(attivita, COLLEGAMENTI);
  svuota(destinazione);
  auto config = cartella_config();
  std::string origine = config ? pf::unisci(*config, "systemd/user") : std::string();
  if (origine.empty() || !s.esiste(origine)) {
    (void)s.rimuovi_file(elenco);
    return std::nullopt;
  }
  CopiaUnita copia;
  if (auto r = s.crea_cartelle(destinazione); !r) {
    copia.annota(fmt::format("{}: {}", destinazione, r.errore().testo));
  } else {
    copia.copia(origine, destinazione, "");
  }
  if (auto r = s.sostituisci_file(elenco, elenco + ".nuovo", copia.collegamenti); !r) {
    copia.annota(fmt::format("{}: {}", elenco, r.errore().testo));
  }
  return con_titolo("esportazione attività", copia.errore);
}

// ---- the user's persistent variables ---------------------------------------------

bool nome_variabile(std::string_view n) {
  auto lettera = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (n.empty() || !lettera(n[0])) return false;
  return std::all_of(n.begin(), n.end(), [&](char c) { return lettera(c) || (c >= '0' && c <= '9'); });
}

std::string_view senza_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The assignments of one environment.d file: "NAME=value" lines, blanks
// around both trimmed, one pair of matching quotes around the value taken
// away; blank lines, comments ("#", ";") and lines that are no assignment
// are passed over. The value is kept as written (references such as
// ${HOME} are not expanded).
void leggi_assegnazioni(std::string_view testo, std::map<std::string, std::string>& variabili) {
  while (!testo.empty()) {
    std::size_t a_capo = testo.find('\n');
    std::string_view riga = senza_blank(testo.substr(0, a_capo));
    testo = a_capo == std::string_view::npos ? std::string_view{} : testo.substr(a_capo + 1);
    if (riga.empty() || riga.front() == '#' || riga.front() == ';') continue;
    std::size_t uguale = riga.find('=');
    if (uguale == std::string_view::npos) continue;
    std::string_view nome = senza_blank(riga.substr(0, uguale));
    std::string_view valore = senza_blank(riga.substr(uguale + 1));
    if (!nome_variabile(nome)) continue;
    if (valore.size() >= 2 && (valore.front() == '"' || valore.front() == '\'') && valore.back() == valore.front()) {
      valore = valore.substr(1, valore.size() - 2);
    }
    variabili[std::string(nome)] = testo::utf8_con_sostituzione(valore);
  }
}

constexpr std::string_view VARIABILI = "variabili-utente.json";

// The files of $XDG_CONFIG_HOME/environment.d ending in ".conf", in byte
// order of their names (a later file wins), as systemd reads them. A
// missing folder is no variables; a folder that cannot be listed writes
// nothing.
std::optional<std::string> leggi_variabili(const ContestoLettura& c) {
  auto& s = pf::sistema();
  std::map<std::string, std::string> variabili;
  if (auto config = cartella_config()) {
    std::string cartella = pf::unisci(*config, "environment.d");
    auto voci = s.elenca_cartella(cartella);
    if (!voci && !voci.errore().mancante) return std::nullopt;
    if (voci) {
      std::vector<std::string> nomi;
      for (const pf::VoceCartella& v : *voci) {
        bool conf = v.nome.size() > 5 && v.nome.compare(v.nome.size() - 5, 5, ".conf") == 0;
        if (conf && (v.tipo == pf::TipoElemento::File || v.tipo == pf::TipoElemento::Collegamento)) {
          nomi.push_back(v.nome);
        }
      }
      std::sort(nomi.begin(), nomi.end());
      for (const std::string& n : nomi) {
        if (auto t = s.leggi_file(pf::unisci(cartella, n))) leggi_assegnazioni(*t, variabili);
      }
    }
  }
  std::string file = pf::unisci(c.cartella, VARIABILI);
  if (auto r = s.sostituisci_file(file, file + ".nuovo", json::scrivi_testo(variabili, json::Stile::Indentato)); !r) {
    return fmt::format("variabili utente: {}: {}", file, r.errore().testo);
  }
  return std::nullopt;
}

}  // namespace

std::vector<Lettore> lettori_istantanea() {
  std::vector<Lettore> r;
  r.push_back(lettore_programma("apt-mark showmanual",
                                {.nome = "apt-mark", .argomenti = {"showmanual"}, .file = "programmi-apt.txt"}));
  r.push_back(lettore_programma("flatpak list",
                                {.nome = "flatpak",
                                 .argomenti = {"list", "--app", "--columns=application,branch,origin,installation"},
                                 .file = "programmi-flatpak.txt",
                                 .facoltativo = true}));
  r.push_back(lettore_programma(
      "snap list", {.nome = "snap", .argomenti = {"list"}, .file = "programmi-snap.txt", .facoltativo = true}));
  r.push_back(
      lettore_programma("elenco programmi installati non riuscito: dpkg-query",
                        {.nome = "dpkg-query",
                         .argomenti = {"-W", "--showformat=${binary:Package}\\t${Version}\\t${db:Status-Abbrev}\\n"},
                         .file = "programmi-installati.txt"}));
  // Without cron there is no crontab to save.
  r.push_back(lettore_programma("esportazione attività: crontab -l", {.nome = "crontab",
                                                                      .argomenti = {"-l"},
                                                                      .file = "attivita/crontab.txt",
                                                                      .facoltativo = true,
                                                                      .riuscito = crontab_riuscito}));
  r.push_back(Lettore{"unità systemd", leggi_unita});
  r.push_back(Lettore{"variabili utente", leggi_variabili});
  return r;
}

}  // namespace motore::stato
