/*
 * Turns each window request into one host call and keeps no state.
 */
#include "tarvo_lib/finestra.hpp"

namespace tarvo_lib {

void mostra_finestra(const ManigliaApp& m) { m.host().mostra_finestra(); }

void chiudi_in_vassoio(const ManigliaApp& m) { m.host().nascondi_finestra(); }

void seconda_istanza(const ManigliaApp& m) { mostra_finestra(m); }

}  // namespace tarvo_lib
