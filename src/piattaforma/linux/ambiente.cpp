// Environment, known folders, the PC's name and the clock on Linux.
//
// Known folders follow the XDG base-directory rules: the roaming data folder
// is $XDG_CONFIG_HOME or ~/.config, the local one $XDG_DATA_HOME or
// ~/.local/share, the profile $HOME or the password database, the documents
// folder XDG_DOCUMENTS_DIR of user-dirs.dirs or ~/Documents.

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "motore/testo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace piattaforma {

namespace {

// Unset, empty and relative values all count as absent, so callers fall back to their default
// below the home folder.
std::optional<std::string> variabile_assoluta(Piattaforma& p, std::string_view nome) {
  auto v = p.variabile(nome);
  if (v && !v->empty() && (*v)[0] == '/') return v;
  return std::nullopt;
}

// HOME is returned as it stands, with no check that it is absolute. The password database is asked
// only when HOME is unset, empty or not valid UTF-8, since variabile yields nothing in each case.
std::optional<std::string> profilo(Piattaforma& p) {
  if (auto casa = p.variabile("HOME"); casa && !casa->empty()) return casa;
  long dimensione = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size; 16384 bytes are used then.
  std::vector<char> buf(dimensione > 0 ? static_cast<std::size_t>(dimensione) : 16384);
  struct passwd pw {};
  struct passwd* trovato = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves trovato null, so
  // both are tested.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &trovato) != 0 || trovato == nullptr) return std::nullopt;
  if (pw.pw_dir == nullptr || pw.pw_dir[0] == '\0') return std::nullopt;
  // pw_dir points into buf, so the text is copied before buf is destroyed.
  std::string casa(pw.pw_dir);
  if (!motore::testo::utf8_valido(casa)) return std::nullopt;
  return casa;
}

// XDG_DOCUMENTS_DIR="$HOME/Documenti" in user-dirs.dirs.
std::optional<std::string> documenti_xdg(Piattaforma& p, const std::string& config, const std::string& casa) {
  auto testo = p.leggi_file(unisci(config, "user-dirs.dirs"));
  if (!testo) return std::nullopt;
  std::string_view resto = *testo;
  std::optional<std::string> trovato;
  // The loop does not stop at a match: the last usable assignment wins, and a malformed line after
  // it leaves the earlier value in place.
  while (!resto.empty()) {
    std::size_t a_capo = resto.find('\n');
    std::string_view riga = resto.substr(0, a_capo);
    // A last line without a line break leaves resto empty, which ends the loop.
    resto = a_capo == std::string_view::npos ? std::string_view{} : resto.substr(a_capo + 1);
    while (!riga.empty() && (riga.front() == ' ' || riga.front() == '\t')) riga.remove_prefix(1);
    constexpr std::string_view CHIAVE = "XDG_DOCUMENTS_DIR=";
    if (riga.substr(0, CHIAVE.size()) != CHIAVE) continue;
    riga.remove_prefix(CHIAVE.size());
    if (riga.size() < 2 || riga.front() != '"') continue;
    std::size_t chiusa = riga.find('"', 1);
    if (chiusa == std::string_view::npos) continue;
    std::string_view valore = riga.substr(1, chiusa - 1);
    if (valore.substr(0, 5) == "$HOME") {
      std::string_view dopo = valore.substr(5);
      // The name must end after $HOME: "$HOMEPAGE/x" leaves "PAGE/x" and is skipped, while
      // "$HOME/Documenti" leaves "/Documenti" and goes on.
      if (!dopo.empty() && dopo.front() != '/') continue;
      while (!dopo.empty() && dopo.front() == '/') dopo.remove_prefix(1);
      trovato = dopo.empty() ? casa : unisci(casa, dopo);
    } else if (!valore.empty() && valore.front() == '/') {
      trovato = std::string(valore);
    }
  }
  // The file's bytes were not checked when read; an invalid path counts as no setting, and
  // cartella_nota falls back to Documents.
  if (trovato && !motore::testo::utf8_valido(*trovato)) return std::nullopt;
  return trovato;
}

}  // namespace

std::optional<std::string> Piattaforma::variabile(std::string_view nome) {
  // A string_view need not end in NUL, which getenv requires, hence the copy.
  const char* v = std::getenv(std::string(nome).c_str());
  if (v == nullptr) return std::nullopt;
  std::string valore(v);
  // A value that is not UTF-8 is reported like an unset variable.
  if (!motore::testo::utf8_valido(valore)) return std::nullopt;
  return valore;
}

// A non-empty COMPUTERNAME overrides the system's node name; the result is empty when uname fails.
std::string Piattaforma::nome_computer() {
  if (auto v = variabile("COMPUTERNAME"); v && !v->empty()) return *v;
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return motore::testo::utf8_con_sostituzione(u.nodename);
}

std::optional<std::string> Piattaforma::cartella_nota(CartellaNota quale) {
  switch (quale) {
    case CartellaNota::Profilo:
      return profilo(*this);
    case CartellaNota::DatiRoaming: {
      if (auto v = variabile_assoluta(*this, "XDG_CONFIG_HOME")) return v;
      auto casa = profilo(*this);
      if (!casa) return std::nullopt;
      return unisci(*casa, ".config");
    }
    case CartellaNota::DatiLocali: {
      if (auto v = variabile_assoluta(*this, "XDG_DATA_HOME")) return v;
      auto casa = profilo(*this);
      if (!casa) return std::nullopt;
      return unisci(*casa, ".local/share");
    }
    case CartellaNota::Documenti: {
      auto casa = profilo(*this);
      // Without a home folder there is no answer, even if XDG_CONFIG_HOME is set.
      if (!casa) return std::nullopt;
      auto config = variabile_assoluta(*this, "XDG_CONFIG_HOME");
      if (auto d = documenti_xdg(*this, config ? *config : unisci(*casa, ".config"), *casa)) return d;
      return unisci(*casa, "Documents");
    }
  }
  return std::nullopt;
}

Istante Piattaforma::adesso() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace piattaforma
