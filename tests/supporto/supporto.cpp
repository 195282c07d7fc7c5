/*
 * Runs the common machinery of the tests: throw-away folders, a scripted platform, file helpers,
 * forked child processes, time zones and reproducible data. The fake platform answers from members
 * that a test sets and, for a few calls, falls through to the real base class when nothing is
 * scripted. One mutex covers its clocks, counters and captured lines, while test callbacks for
 * sleeps, processor times and power run after it is released, so they can call back into the fake.
 * The file helpers return plain strings and sorted collections, so a test can compare whole
 * results at once.
 */
#include "supporto/supporto.hpp"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace prove {

namespace fs = std::filesystem;

CartellaTemporanea::CartellaTemporanea() {
  std::random_device rd;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string nome = info != nullptr ? std::string(info->name()) : "prova";
  // A parameterised test has a name such as "Caso/0"; left alone, the slash would make a nested
  // folder, and the destructor would remove just the inner one.
  for (char& c : nome) {
    if (c == '/') c = '_';
  }
  fs::path p = fs::temp_directory_path() / ("tarvo-" + nome + "-" + std::to_string(rd()));
  fs::create_directories(p);
  percorso_ = p.string();
}

CartellaTemporanea::~CartellaTemporanea() {
  // The error_code overloads keep file system errors from throwing out of a destructor.
  std::error_code ec;
  // Make read-only folders removable again.
  for (auto it = fs::recursive_directory_iterator(percorso_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Runs before the iterator moves on, because the step that follows is what opens this folder:
    // without read and search rights its contents could be neither listed nor removed.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(percorso_, ec);
}

// Follows the rules of fs::path: a relative nome lands inside the folder, an absolute one replaces
// it.
std::string CartellaTemporanea::operator/(std::string_view nome) const { return (fs::path(percorso_) / nome).string(); }

std::optional<std::string> PiattaformaFinta::variabile(std::string_view nome) {
  auto it = variabili.find(nome);
  if (it == variabili.end()) return std::nullopt;
  return it->second;
}

void PiattaformaFinta::togli_variabile(std::string_view nome) {
  if (auto it = variabili.find(nome); it != variabili.end()) variabili.erase(it);
}

piattaforma::Esito<std::string> PiattaformaFinta::programma_corrente() {
  if (programma) return *programma;
  return Piattaforma::programma_corrente();
}

piattaforma::Esito<std::string> PiattaformaFinta::leggi_file(const std::string& percorso) {
  // Refusing here, without touching file modes, also works when the tests run as root, whom mode
  // bits do not stop.
  if (lettura_negata && lettura_negata(percorso)) return motore::fallimento(piattaforma::errore_sistema(EACCES));
  return Piattaforma::leggi_file(percorso);
}

std::optional<std::string> PiattaformaFinta::cartella_nota(piattaforma::CartellaNota quale) {
  auto it = cartelle.find(quale);
  if (it == cartelle.end()) return std::nullopt;
  return it->second;
}

// Without ora the wall clock is the real one and runs on, while the monotonic clock is scripted in
// either case.
piattaforma::Istante PiattaformaFinta::adesso() {
  {
    std::lock_guard<std::mutex> g(guardia_);
    if (ora) return *ora;
  }
  return Piattaforma::adesso();
}

piattaforma::IstanteMonotono PiattaformaFinta::adesso_monotono() {
  std::lock_guard<std::mutex> g(guardia_);
  return monotono;
}

void PiattaformaFinta::dormi(std::chrono::nanoseconds durata) {
  {
    std::lock_guard<std::mutex> g(guardia_);
    sonni_.push_back(durata);
    // Zero and negative durations are recorded but move no clock, so monotonic time never goes
    // back. Both clocks move under the lock that records the sleep, so al_sonno already sees the
    // new time.
    if (sonno_avanza && durata > std::chrono::nanoseconds::zero()) {
      monotono += durata;
      if (ora) *ora += durata;
    }
  }
  if (al_sonno) al_sonno(durata);
}

piattaforma::Esito<piattaforma::TempiProcessore> PiattaformaFinta::tempi_processore() {
  {
    std::lock_guard<std::mutex> g(guardia_);
    ++letture_tempi_;
    if (!tempi) {
      // 1000 units per reading, of which the idle share is what the busy
      // percent leaves.
      uint64_t inattivo = 10 * (100 - std::min<uint32_t>(occupato, 100));
      contatori_.inattivo += inattivo;
      // Kernel time includes the idle share, so kernel plus utente grows by 1000 per reading. With
      // occupato 30, inattivo and kernel grow by 700 and utente by 300: 1000 - 700 leaves 300
      // busy, which is 30%.
      contatori_.kernel += inattivo;
      contatori_.utente += 1000 - inattivo;
      return contatori_;
    }
  }
  return tempi();
}

piattaforma::Alimentazione PiattaformaFinta::alimentazione() {
  {
    std::lock_guard<std::mutex> g(guardia_);
    ++letture_corrente_;
    if (!corrente_variabile) return corrente;
  }
  return corrente_variabile();
}

void PiattaformaFinta::priorita_di_sfondo() {
  std::lock_guard<std::mutex> g(guardia_);
  ++chiamate_priorita_;
}

piattaforma::Esito<uint64_t> PiattaformaFinta::tempo_cpu_processo() {
  std::lock_guard<std::mutex> g(guardia_);
  return cpu_processo;
}

unsigned PiattaformaFinta::numero_processori() {
  std::lock_guard<std::mutex> g(guardia_);
  return processori;
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::chrono::nanoseconds> PiattaformaFinta::sonni() const {
  std::lock_guard<std::mutex> g(guardia_);
  return sonni_;
}

std::chrono::nanoseconds PiattaformaFinta::dormito() const {
  std::lock_guard<std::mutex> g(guardia_);
  std::chrono::nanoseconds somma{0};
  for (auto d : sonni_) somma += d;
  return somma;
}

unsigned PiattaformaFinta::letture_tempi() const {
  std::lock_guard<std::mutex> g(guardia_);
  return letture_tempi_;
}

unsigned PiattaformaFinta::letture_corrente() const {
  std::lock_guard<std::mutex> g(guardia_);
  return letture_corrente_;
}

unsigned PiattaformaFinta::chiamate_priorita() const {
  std::lock_guard<std::mutex> g(guardia_);
  return chiamate_priorita_;
}

void PiattaformaFinta::scrivi_console(bool su_errore, std::string_view testo) {
  std::lock_guard<std::mutex> g(guardia_);
  (su_errore ? errori_ : uscita_).emplace_back(testo);
}

std::vector<std::string> PiattaformaFinta::uscita() const {
  std::lock_guard<std::mutex> g(guardia_);
  return uscita_;
}

std::vector<std::string> PiattaformaFinta::errori() const {
  std::lock_guard<std::mutex> g(guardia_);
  return errori_;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string leggi(const std::string& percorso) {
  std::ifstream f(percorso, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void scrivi(const std::string& percorso, std::string_view dati) {
  std::ofstream f(percorso, std::ios::binary | std::ios::trunc);
  f.write(dati.data(), static_cast<std::streamsize>(dati.size()));
}

// A missing folder gives an empty list, through ec. The sort is needed because directory order is
// unspecified.
std::vector<std::string> voci(const std::string& cartella) {
  std::vector<std::string> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cartella, ec)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

std::map<std::string, std::string> albero(const fs::path& radice,
                                          const std::function<std::string(const std::string&)>& file) {
  std::map<std::string, std::string> a;
  if (!fs::exists(radice)) return a;
  for (auto it = fs::recursive_directory_iterator(radice); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(radice).string();
    // Tested before is_regular_file, which follows links and would report a link to a file as the
    // file itself.
    if (it->is_symlink()) {
      a[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      a[rel] = file(it->path().string());
    }
  }
  return a;
}

namespace {

// Writes all of dati to fd; failures are ignored (the parent then sees less).
void scrivi_tutto(int fd, std::string_view dati) {
  while (!dati.empty()) {
    // A write to a pipe may take just part of the data, hence the loop over what remains.
    ssize_t n = ::write(fd, dati.data(), dati.size());
    if (n <= 0) return;
    dati.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string leggi_tutto(int fd) {
  std::string r;
  char buf[4096];
  // Ends at end of file, which a pipe reports once every copy of its write end is closed.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) r.append(buf, static_cast<std::size_t>(n));
  return r;
}

}  // namespace

// Pipe and fork failures come first in the result, then the children's faults in index order,
// whichever child finished first.
std::vector<std::string> in_processi(int n, const std::function<std::vector<std::string>(int)>& f) {
  struct Figlio {
    int indice = 0;
    pid_t pid = -1;
    int lettura = -1;
  };
  std::vector<Figlio> figli;
  std::vector<std::string> guasti;
  // The children start together: each waits for the end of this pipe,
  // which comes when the last one has been forked.
  int via[2];
  if (::pipe(via) != 0) return {"pipe non riuscita"};
  for (int i = 0; i < n; ++i) {
    int tubo[2];
    if (::pipe(tubo) != 0) {
      guasti.push_back(std::to_string(i) + ": pipe non riuscita");
      continue;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(tubo[0]);
      ::close(via[1]);
      char c;
      // Nobody writes to this pipe: read blocks until every write end is closed, then returns 0.
      // The child must therefore close its own inherited copy first, or it would wait for itself.
      while (::read(via[0], &c, 1) > 0) {
      }
      std::string testo;
      for (const std::string& g : f(i)) testo += g + '\n';
      scrivi_tutto(tubo[1], testo);
      ::_exit(0);
    }
    ::close(tubo[1]);
    // The parent has closed its write end by now, before the next fork, so no later child inherits
    // it and delays this pipe's end of file.
    if (pid < 0) {
      ::close(tubo[0]);
      guasti.push_back(std::to_string(i) + ": fork non riuscita");
      continue;
    }
    figli.push_back({i, pid, tubo[0]});
  }
  ::close(via[0]);
  ::close(via[1]);
  for (const Figlio& figlio : figli) {
    // Read before waitpid: a child with more text than the pipe holds blocks in write until it is
    // drained, and waiting first would hang both.
    std::string testo = leggi_tutto(figlio.lettura);
    ::close(figlio.lettura);
    int stato = 0;
    ::waitpid(figlio.pid, &stato, 0);
    std::string chi = std::to_string(figlio.indice) + ": ";
    std::istringstream righe(testo);
    // A fault that contains a line break becomes several entries: "a\nb" from child 2 gives "2: a"
    // and "2: b".
    for (std::string riga; std::getline(righe, riga);) guasti.push_back(chi + riga);
    if (!WIFEXITED(stato) || WEXITSTATUS(stato) != 0) guasti.push_back(chi + "processo finito male");
  }
  return guasti;
}

void scrivi_programma(const std::string& percorso, std::string_view corpo) {
  scrivi(percorso, "#!/bin/sh\n" + std::string(corpo));
  // Replaces the whole mode, giving 0750 whatever the umask.
  fs::permissions(percorso, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Parts are added up, not checked: ore 24 gives the next midnight, and 30 February 2024 gives 1
// March. The month must be from 1 to 12.
piattaforma::Istante istante(int anno, unsigned mese, unsigned giorno, unsigned ore, unsigned minuti, unsigned secondi,
                             int64_t nanosecondi) {
  using namespace std::chrono;
  sys_days d = year_month_day{year{anno}, month{mese}, day{giorno}};
  return piattaforma::Istante{d.time_since_epoch() + hours{ore} + minutes{minuti} + seconds{secondi} +
                              nanoseconds{nanosecondi}};
}

FusoOrario::FusoOrario(const std::string& tz) {
  // Copied into a string at once, as the pointer from getenv may not survive the setenv below. An
  // unset TZ leaves precedente_ empty, which the destructor tells apart from a TZ set to "".
  if (const char* v = std::getenv("TZ")) precedente_ = v;
  ::setenv("TZ", tz.c_str(), 1);
  ::tzset();
}

// Nested objects must end in reverse order of creation, or an outer zone is put back too early.
FusoOrario::~FusoOrario() {
  if (precedente_) {
    ::setenv("TZ", precedente_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

std::string byte_casuali(std::size_t n, uint64_t seme) {
  std::mt19937_64 g(seme);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    uint64_t x = g();
    // The last draw is cut to fit: for n = 10 the second one gives 2 bytes. A shorter result is
    // thus a prefix of a longer one with the same seed.
    std::memcpy(s.data() + i, &x, std::min<std::size_t>(8, n - i));
  }
  return s;
}

}  // namespace prove
