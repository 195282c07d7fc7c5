/*
 * Builds the JSON array by joining the text each record serializes for itself.
 */
#include "tarvo_lib/comandi_storico.hpp"

#include "motore/stato/riepilogo.hpp"

namespace tarvo_lib {

std::string storico(uint64_t quanti) {
  std::string risposta = "[";
  for (const motore::stato::Riepilogo& r : motore::stato::giri_recenti(quanti)) {
    // Size 1 means only the bracket is there, so no comma yet.
    if (risposta.size() > 1) risposta.push_back(',');
    risposta += r.serializza();
  }
  risposta.push_back(']');
  return risposta;
}

}  // namespace tarvo_lib
