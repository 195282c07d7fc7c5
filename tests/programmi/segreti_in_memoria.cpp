// A desktop program with the fake host that sends the bucket commands a
// secret access key and a passphrase, the way the page does, and looks at
// every block of memory that the program frees with operator delete
// meanwhile, on any thread: none may still hold either of them, or 16
// bytes of one (each copy must be wiped before it is freed).
//
// The form comes from the environment: TARVO_PROVA_BUCKET,
// TARVO_PROVA_ENDPOINT, TARVO_PROVA_ACCESS, TARVO_PROVA_SECRET (the
// server's own secret) and TARVO_PROVA_FRASE; the state folder, the
// configuration and the server's routing as for the real program. It
// prints each command's answer on a line, then one line "trovato: ..." per
// block found, then "fatto".

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "motore/json/record.hpp"
#include "motore/segreto.hpp"
#include "supporto/ospite_finto.hpp"
#include "tarvo_lib/app.hpp"
#include "tarvo_lib/avvio.hpp"

namespace {

// A secret the server does not know, for the failure of the access test.
constexpr const char* SEGRETO_SBAGLIATO = "SEGRETO-SBAGLIATO-0123456789-abcdefghij";
constexpr std::size_t PEZZO = 16;

std::atomic<bool> armato{false};
struct Marcatore {
  std::string nome;
  const char* testo = nullptr;
  std::size_t n = 0;
};
Marcatore marcatori[3];
std::atomic<int> trovati[3];

void controlla(const void* p, std::size_t n) {
  if (!armato.load(std::memory_order_relaxed) || p == nullptr) return;
  for (int i = 0; i < 3; ++i) {
    const Marcatore& m = marcatori[i];
    // Any 16 bytes of it, so that a piece left by a buffer that grew counts.
    for (std::size_t da = 0; da + PEZZO <= m.n; ++da) {
      if (n >= PEZZO && ::memmem(p, n, m.testo + da, PEZZO) != nullptr) {
        trovati[i].fetch_add(1);
        break;
      }
    }
  }
}

void* riserva(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void libera(void* p) noexcept {
  if (p == nullptr) return;
  controlla(p, ::malloc_usable_size(p));
  std::free(p);
}

std::string variabile(const char* nome) {
  const char* v = std::getenv(nome);
  if (v == nullptr) {
    std::fprintf(stderr, "manca %s\n", nome);
    std::exit(2);
  }
  return v;
}

}  // namespace

void* operator new(std::size_t n) { return riserva(n); }
void* operator new[](std::size_t n) { return riserva(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept { libera(p); }
void operator delete[](void* p) noexcept { libera(p); }
void operator delete(void* p, std::size_t) noexcept { libera(p); }
void operator delete[](void* p, std::size_t) noexcept { libera(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { libera(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { libera(p); }

int main() {
  const char* segreto = std::getenv("TARVO_PROVA_SECRET");
  const char* frase = std::getenv("TARVO_PROVA_FRASE");
  if (segreto == nullptr || frase == nullptr) return 2;
  marcatori[0] = {"il segreto", segreto, std::strlen(segreto)};
  marcatori[1] = {"la frase", frase, std::strlen(frase)};
  marcatori[2] = {"il segreto sbagliato", SEGRETO_SBAGLIATO, std::strlen(SEGRETO_SBAGLIATO)};

  // The page's forms, each one text held where it is wiped.
  const std::string bucket = variabile("TARVO_PROVA_BUCKET");
  const std::string endpoint = variabile("TARVO_PROVA_ENDPOINT");
  const std::string access = variabile("TARVO_PROVA_ACCESS");
  auto modulo = [&](const char* secret, const char* f, const std::string& b) {
    motore::TestoSegreto t;
    t.reserve(4096);
    t += R"({"bucket":)" + motore::json::scrivi_testo(b) + R"(,"endpoint":)" + motore::json::scrivi_testo(endpoint) +
         R"(,"accessKey":)" + motore::json::scrivi_testo(access) + R"(,"fileToken":"","secret":")";
    t += secret;
    t += R"(","frase":")";
    t += f;
    t += R"("})";
    return t;
  };
  struct Passo {
    const char* comando;
    motore::TestoSegreto argomenti;
  };
  std::vector<Passo> passi;
  passi.push_back({"r2_prova", modulo(segreto, "", bucket)});
  passi.push_back({"r2_salva", modulo(segreto, frase, bucket)});
  passi.push_back({"r2_salva", modulo(segreto, frase, bucket)});
  passi.push_back({"r2_salva", modulo(segreto, "un'altra frase abbastanza lunga", bucket)});
  passi.push_back({"r2_salva", modulo(segreto, "", bucket)});
  passi.push_back({"r2_prova", modulo(SEGRETO_SBAGLIATO, frase, bucket)});
  passi.push_back({"r2_salva", modulo(segreto, frase, "ab")});

  prove::OspiteFinto ospite;
  auto servizi = std::make_shared<tarvo_lib::Servizi>(*tarvo_lib::servizi_reali());
  servizi->avvia_pianificatore = [](const tarvo_lib::ManigliaApp&) {};
  servizi->abilita_avvio_automatico = [] {};
  std::vector<std::string> risposte;
  std::size_t prossimo = 0;
  // One command at a time, each sent once the previous one has answered.
  std::function<void(tarvo_lib::Gestori&)> invia = [&](tarvo_lib::Gestori& g) {
    if (prossimo == passi.size()) {
      ospite.esci(0);
      return;
    }
    Passo& p = passi[prossimo++];
    g.comando(p.comando, std::string(p.argomenti), [&](tarvo_lib::Risposta r) {
      risposte.push_back((r.ok ? "ok " : "errore ") + r.testo);
      invia(g);
    });
  };
  ospite.copione = [&](tarvo_lib::Gestori& g, prove::OspiteFinto&) {
    armato.store(true);
    invia(g);
  };
  int codice = tarvo_lib::esegui_app(ospite, {"tarvo"}, servizi);
  passi.clear();
  armato.store(false);
  for (const std::string& r : risposte) std::printf("%s\n", r.c_str());
  for (int i = 0; i < 3; ++i) {
    if (int n = trovati[i].load(); n > 0) std::printf("trovato: %s in %d blocchi\n", marcatori[i].nome.c_str(), n);
  }
  std::printf("fatto\n");
  std::fflush(stdout);
  return codice;
}
