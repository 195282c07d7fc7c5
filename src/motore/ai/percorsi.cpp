/*
 * Finds paths in agents' texts and compares, splits and joins them by Windows or POSIX rules,
 * without opening any file. The Windows structure rules all start from prefisso_windows, which
 * measures the drive or share prefix that joining, splitting and the absolute test then build on.
 * Extraction runs a compiled pattern over the text, keeps each hit with its offset so that two
 * result lists can be merged in text order, and drops the offsets at the end. Comparison comes in
 * two strengths: a normalized string for equality and containment, and a stricter
 * component-by-component match. The only shared state is the two patterns, each compiled at first
 * use.
 */
#include "motore/ai/percorsi.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>

#include "motore/testo.hpp"

namespace motore::ai {

namespace pf = piattaforma;

namespace {

// ---- Windows path structure --------------------------------------------------

bool separatore_windows(char c) { return c == '\\' || c == '/'; }

bool lettera_ascii(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Verbatim is kept apart from Condivisione because after it only a backslash separates. Both count
// as rooted even when no separator follows, unlike Unita.
enum class TipoPrefisso : uint8_t { Nessuno, Unita, Condivisione, Verbatim };

// lunghezza counts characters from the start of the path and never exceeds its size, so callers
// can cut at it without a check; it is 0 for Nessuno.
struct Prefisso {
  TipoPrefisso tipo = TipoPrefisso::Nessuno;
  std::size_t lunghezza = 0;
};

// The end of the component that starts at i (the next separator or the end).
std::size_t fine_componente(std::string_view p, std::size_t i, bool solo_rovescia) {
  while (i < p.size() && !(p[i] == '\\' || (!solo_rovescia && p[i] == '/'))) ++i;
  return i;
}

// The drive or share prefix of a Windows path: C:, \\server\share,
// \\?\C:, \\?\UNC\server\share, \\?\name, \\.\name.
Prefisso prefisso_windows(std::string_view p) {
  if (p.size() >= 2 && separatore_windows(p[0]) && separatore_windows(p[1])) {
    // The verbatim form is recognized only when written with backslashes. Inside it a slash is an
    // ordinary character, hence the true passed to fine_componente.
    if (p.substr(0, 4) == "\\\\?\\") {
      std::string_view resto = p.substr(4);
      std::size_t fine;
      if (resto.substr(0, 4) == "UNC\\") {
        // The server name starts at 8, after \\?\UNC\. For \\?\UNC\srv\dati\x it ends at 11, the
        // share ends at 16, and the prefix is those 16 characters.
        fine = fine_componente(p, 8, true);
        if (fine < p.size()) fine = fine_componente(p, fine + 1, true);
      } else if (resto.size() >= 2 && lettera_ascii(resto[0]) && resto[1] == ':') {
        fine = 6;
      } else {
        fine = fine_componente(p, 4, true);
      }
      return {TipoPrefisso::Verbatim, fine};
    }
    if (p.size() >= 4 && p[2] == '.' && separatore_windows(p[3])) {
      return {TipoPrefisso::Condivisione, fine_componente(p, 4, false)};
    }
    std::size_t fine_server = fine_componente(p, 2, false);
    // A share needs both names. \\srv alone, or an empty server as in \\\x, has no prefix and is
    // treated as a path that merely begins with a separator.
    if (fine_server == 2 || fine_server >= p.size()) return {};
    std::size_t fine_condivisione = fine_componente(p, fine_server + 1, false);
    if (fine_condivisione == fine_server + 1) return {};
    return {TipoPrefisso::Condivisione, fine_condivisione};
  }
  if (p.size() >= 2 && lettera_ascii(p[0]) && p[1] == ':') return {TipoPrefisso::Unita, 2};
  return {};
}

bool assoluto_windows(std::string_view p) {
  Prefisso pr = prefisso_windows(p);
  switch (pr.tipo) {
    case TipoPrefisso::Nessuno:
      return false;
    case TipoPrefisso::Unita:
      // C:x and a bare C: are relative to the drive's current folder, so a drive counts as
      // absolute only with a separator right after it.
      return pr.lunghezza < p.size() && separatore_windows(p[pr.lunghezza]);
    case TipoPrefisso::Condivisione:
    case TipoPrefisso::Verbatim:
      return true;  // a share or verbatim prefix carries its own root
  }
  return false;
}

std::string unisci_windows(std::string_view cartella, std::string_view nome) {
  Prefisso pn = prefisso_windows(nome);
  if (pn.tipo != TipoPrefisso::Nessuno) return std::string(nome);
  if (!nome.empty() && separatore_windows(nome[0])) {
    // Joining \tmp\a to D:\lavoro gives D:\tmp\a: the name restarts from the root but stays on the
    // folder's drive.
    return std::string(cartella.substr(0, prefisso_windows(cartella).lunghezza)) + std::string(nome);
  }
  std::string r(cartella);
  Prefisso pc = prefisso_windows(cartella);
  // C: joined with x must stay C:x. A backslash added here would turn a path relative to the
  // drive's current folder into one from its root.
  bool solo_unita = pc.tipo == TipoPrefisso::Unita && pc.lunghezza == cartella.size();
  if (!r.empty() && !separatore_windows(r.back()) && !solo_unita) r.push_back('\\');
  r.append(nome);
  return r;
}

std::string unisci_posix(std::string_view cartella, std::string_view nome) {
  // Returning early for an empty folder also keeps r.back() below from being called on an empty
  // string.
  if (cartella.empty() || (!nome.empty() && nome[0] == '/')) return std::string(nome);
  std::string r(cartella);
  if (r.back() != '/') r.push_back('/');
  r.append(nome);
  return r;
}

// ---- paths in texts ----------------------------------------------------------

// The Unicode White_Space characters, as the inside of a class (the engine's
// own \s knows only ASCII).
#define TARVO_SPAZI R"x(\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})x"

// Drive paths: double-quoted, single-quoted, bare, and the /c/... form.
constexpr const char* MODELLO_WINDOWS =
    R"x("([A-Za-z]:[\\/][^"\r\n]+)"|'([A-Za-z]:[\\/][^'\r\n]+)'|(?:^|[)x" TARVO_SPAZI
    R"x(=>(])([A-Za-z]:[\\/][^)x" TARVO_SPAZI R"x("'<>|;&)]+)|(?:^|[)x" TARVO_SPAZI R"x(=>(])/([a-z])/([^)x" TARVO_SPAZI
    R"x("'<>|;&)]+))x";

// POSIX absolute paths: double-quoted, single-quoted and bare.
constexpr const char* MODELLO_POSIX =
    R"x("(/[^"\r\n]+)"|'(/[^'\r\n]+)'|(?:^|[)x" TARVO_SPAZI R"x(=>(])(/[^)x" TARVO_SPAZI R"x("'<>|;&)]+))x";

