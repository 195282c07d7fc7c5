// Test support: a temporary folder per test and a scripted platform.

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "piattaforma/piattaforma.hpp"

namespace prove {

// A fresh folder removed at the end of the test.
class CartellaTemporanea {
 public:
  CartellaTemporanea();
  ~CartellaTemporanea();
  CartellaTemporanea(const CartellaTemporanea&) = delete;
  CartellaTemporanea& operator=(const CartellaTemporanea&) = delete;

  const std::string& percorso() const { return percorso_; }
  std::string operator/(std::string_view nome) const;

 private:
  std::string percorso_;
};

// The real system with a scripted environment: only the variables set here
// exist, known folders come from the table (missing ones cannot be had), the
// clock stands where it is set, and console lines are captured.
//
// Time never really passes in it: the monotonic clock stands at monotono,
// and dormi() does not sleep but records the duration and moves monotono
// (and ora, when set) forward by it (unless sonno_avanza is false), then
// calls al_sonno (outside every lock
// of the fake, so that it may block, flip flags or start threads). The
// processor times, the power source, the process's processor time and the
// number of processors are scripted; the background priority is only
// counted. Set the public members before the code under test runs on other
// threads, read them after those threads end; the methods may be called
// from any thread at once.
class PiattaformaFinta : public piattaforma::Piattaforma {
 public:
  std::map<std::string, std::string, std::less<>> variabili;
  std::map<piattaforma::CartellaNota, std::string> cartelle;
  std::optional<piattaforma::Istante> ora;

  piattaforma::IstanteMonotono monotono{};
  bool sonno_avanza = true;  // false: dormi() only records, the clocks stand still
  std::function<void(std::chrono::nanoseconds)> al_sonno;
  // Each call of tempi_processore() moves the counters as a processor this
  // busy would (so any two successive readings measure it), unless tempi is
  // set, which then answers instead.
  uint32_t occupato = 0;
  std::function<piattaforma::Esito<piattaforma::TempiProcessore>()> tempi;
  piattaforma::Alimentazione corrente = piattaforma::Alimentazione::Rete;
  std::function<piattaforma::Alimentazione()> corrente_variabile;  // answers instead of corrente when set
  piattaforma::Esito<uint64_t> cpu_processo = uint64_t{0};
  unsigned processori = 4;
  // programma_corrente() answers it when set.
  std::optional<std::string> programma;
  // leggi_file() of a path for which it says true fails with EACCES.
  std::function<bool(const std::string&)> lettura_negata;

  std::optional<std::string> variabile(std::string_view nome) override;
  void togli_variabile(std::string_view nome) override;
  std::optional<std::string> cartella_nota(piattaforma::CartellaNota quale) override;
  piattaforma::Istante adesso() override;
  void scrivi_console(bool su_errore, std::string_view testo) override;
  // Whether standard output and standard error count as terminals (set
  // before use); never the real streams, which depend on how a test is run.
  bool uscita_terminale = false;
  bool errori_terminale = false;
  bool uscita_su_terminale(bool su_errore) override { return su_errore ? errori_terminale : uscita_terminale; }

  piattaforma::IstanteMonotono adesso_monotono() override;
  void dormi(std::chrono::nanoseconds durata) override;
  piattaforma::Esito<piattaforma::TempiProcessore> tempi_processore() override;
  piattaforma::Alimentazione alimentazione() override;
  void priorita_di_sfondo() override;
  piattaforma::Esito<uint64_t> tempo_cpu_processo() override;
  unsigned numero_processori() override;
  piattaforma::Esito<std::string> programma_corrente() override;
  piattaforma::Esito<std::string> leggi_file(const std::string& percorso) override;

  std::vector<std::string> uscita() const;
  std::vector<std::string> errori() const;

  // Every dormi() so far, in call order.
  std::vector<std::chrono::nanoseconds> sonni() const;
  // The sum of the sleeps so far.
  std::chrono::nanoseconds dormito() const;
  // How many times tempi_processore(), alimentazione() and
  // priorita_di_sfondo() were called.
  unsigned letture_tempi() const;
  unsigned letture_corrente() const;
  unsigned chiamate_priorita() const;

 private:
  mutable std::mutex guardia_;
  std::vector<std::string> uscita_, errori_;
  std::vector<std::chrono::nanoseconds> sonni_;
  piattaforma::TempiProcessore contatori_;
  unsigned letture_tempi_ = 0, letture_corrente_ = 0, chiamate_priorita_ = 0;
};

// Reads and writes whole files for test set-up and checks.
std::string leggi(const std::string& percorso);
void scrivi(const std::string& percorso, std::string_view dati);
// Writes a shell script (its first line "#!/bin/sh" is added) and makes it
// executable: a fake program for the tests of child processes.
void scrivi_programma(const std::string& percorso, std::string_view corpo);

// The names in a folder, sorted ("." and ".." left out).
std::vector<std::string> voci(const std::string& cartella);

// What a folder holds at any depth, by path relative to it: a link (not
// followed) as "-> " and its target, a regular file as file(its path);
// folders themselves are not listed. Empty when the folder does not exist.
std::map<std::string, std::string> albero(const std::filesystem::path& radice,
                                          const std::function<std::string(const std::string&)>& file);

// Runs f(0) .. f(n-1) each in a child process forked from this one, all
// started together once every one is forked, and waits for them. Each gives
// back its faults (empty: none); the result holds every child's faults,
// prefixed by its index, and a child that died or could not be started
// counts as a fault. The children share everything this process holds at
// the fork (the installed platform included) and end without running this
// process's exit handlers. REQUIRES: no other thread of this process is
// running.
std::vector<std::string> in_processi(int n, const std::function<std::vector<std::string>(int)>& f);

// Sets the process's time zone (TZ, in any form the C library reads: a
// POSIX rule such as "CET-1CEST,M3.5.0,M10.5.0/3" needs no zone files) for
// its lifetime, and puts back the previous one.
class FusoOrario {
 public:
  explicit FusoOrario(const std::string& tz);
  ~FusoOrario();
  FusoOrario(const FusoOrario&) = delete;
  FusoOrario& operator=(const FusoOrario&) = delete;

 private:
  std::optional<std::string> precedente_;
};

// n bytes that look random and never compress, the same for the same seed.
std::string byte_casuali(std::size_t n, uint64_t seme);

// An instant from its UTC parts.
piattaforma::Istante istante(int anno, unsigned mese, unsigned giorno, unsigned ore = 0, unsigned minuti = 0,
                             unsigned secondi = 0, int64_t nanosecondi = 0);

}  // namespace prove
