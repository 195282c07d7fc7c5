// Several processes and threads saving one file while others read it: the
// configuration, the secrets and the discoveries, as the desktop program and
// the console program will write them at the same time.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "motore/ai/scoperte.hpp"
#include "motore/config.hpp"
#include "motore/segreti/file.hpp"
#include "supporto/supporto.hpp"

namespace motore {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

constexpr int PROCESSI = 3;
constexpr int SCRITTORI = 2;  // threads per process
constexpr int SALVATAGGI = 25;  // per writer

// One kind of file: how a value is saved into it and read back from it.
struct Tipo {
  const char* nome;
  std::function<Esito<void>(int)> salva;
  // The value the file holds, or the reader's error text.
  std::function<Esito<int>()> leggi;
};

int numero_dopo(std::string_view testo, std::string_view prefisso) {
  if (testo.substr(0, prefisso.size()) != prefisso) return -1;
  return std::stoi(std::string(testo.substr(prefisso.size())));
}

std::vector<Tipo> tipi() {
  return {
      {"configurazione",
       [](int v) {
         config::Config c;
         c.bucket = "b" + std::to_string(v);
         return config::salva(c);
       },
       []() -> Esito<int> {
         auto c = config::carica();
         if (!c) return fallimento(std::move(c).errore());
         return numero_dopo(c->bucket, "b");
       }},
      {"segreti",
       [](int v) {
         segreti::Segreti s;
         s.accessKeyId = "k" + std::to_string(v);
         return segreti::salva(s);
       },
       []() -> Esito<int> {
         auto s = segreti::carica();
         if (!s) return fallimento(std::move(s).errore());
         return numero_dopo(s->accessKeyId, "k");
       }},
      {"scoperte",
       [](int v) {
         ai::Scoperte s;
         s.ignorate = {"/p" + std::to_string(v)};
         return ai::salva_scoperte(s);
       },
       []() -> Esito<int> {
         auto l = ai::leggi_scoperte();
         if (l.stato != ai::StatoScoperte::Letto) return fallimento("stato " + std::to_string(int(l.stato)) + " " + l.errore);
         if (l.scoperte.ignorate.size() != 1) return fallimento(std::string("contenuto inatteso"));
         return numero_dopo(l.scoperte.ignorate[0], "/p");
       }},
  };
}

// The writers and one reader of one process; every failed save and every
// read that is not a whole saved value is a fault.
std::vector<std::string> scrivi_e_leggi(const Tipo& tipo, int processo) {
  std::vector<std::string> guasti[SCRITTORI + 1];
  std::atomic<int> finiti{0};
  std::vector<std::thread> th;
  for (int w = 0; w < SCRITTORI; ++w) {
    th.emplace_back([&, w] {
      for (int i = 0; i < SALVATAGGI; ++i) {
        int v = 1 + processo * 10000 + w * 1000 + i;
        if (auto r = tipo.salva(v); !r) guasti[w].push_back("salvataggio: " + r.errore());
      }
      ++finiti;
    });
  }
  th.emplace_back([&] {
    do {
      auto v = tipo.leggi();
      if (!v) {
        guasti[SCRITTORI].push_back("lettura: " + v.errore());
      } else if (*v < 0) {
        guasti[SCRITTORI].push_back("lettura: valore non scritto da nessuno");
      }
    } while (finiti.load() < SCRITTORI);
  });
  for (auto& t : th) t.join();
  std::vector<std::string> tutti;
  for (auto& g : guasti) tutti.insert(tutti.end(), g.begin(), g.end());
  return tutti;
}

TEST(ScrittoriConcorrenti, OgniLetturaVedeUnFileInteroEOgniSalvataggioRiesce) {
  for (const Tipo& tipo : tipi()) {
    SCOPED_TRACE(tipo.nome);
    prove::CartellaTemporanea t;
    prove::PiattaformaFinta finta;
    finta.variabili["TARVO_CONFIG"] = t / "config/tarvo.config.json";
    finta.variabili["TARVO_STATO"] = t / "stato";
    finta.cartelle[pf::CartellaNota::DatiLocali] = t / "dati";
    pf::Sostituto sostituto(finta);
    ASSERT_TRUE(tipo.salva(0));

    std::vector<std::string> guasti = prove::in_processi(PROCESSI, [&](int p) { return scrivi_e_leggi(tipo, p); });
    // A few are enough to see what went wrong.
    if (guasti.size() > 10) guasti.resize(10);
    EXPECT_EQ(guasti, std::vector<std::string>{});

    auto finale = tipo.leggi();
    ASSERT_TRUE(finale) << finale.errore();
    EXPECT_GT(*finale, 0);
    // Nothing is left beside the file.
    EXPECT_EQ(prove::voci(t / "config").size() + prove::voci(t / "stato").size(), 1u)
        << ::testing::PrintToString(prove::voci(t / "stato"));
  }
}

// Each thread names its own configuration file.
class ConfigPerThread : public prove::PiattaformaFinta {
 public:
  static thread_local std::string percorso;
  std::optional<std::string> variabile(std::string_view nome) override {
    if (nome == "TARVO_CONFIG") return percorso;
    return PiattaformaFinta::variabile(nome);
  }
};
thread_local std::string ConfigPerThread::percorso;

TEST(ScrittoriConcorrenti, IlPrimoCaricamentoDaMoltiProcessiCreaUnSoloFile) {
  constexpr int GIRI = 10;
  prove::CartellaTemporanea t;
  ConfigPerThread finta;
  finta.cartelle[pf::CartellaNota::Profilo] = t / "casa";
  pf::Sostituto sostituto(finta);
  auto giro = [&](int g) { return t / ("giro-" + std::to_string(g)); };

  // Every caller of every round gets the same configuration; nobody sees a
  // missing, partial or empty file.
  std::vector<std::string> guasti = prove::in_processi(8, [&](int) {
    std::vector<std::string> g[2];
    std::vector<std::thread> th;
    for (int i = 0; i < 2; ++i) {
      th.emplace_back([&, i] {
        for (int r = 0; r < GIRI; ++r) {
          ConfigPerThread::percorso = giro(r) + "/tarvo.config.json";
          auto c = config::carica();
          if (!c) {
            g[i].push_back(c.errore());
          } else if (c->sorgenti.size() != 1 || c->sorgenti[0].nome != "sistema") {
            g[i].push_back("configurazione inattesa");
          }
        }
      });
    }
    for (auto& x : th) x.join();
    g[0].insert(g[0].end(), g[1].begin(), g[1].end());
    return g[0];
  });
  if (guasti.size() > 10) guasti.resize(10);
  EXPECT_EQ(guasti, std::vector<std::string>{});
  for (int r = 0; r < GIRI; ++r) EXPECT_EQ(prove::voci(giro(r)), std::vector<std::string>{"tarvo.config.json"});
}

}  // namespace
}  // namespace motore