#undef TARVO_SPAZI

// Enough for the engine's automata on texts of many MiB; past it the engine
// falls back to its slower matcher by itself.
constexpr int64_t MEMORIA_TESTI = int64_t{32} << 20;

// Meant to be called once per pattern, from the static locals below, since each call allocates an
// engine that stays for the life of the process. A pattern the engine rejects is handed to
// programma_rotto with the engine's message.
const re2::RE2& compila(const char* modello) {
  re2::RE2::Options opzioni;
  opzioni.set_log_errors(false);
  opzioni.set_max_mem(MEMORIA_TESTI);
  auto* r = new re2::RE2(modello, opzioni);  // shared by every call, never freed
  if (!r->ok()) programma_rotto("modello dei percorsi non compilabile: " + r->error());
  return *r;
}

// The static local is initialized once even when several threads arrive together, and matching on
// a const RE2 can be shared between threads.
const re2::RE2& modello_windows() {
  static const re2::RE2& r = compila(MODELLO_WINDOWS);
  return r;
}

const re2::RE2& modello_posix() {
  static const re2::RE2& r = compila(MODELLO_POSIX);
  return r;
}

// posizione is where the whole match begins, including the quote or delimiter before the path. In
// "cat /etc/x" it is 3, the blank, while the path starts at 4.
struct Trovato {
  std::size_t posizione;  // where the match begins in the text
  std::string percorso;
};

