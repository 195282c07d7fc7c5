// Test support: a temporary folder per test and a scripted platform.

#pragma once

#include <gtest/gtest.h>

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
class PiattaformaFinta : public piattaforma::Piattaforma {
 public:
  std::map<std::string, std::string, std::less<>> variabili;
  std::map<piattaforma::CartellaNota, std::string> cartelle;
  std::optional<piattaforma::Istante> ora;

  std::optional<std::string> variabile(std::string_view nome) override;
  std::optional<std::string> cartella_nota(piattaforma::CartellaNota quale) override;
  piattaforma::Istante adesso() override;
  void scrivi_console(bool su_errore, std::string_view testo) override;

  std::vector<std::string> uscita() const;
  std::vector<std::string> errori() const;

 private:
  mutable std::mutex guardia_;
  std::vector<std::string> uscita_, errori_;
};

// Reads and writes whole files for test set-up and checks.
std::string leggi(const std::string& percorso);
void scrivi(const std::string& percorso, std::string_view dati);

// The names in a folder, sorted ("." and ".." left out).
std::vector<std::string> voci(const std::string& cartella);

// Runs f(0) .. f(n-1) each in a child process forked from this one, all
// started together once every one is forked, and waits for them. Each gives
// back its faults (empty: none); the result holds every child's faults,
// prefixed by its index, and a child that died or could not be started
// counts as a fault. The children share everything this process holds at
// the fork (the installed platform included) and end without running this
// process's exit handlers. REQUIRES: no other thread of this process is
// running.
std::vector<std::string> in_processi(int n, const std::function<std::vector<std::string>(int)>& f);

// An instant from its UTC parts.
piattaforma::Istante istante(int anno, unsigned mese, unsigned giorno, unsigned ore = 0, unsigned minuti = 0,
                             unsigned secondi = 0, int64_t nanosecondi = 0);

}  // namespace prove
