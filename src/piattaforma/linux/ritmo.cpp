// Processor load, power, thread priority and the process's processor time on
// Linux.
//
// The machine's processor times come from /proc/stat, the power source from
// /sys/class/power_supply, the background priority from setpriority on the
// thread's own id (on Linux a thread id names that thread alone) and the
// idle I/O class, the process's own time from getrusage.

#include "piattaforma/linux/ritmo.hpp"

#include <linux/ioprio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "motore/aritmetica.hpp"

namespace piattaforma {

namespace linux_interno {

namespace {

// Turns the kernel's counters and supply files into processor times in units of 100 ns and a
// mains-or-battery answer. The parsing and the decision work on text and structs alone, while the
// Piattaforma methods fetch the input and hand it to them. Input that cannot be read or understood
// becomes an error for the times, but Sconosciuta for the power source.
constexpr uint64_t CENTINAIA_NS_AL_SECONDO = 10'000'000;

// Multiplies before dividing so that a rate that does not divide 10,000,000 loses no precision
// early. At 100 ticks per second, 7 ticks give 700,000. The rate must not be zero.
uint64_t in_centinaia_ns(uint64_t tick, long tick_al_secondo) {
  return motore::aritmetica::prodotto(tick, CENTINAIA_NS_AL_SECONDO) / static_cast<uint64_t>(tick_al_secondo);
}

// The supply values are compared exactly, so "Battery" with its line break still on would match
// nothing. The result points into s.
std::string_view senza_a_capo(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<TempiProcessore> tempi_da_proc_stat(std::string_view testo, long tick_al_secondo) {
  // Guards the division in in_centinaia_ns, and also catches the -1 that sysconf gives on failure.
  if (tick_al_secondo <= 0) return std::nullopt;
  std::string_view riga = testo.substr(0, testo.find('\n'));
  // The trailing space keeps out the per-processor lines, such as "cpu0".
  constexpr std::string_view CPU = "cpu ";
  if (riga.substr(0, CPU.size()) != CPU) return std::nullopt;
  riga.remove_prefix(CPU.size());
  // user nice system idle iowait irq softirq steal guest guest_nice
  uint64_t n[8] = {};
  std::size_t letti = 0;
  // Stopping at eight leaves the guest fields unread, and fields an older kernel lacks stay zero.
  while (letti < 8) {
    while (!riga.empty() && riga.front() == ' ') riga.remove_prefix(1);
    if (riga.empty()) break;
    auto [fine, ec] = std::from_chars(riga.data(), riga.data() + riga.size(), n[letti]);
    if (ec != std::errc{}) return std::nullopt;
    riga.remove_prefix(static_cast<std::size_t>(fine - riga.data()));
    ++letti;
  }
  if (letti < 4) return std::nullopt;
  using motore::aritmetica::somma;
  uint64_t inattivo = somma(n[3], n[4]);
  // Idle time is inside this sum, so the total is kernel plus user. "cpu 10 0 5 85" at 100 ticks
  // per second gives idle 8,500,000, kernel 9,000,000 and user 1,000,000.
  uint64_t kernel = somma(somma(somma(n[2], n[5]), somma(n[6], n[7])), inattivo);
  uint64_t utente = somma(n[0], n[1]);
  return TempiProcessore{in_centinaia_ns(inattivo, tick_al_secondo), in_centinaia_ns(kernel, tick_al_secondo),
                         in_centinaia_ns(utente, tick_al_secondo)};
}

Alimentazione alimentazione_da(const std::vector<Alimentatore>& alimentatori) {
  bool linea_spenta = false;
  bool batteria = false;
  bool scarica = false;
  for (const Alimentatore& a : alimentatori) {
    if (a.ambito == "Device") continue;
    if (a.tipo == "Battery") {
      batteria = true;
      if (a.stato == "Charging") return Alimentazione::Rete;
      // Only noted, not returned, because a later supply that is online must still win.
      if (a.stato == "Discharging") scarica = true;
    } else if (a.online == "1") {
      return Alimentazione::Rete;
    } else if (a.online == "0") {
      linea_spenta = true;
    }
  }
  if (scarica || (linea_spenta && batteria)) return Alimentazione::Batteria;
  return Alimentazione::Sconosciuta;
}

std::vector<Alimentatore> leggi_alimentatori(Piattaforma& p, const std::string& radice) {
  std::vector<Alimentatore> trovati;
  auto voci = p.elenca_cartella(radice);
  if (!voci) return trovati;
  auto leggi = [&](const std::string& cartella, std::string_view nome) {
    auto testo = p.leggi_file(unisci(cartella, nome));
    // Copies the text out, since the view would dangle once testo is gone.
    return testo ? std::string(senza_a_capo(*testo)) : std::string();
  };
  for (const VoceCartella& v : *voci) {
    std::string cartella = unisci(radice, v.nome);
    // The order must match the fields of Alimentatore.
    trovati.push_back(
        {leggi(cartella, "type"), leggi(cartella, "scope"), leggi(cartella, "online"), leggi(cartella, "status")});
  }
  return trovati;
}

}  // namespace linux_interno

Esito<TempiProcessore> Piattaforma::tempi_processore() {
  auto testo = leggi_file("/proc/stat");
  if (!testo) return motore::fallimento(std::move(testo).errore());
  auto tempi = linux_interno::tempi_da_proc_stat(*testo, ::sysconf(_SC_CLK_TCK));
  if (!tempi) return motore::fallimento(errore_senza_numero("/proc/stat: riga cpu non riconosciuta"));
  return *tempi;
}

Alimentazione Piattaforma::alimentazione() {
  return linux_interno::alimentazione_da(linux_interno::leggi_alimentatori(*this, "/sys/class/power_supply"));
}

void Piattaforma::priorita_di_sfondo() {
  // Affects only the calling thread, so the thread to be slowed must call this itself. Failures
  // are ignored and leave its priority as it was.
  pid_t tid = ::gettid();
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
  (void)::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, tid, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0));
}

Esito<uint64_t> Piattaforma::tempo_cpu_processo() {
  struct rusage uso {};
  if (::getrusage(RUSAGE_SELF, &uso) != 0) return motore::fallimento(errore_sistema(errno));
  using motore::aritmetica::prodotto;
  using motore::aritmetica::somma;
  auto centinaia_ns = [](const struct timeval& t) {
    // 2 s and 500,000 µs give 20,000,000 + 5,000,000 = 25,000,000.
    return somma(prodotto(static_cast<uint64_t>(t.tv_sec), 10'000'000), static_cast<uint64_t>(t.tv_usec) * 10);
  };
  return somma(centinaia_ns(uso.ru_utime), centinaia_ns(uso.ru_stime));
}

}  // namespace piattaforma