// Every match from left to right, each search starting where the previous
// match ended; ^ stays the start of the whole text.
template <class F>
void per_ogni_corrispondenza(const re2::RE2& modello, std::string_view testo, F&& fai) {
  // Group 0 is the whole match. The Windows pattern has five capturing groups and the POSIX one
  // three, so n is 6 or 4; a pattern with more groups needs a larger array.
  constexpr int GRUPPI = 6;
  re2::StringPiece gruppi[GRUPPI];
  int n = std::min(GRUPPI, modello.NumberOfCapturingGroups() + 1);
  re2::StringPiece tutto(testo.data(), testo.size());
  std::size_t da = 0;
  while (da < testo.size() && modello.Match(tutto, da, testo.size(), re2::RE2::UNANCHORED, gruppi, n)) {
    std::size_t inizio = static_cast<std::size_t>(gruppi[0].data() - testo.data());
    fai(inizio, gruppi);
    // A match stops before the delimiter that ends a bare path, so the next match can use it as
    // its own beginning: in "ls /x /y" the first covers 2 to 4 and the second starts at the blank
    // at 5. No alternative matches empty text, so da grows each time.
    da = inizio + gruppi[0].size();
  }
}

std::string_view vista(const re2::StringPiece& s) { return {s.data(), s.size()}; }

std::vector<Trovato> trova_windows(std::string_view testo) {
  std::vector<Trovato> r;
  per_ogni_corrispondenza(modello_windows(), testo, [&](std::size_t inizio, const re2::StringPiece* g) {
    // A group that took no part in the match has null data. Groups 4 and 5 are set together, by
    // the /c/work form alone, which becomes C:/work; the pattern admits only a to z as the letter,
    // so the arithmetic yields a capital.
    if (g[4].data() != nullptr && g[5].data() != nullptr) {
      char unita = static_cast<char>(g[4][0] - 'a' + 'A');
      r.push_back({inizio, std::string(1, unita) + ":/" + std::string(vista(g[5]))});
      return;
    }
    for (int i = 1; i <= 3; ++i) {
      if (g[i].data() != nullptr) {
        r.push_back({inizio, std::string(vista(g[i]))});
        return;
      }
    }
  });
  return r;
}

std::vector<Trovato> trova_posix(std::string_view testo) {
  std::vector<Trovato> r;
  per_ogni_corrispondenza(modello_posix(), testo, [&](std::size_t inizio, const re2::StringPiece* g) {
    for (int i = 1; i <= 3; ++i) {
      if (g[i].data() != nullptr) {
        r.push_back({inizio, std::string(vista(g[i]))});
        return;
      }
    }
  });
  return r;
}

std::vector<std::string> soli_percorsi(std::vector<Trovato> trovati) {
  std::vector<std::string> r;
  r.reserve(trovati.size());
  for (Trovato& t : trovati) r.push_back(std::move(t.percorso));
  return r;
}

}  // namespace

// ---- comparison form ----------------------------------------------------------

