/*
 * Turns the configuration into byte and millisecond limits once, then judges files against them
 * without touching any state. regole_da() builds the limits that decidi() compares with a scanned
 * file and its previous entry. The other two functions stand apart and reduce counts and times to
 * a whole number.
 */
#include "motore/salvataggio/regole.hpp"

#include <algorithm>
#include <cmath>

#include "motore/aritmetica.hpp"

namespace motore::salvataggio {

namespace ar = aritmetica;

namespace {
constexpr uint64_t MS_PER_ORA = 3'600'000;
}  // namespace

uint64_t limite_dimensione(const config::Config& config) {
  uint64_t mb = config.fileGrandiAttivi ? std::clamp(config.maxFileMB, LIMITE_MINIMO_MB, LIMITE_MASSIMO_MB)
                                        : LIMITE_MINIMO_MB;
  return mb * ar::MIB;  // at most 50000 MiB: no overflow
}

Regole regole_da(const config::Config& config) {
  return Regole{ar::prodotto(config.grandiMB, ar::MIB), ar::con_segno(ar::prodotto(config.grandiOgniOre, MS_PER_ORA)),
                limite_dimensione(config)};
}

Decisione decidi(const Regole& regole, const stato::InfoFile& trovato, const stato::InfoFile* precedente,
                 int64_t adesso_ms) {
  // Tested before the size limit, so a file stored earlier stays Invariato even if the limit has
  // since dropped below its size.
  if (precedente != nullptr && precedente->size == trovato.size && precedente->mtimeMs == trovato.mtimeMs) {
    return Decisione::Invariato;
  }
  if (precedente != nullptr && precedente->caricatoIl && trovato.size > regole.grandi_byte) {
    int64_t caricato = *precedente->caricatoIl;
    if (caricato <= adesso_ms && ar::differenza(adesso_ms, caricato) < regole.finestra_ms) {
      return Decisione::Rimandato;
    }
  }
  if (trovato.size > regole.limite_byte) return Decisione::Saltato;
  return Decisione::DaCaricare;
}

uint64_t cancellazioni_ammesse(uint64_t precedenti, double percento) {
  // Rounded up: 101 entries at 25 percent give 25.25, so 26 may vanish; 30 entries at 50 percent
  // give 15, which the minimum raises to 20.
  double quota = std::ceil(static_cast<double>(precedenti) * percento / 100.0);
  return std::max(CANCELLAZIONI_SEMPRE_AMMESSE, ar::da_reale(quota));
}

uint64_t cpu_media_percento(uint64_t cpu_100ns, std::chrono::nanoseconds trascorso, unsigned processori) {
  double cpu_secondi = static_cast<double>(cpu_100ns) / 10'000'000.0;
  double secondi = trascorso.count() > 0 ? static_cast<double>(trascorso.count()) / 1e9 : 0.0;
  double p = processori == 0 ? 1.0 : static_cast<double>(processori);
  // For example, 60,000,000 units are 6 s of processor time; over 10 s on 4 processors that is 15
  // percent.
  return ar::da_reale(std::round(cpu_secondi * 100.0 / std::max(secondi, 1.0) / p));
}

}  // namespace motore::salvataggio
