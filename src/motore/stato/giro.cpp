#include "motore/stato/giro.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "motore/ai/codex.hpp"
#include "motore/ai/scoperte.hpp"
#include "motore/ai/sorgenti.hpp"
#include "motore/config.hpp"
#include "motore/r2/client.hpp"
#include "motore/salvataggio/salvataggio.hpp"
#include "motore/segreti/file.hpp"
#include "motore/stato/blocco.hpp"
#include "motore/stato/stato.hpp"

namespace motore::stato {

namespace {

constexpr std::string_view INFO = "INFO";
constexpr std::string_view WARN = "WARN";
constexpr std::string_view ERR = "ERR";
constexpr double BYTE_PER_MB = 1048576.0;

// What the backup needs of the secrets. The secrets record itself is
// dropped (and wiped) as soon as this is made.
struct Accesso {
  r2::ClientR2 client;
  cifratura::Chiave chiave;
};

Esito<Accesso> accesso_al_bucket(const config::Config& config) {
  auto segreti = segreti::carica();
  if (!segreti) return fallimento(std::move(segreti).errore());
  auto chiave = segreti::chiave_bucket(*segreti, config);
  if (!chiave) return fallimento(fmt::format("nessuna chiave per {}", segreti::nome_chiave_bucket(config)));
  return Accesso{r2::ClientR2::nuovo(segreti->endpoint, segreti->accessKeyId, segreti->secretAccessKey, config.bucket),
                 std::move(*chiave)};
}

// Steps from the configuration to the records, with the run lock held.
Esito<Riepilogo> giro_sotto_blocco(StatoCondiviso& condiviso, bool forza, const dettaglio::OpzioniGiro& opzioni) {
  auto caricata = config::carica();
  if (!caricata) return fallimento(std::move(caricata).errore());
  config::Config config = std::move(caricata).valore();
  if (config.bucket.empty()) return fallimento(std::string(MANCA_IL_BUCKET));

  (void)ai::scansiona_sessioni_codex();
  // The reports are matched against the configured sources only: a path
  // inside an extra source is a discovery already.
  if (uint64_t nuovi = ai::raccogli_segnalazioni(config.sorgenti); nuovi > 0) {
    scrivi_log(INFO, fmt::format("{} percorsi nuovi segnalati dalle AI", nuovi));
  }
  config = ai::aggiungi_sorgenti_ai(std::move(config));

  auto accesso = accesso_al_bucket(config);
  if (!accesso) return fallimento(std::move(accesso).errore());

  // A stop asked of an earlier run (or before this one) must not end this one.
  condiviso.uscita = false;
  scrivi_log(INFO, testo_inizio_giro(config.bucket, config.prefisso));

  std::vector<std::string> avvisi_istantanea;
  if (config.istantaneaSistema) avvisi_istantanea = scatta_istantanea(opzioni.istantanea);

  salvataggio::ContestoGiro contesto{config, accesso->client, condiviso, accesso->chiave, forza};
  auto fatto = opzioni.salvataggio ? opzioni.salvataggio(contesto) : salvataggio::esegui_salvataggio(contesto);
  if (!fatto) {
    // The start is in the log already: say there why the run ends here.
    for (const std::string& a : avvisi_istantanea) scrivi_log(WARN, a);
    scrivi_log(ERR, fatto.errore());
    return fallimento(std::move(fatto).errore());
  }
  Riepilogo r = std::move(fatto).valore();
  r.avvisi.insert(r.avvisi.end(), std::make_move_iterator(avvisi_istantanea.begin()),
                  std::make_move_iterator(avvisi_istantanea.end()));
  for (const std::string& a : r.avvisi) scrivi_log(WARN, a);
  scrivi_log(INFO, testo_fine_giro(r));
  scrivi_record_giro(r);
  return r;
}

}  // namespace

std::string testo_inizio_giro(std::string_view bucket, std::string_view prefisso) {
  std::string dopo = prefisso.empty() ? std::string() : fmt::format(", prefisso {}", prefisso);
  return fmt::format("giro iniziato (bucket {}{})", bucket, dopo);
}

std::string testo_fine_giro(const Riepilogo& r) {
  return fmt::format(
      "giro finito: caricati {} ({} nuovi, {:.1f} MB), invariati {}, rimandati {}, cancellati {}, saltati {}, "
      "errori {}, avvisi {}, {}s, CPU media {}% del PC",
      r.caricati, r.nuovi, static_cast<double>(r.byte) / BYTE_PER_MB, r.invariati, r.rimandati, r.cancellati,
      r.saltati, r.errori.size(), r.avvisi.size(), r.secondi, r.cpuMediaPercento);
}

EsitoGiro esegui_giro(std::shared_ptr<StatoCondiviso> stato, bool forza) {
  return dettaglio::esegui_giro(std::move(stato), forza, {});
}

EsitoGiro dettaglio::esegui_giro(std::shared_ptr<StatoCondiviso> stato, bool forza, const OpzioniGiro& opzioni) {
  BloccoGiro blocco = prendi_blocco_giro();
  switch (blocco.stato) {
    case BloccoGiro::Stato::Occupato:
      scrivi_log(INFO, GIRO_GIA_IN_CORSO);
      return std::optional<Riepilogo>{};
    case BloccoGiro::Stato::Errore:
      // Not the busy ending: no run can work here until this is mended.
      scrivi_log(ERR, blocco.errore);
      return fallimento(std::move(blocco.errore));
    case BloccoGiro::Stato::Preso:
      break;
  }
  Esito<Riepilogo> r = giro_sotto_blocco(*stato, forza, opzioni);
  // The records are written; now the lock, then the shared record.
  blocco.blocco.reset();
  stato.reset();
  if (!r) return fallimento(std::move(r).errore());
  return std::optional<Riepilogo>(std::move(r).valore());
}

}  // namespace motore::stato