std::string normalizza_percorso(std::string_view percorso, Forma forma) {
  std::string r(percorso);
  if (forma == Forma::Windows) {
    std::replace(r.begin(), r.end(), '/', '\\');
    while (!r.empty() && r.back() == '\\') r.pop_back();
    return testo::minuscolo(r);
  }
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

std::string normalizza_percorso(std::string_view percorso) { return normalizza_percorso(percorso, pf::forma_locale()); }

bool dentro_cartella(std::string_view percorso, std::string_view cartella, Forma forma) {
  std::string p = normalizza_percorso(percorso, forma);
  std::string f = normalizza_percorso(cartella, forma);
  if (p == f) return true;
  char sep = forma == Forma::Windows ? '\\' : '/';
  if (forma == Forma::Posix) {
    // Without this, the last test would find "/" at index 0 of an absolute path and put it inside
    // the empty folder.
    if (f.empty()) return false;
    // The root keeps its slash in comparison form, so the last test would look for a second one at
    // index 1 and refuse /etc.
    if (f == "/") return !p.empty() && p.front() == '/';
  }
  // The separator after the common beginning keeps /home/abc out of /home/ab. The size test comes
  // first so that the index is in range.
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == sep;
}

bool dentro_cartella(std::string_view percorso, std::string_view cartella) {
  return dentro_cartella(percorso, cartella, pf::forma_locale());
}

std::vector<std::string> percorsi_sorgenti(const std::vector<config::Sorgente>& sorgenti) {
  std::vector<std::string> r;
  for (const config::Sorgente& s : sorgenti) {
    // Such a source saves only chosen files, so its folder cannot stand for everything below it.
    if (s.soloFile) continue;
    r.push_back(testo::utf8_con_sostituzione(config::espandi_tilde(s.percorso)));
  }
  return r;
}

// ---- path structure -------------------------------------------------------------

bool e_assoluto(std::string_view percorso, Forma forma) {
  if (forma == Forma::Windows) return assoluto_windows(percorso);
  return !percorso.empty() && percorso.front() == '/';
}

std::string unisci(std::string_view cartella, std::string_view nome, Forma forma) {
  return forma == Forma::Windows ? unisci_windows(cartella, nome) : unisci_posix(cartella, nome);
}

namespace {

// The components of componenti(); iniziali counts those that are not names
// (the drive or share prefix and the root).
std::vector<std::string> scomponi(std::string_view percorso, Forma forma, std::size_t& iniziali) {
  // C:/a//./b gives C:, \, a, b with iniziali 2. A ".." is kept as a component, because nothing
  // here resolves it.
  std::vector<std::string> r;
  std::size_t i = 0;
  bool solo_rovescia = false;
  if (forma == Forma::Windows) {
    Prefisso pr = prefisso_windows(percorso);
    if (pr.tipo != TipoPrefisso::Nessuno) r.emplace_back(percorso.substr(0, pr.lunghezza));
    i = pr.lunghezza;
    solo_rovescia = pr.tipo == TipoPrefisso::Verbatim;
    if (i < percorso.size() && (percorso[i] == '\\' || (!solo_rovescia && percorso[i] == '/'))) {
      // The root is written as a backslash whichever separator was used, so C:/a and C:\a split
      // alike.
      r.emplace_back("\\");
      ++i;
    }
  } else if (!percorso.empty() && percorso[0] == '/') {
    r.emplace_back("/");
    i = 1;
  }
  iniziali = r.size();
  while (i < percorso.size()) {
    std::size_t fine = forma == Forma::Windows ? fine_componente(percorso, i, solo_rovescia) : percorso.find('/', i);
    // The POSIX search returns npos at the last name; it must become the size before fine + 1 is
    // computed, or i would wrap to 0 and the loop would never end.
    if (fine == std::string_view::npos) fine = percorso.size();
    std::string_view nome = percorso.substr(i, fine - i);
    if (!nome.empty() && nome != ".") r.emplace_back(nome);
    i = fine + 1;
  }
  return r;
}

}  // namespace

std::vector<std::string> componenti(std::string_view percorso, Forma forma) {
  std::size_t iniziali = 0;
  return scomponi(percorso, forma, iniziali);
}

std::string ultimo_nome(std::string_view percorso, Forma forma) {
  std::size_t iniziali = 0;
  std::vector<std::string> parti = scomponi(percorso, forma, iniziali);
  // The size test also protects back() from an empty list, as for an empty path.
  if (parti.size() <= iniziali || parti.back() == "..") return {};
  return std::move(parti.back());
}

// C:\Dati and c:/Dati/ are the same here, but C:\dati is not, although normalizza_percorso gives
// all three one form.
bool stesso_percorso(std::string_view a, std::string_view b, Forma forma) {
  std::vector<std::string> ca = componenti(a, forma);
  std::vector<std::string> cb = componenti(b, forma);
  if (ca.size() != cb.size()) return false;
  for (std::size_t i = 0; i < ca.size(); ++i) {
    if (ca[i] == cb[i]) continue;
    // A drive letter matches in either case.
    bool unita = forma == Forma::Windows && i == 0 && ca[i].size() == 2 && cb[i].size() == 2 && ca[i][1] == ':' &&
                 cb[i][1] == ':' && lettera_ascii(ca[i][0]) && (ca[i][0] | 0x20) == (cb[i][0] | 0x20);
    if (!unita) return false;
  }
  return true;
}

// ---- paths in agent texts -------------------------------------------------------

std::vector<std::string> percorsi_windows_da_testo(std::string_view testo) {
  return soli_percorsi(trova_windows(testo));
}

std::string_view modello_percorsi_windows() { return MODELLO_WINDOWS; }

std::vector<std::string> percorsi_posix_da_testo(std::string_view testo) { return soli_percorsi(trova_posix(testo)); }

std::vector<std::string> percorsi_da_testo(std::string_view testo) {
  if (pf::forma_locale() == Forma::Windows) return percorsi_windows_da_testo(testo);
  std::vector<Trovato> tutti = trova_windows(testo);
  std::vector<Trovato> posix = trova_posix(testo);
  std::size_t meta = tutti.size();
  tutti.insert(tutti.end(), std::make_move_iterator(posix.begin()), std::make_move_iterator(posix.end()));
  // Both halves are already in text order, as the merge requires. On equal positions the Windows
  // hit comes first: /c/work is found by both patterns and yields C:/work, then /c/work.
  std::inplace_merge(tutti.begin(), tutti.begin() + static_cast<std::ptrdiff_t>(meta), tutti.end(),
                     [](const Trovato& a, const Trovato& b) { return a.posizione < b.posizione; });
  return soli_percorsi(std::move(tutti));
}

std::vector<std::string> percorsi_da_patch(std::string_view testo, std::string_view cartella_lavoro, Forma forma) {
  static constexpr std::string_view MARCATORI[] = {"*** Add File: ", "*** Update File: ", "*** Move to: "};
  std::vector<std::string> r;
  while (!testo.empty()) {
    std::size_t a_capo = testo.find('\n');
    std::string_view riga = testo.substr(0, a_capo);
    // With no line feed left the text must be emptied explicitly: npos + 1 is 0, which would read
    // the same line forever.
    testo = a_capo == std::string_view::npos ? std::string_view{} : testo.substr(a_capo + 1);
    if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
    riga = testo::senza_spazi(riga);
    for (std::string_view marcatore : MARCATORI) {
      // The markers end in a blank and the line is already trimmed, so a marker with no name after
      // it does not match and no empty name is joined. A moved file gives two entries, its old
      // name from the Update line and its new one from the Move line.
      if (riga.substr(0, marcatore.size()) != marcatore) continue;
      std::string_view nome = testo::senza_spazi(riga.substr(marcatore.size()));
      std::string percorso = e_assoluto(nome, forma) ? std::string(nome) : unisci(cartella_lavoro, nome, forma);
      r.push_back(testo::utf8_con_sostituzione(percorso));
      break;
    }
  }
  return r;
}

std::vector<std::string> percorsi_da_patch(std::string_view testo, std::string_view cartella_lavoro) {
  return percorsi_da_patch(testo, cartella_lavoro, pf::forma_locale());
}

}  // namespace motore::ai
