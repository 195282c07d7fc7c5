// Test support: the built tarvo-cli run from outside, in a set-up of its own.
//
// Each PostoCli is a fresh temporary folder holding the child's home
// ("casa", also the coding agents' home), its state folder ("stato"), its
// configuration file ("config.json"), its temporary folder ("tmp") and its
// working folder (the folder itself). The child sees only these variables
// (plus what a test adds), so nothing of the machine's own set-up leaks in.
// The build names the program's path in TARVO_CLI_PROGRAMMA.

#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "supporto/processo.hpp"
#include "supporto/supporto.hpp"

namespace prove {

class PostoCli {
 public:
  PostoCli() {
    for (const char* c : {"casa", "stato", "tmp"}) std::filesystem::create_directories(t / c);
  }

  static std::string programma() { return TARVO_CLI_PROGRAMMA; }

  std::string percorso(std::string_view nome) const { return t / nome; }
  std::string config() const { return t / "config.json"; }
  std::string stato(std::string_view nome = {}) const {
    return nome.empty() ? t / "stato" : (std::filesystem::path(t / "stato") / nome).string();
  }

  Ambiente ambiente() const {
    Ambiente a = {
        {"HOME", t / "casa"},
        {"XDG_CONFIG_HOME", t / "casa/.config"},
        {"XDG_DATA_HOME", t / "casa/.local/share"},
        {"TARVO_CASA_AI", t / "casa"},
        {"TARVO_STATO", t / "stato"},
        {"TARVO_CONFIG", config()},
        {"TMPDIR", t / "tmp"},
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
    };
    for (const auto& [nome, valore] : extra) a[nome] = valore;
    return a;
  }

  // Makes the fake platform show this process the set-up as the child sees
  // it (its variables and known folders), so that what the test writes
  // through the engine is the child's: segreti.dat sealed with the child's
  // protection key, the configuration, the state folder.
  void come_il_figlio(PiattaformaFinta& p) const {
    for (const auto& [nome, valore] : ambiente()) p.variabili[nome] = valore;
    p.cartelle[piattaforma::CartellaNota::Profilo] = t / "casa";
    p.cartelle[piattaforma::CartellaNota::DatiLocali] = t / "casa/.local/share";
    p.cartelle[piattaforma::CartellaNota::DatiRoaming] = t / "casa/.config";
    p.cartelle[piattaforma::CartellaNota::Documenti] = t / "casa/Documents";
  }

  EsitoProcesso esegui(const std::vector<std::string>& argomenti, std::string_view ingresso = {},
                       std::optional<std::chrono::microseconds> uccidi_dopo = std::nullopt) const {
    return prove::esegui(programma(), argomenti, ambiente(), t.percorso(), ingresso, uccidi_dopo);
  }

  CartellaTemporanea t;
  Ambiente extra;  // added to (or replacing) the child's variables
};

}  // namespace prove
