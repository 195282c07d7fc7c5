// A scripted platform for the coding-agent tests: the real file system, with
// reads and whole-file replacements of chosen paths made to fail and the
// running program placed where the test says.

#pragma once

#include <cerrno>
#include <set>
#include <string>

#include "supporto/supporto.hpp"

namespace prove {

class PiattaformaConGuasti : public PiattaformaFinta {
 public:
  std::optional<std::string> eseguibile;
  std::set<std::string> illeggibili;     // reading fails: no access
  std::set<std::string> non_scrivibili;  // replacing fails: disk full

  piattaforma::Esito<std::string> programma_corrente() override {
    if (eseguibile) return *eseguibile;
    return Piattaforma::programma_corrente();
  }
  piattaforma::Esito<std::string> leggi_file(const std::string& percorso) override {
    if (illeggibili.count(percorso)) return motore::fallimento(piattaforma::errore_sistema(EACCES));
    return Piattaforma::leggi_file(percorso);
  }
  piattaforma::Esito<std::string> leggi_file_regolare(const std::string& percorso, uint64_t massimo) override {
    if (illeggibili.count(percorso)) return motore::fallimento(piattaforma::errore_sistema(EACCES));
    return Piattaforma::leggi_file_regolare(percorso, massimo);
  }
  piattaforma::Esito<std::unique_ptr<piattaforma::Sostituzione>> apri_sostituzione(
      const std::string& percorso, const std::string& temporaneo, piattaforma::OpzioniFile opzioni) override {
    if (non_scrivibili.count(percorso)) return motore::fallimento(piattaforma::errore_sistema(ENOSPC));
    return Piattaforma::apri_sostituzione(percorso, temporaneo, opzioni);
  }
};

}  // namespace prove
