#include "tarvo_lib/compiti.hpp"

#include <system_error>
#include <utility>

#include "tarvo_lib/invarianti.hpp"

namespace tarvo_lib {

namespace {

void esegui_compito(Ospite& ospite, const std::function<Risposta()>& corpo, const Rispondi& rispondi) {
  Risposta risposta = Risposta::errore(std::string(COMPITO_FALLITO));
  corpo_di_thread([&] { risposta = corpo(); });
  // Posting copies the answer; when even that fails there is no way left to
  // answer, and the thread ends like any stopped one.
  corpo_di_thread([&] { ospite.posta([rispondi, r = std::move(risposta)]() mutable { rispondi(std::move(r)); }); });
}

}  // namespace

void avvia_compito(Ospite& ospite, std::function<Risposta()> corpo, Rispondi rispondi) {
  try {
    avvia_thread([&ospite, corpo = std::move(corpo), rispondi] { esegui_compito(ospite, corpo, rispondi); });
  } catch (const std::system_error&) {
    rispondi(Risposta::errore(std::string(COMPITO_FALLITO)));
  }
}

}  // namespace tarvo_lib
