#include "tarvo_lib/smistamento.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "motore/config.hpp"
#include "tarvo_lib/argomenti.hpp"
#include "tarvo_lib/comandi_stato.hpp"
#include "tarvo_lib/comandi_storico.hpp"
#include "tarvo_lib/compiti.hpp"

namespace tarvo_lib {

namespace {

// ---- the arguments of the commands, each in the order the command takes them --

struct Nessuno {};
template <class V>
void descrivi_argomenti(V&, Nessuno&) {}

struct ArgAttiva {
  bool attiva = false;
};
template <class V>
void descrivi_argomenti(V& v, ArgAttiva& a) {
  v("attiva", a.attiva);
}

struct ArgQuanti {
  uint64_t quanti = 0;
};
template <class V>
void descrivi_argomenti(V& v, ArgQuanti& a) {
  v("quanti", a.quanti);
}

struct ArgNuova {
  motore::config::Config nuova;
};
template <class V>
void descrivi_argomenti(V& v, ArgNuova& a) {
  v("nuova", a.nuova);
}

struct ArgAttivaFacoltativo {
  std::optional<bool> attiva;
};
template <class V>
void descrivi_argomenti(V& v, ArgAttivaFacoltativo& a) {
  v("attiva", a.attiva);
}

struct ArgPercorso {
  std::string percorso;
};
template <class V>
void descrivi_argomenti(V& v, ArgPercorso& a) {
  v("percorso", a.percorso);
}

struct ArgAiCollega {
  std::string agente;
  bool attiva = false;
};
template <class V>
void descrivi_argomenti(V& v, ArgAiCollega& a) {
  v("agente", a.agente);
  v("attiva", a.attiva);
}

struct ArgFileToken {
  std::string fileToken;
};
template <class V>
void descrivi_argomenti(V& v, ArgFileToken& a) {
  v("fileToken", a.fileToken);
}

struct ArgR2Prova {
  std::string bucket, endpoint, accessKey, secret, fileToken;
};
template <class V>
void descrivi_argomenti(V& v, ArgR2Prova& a) {
  v("bucket", a.bucket);
  v("endpoint", a.endpoint);
  v("accessKey", a.accessKey);
  v.segreto("secret", a.secret);
  v("fileToken", a.fileToken);
}

struct ArgR2Salva {
  std::string bucket, endpoint, accessKey, secret, fileToken, frase;
};
template <class V>
void descrivi_argomenti(V& v, ArgR2Salva& a) {
  v("bucket", a.bucket);
  v("endpoint", a.endpoint);
  v("accessKey", a.accessKey);
  v.segreto("secret", a.secret);
  v("fileToken", a.fileToken);
  v.segreto("frase", a.frase);
}

struct ArgSfoglia {
  std::optional<std::string> sorgente;
  std::string cartella;
  bool aggiorna = false;
};
template <class V>
void descrivi_argomenti(V& v, ArgSfoglia& a) {
  v("sorgente", a.sorgente);
  v("cartella", a.cartella);
  v("aggiorna", a.aggiorna);
}

struct ArgVersioni {
  std::string sorgente, percorso;
};
template <class V>
void descrivi_argomenti(V& v, ArgVersioni& a) {
  v("sorgente", a.sorgente);
  v("percorso", a.percorso);
}

struct ArgRipristina {
  std::string sorgente, percorso;
  std::optional<std::string> data, versione, destinazione;
  bool sovrascrivi = false;
};
template <class V>
void descrivi_argomenti(V& v, ArgRipristina& a) {
  v("sorgente", a.sorgente);
  v("percorso", a.percorso);
  v("data", a.data);
  v("versione", a.versione);
  v("destinazione", a.destinazione);
  v("sovrascrivi", a.sovrascrivi);
}

struct ArgAnteprima {
  std::string nome;
};
template <class V>
void descrivi_argomenti(V& v, ArgAnteprima& a) {
  v("nome", a.nome);
}

// ---- the bodies, as the table calls them -------------------------------------

Risposta corpo_info(const ManigliaApp&, const Nessuno&) { return Risposta::valore(info()); }
Risposta corpo_stato_app(const ManigliaApp&, const Nessuno&) { return Risposta::valore(stato_app()); }
Risposta corpo_pausa(const ManigliaApp& m, const ArgAttiva& a) { return Risposta::valore(pausa(m, a.attiva)); }
Risposta corpo_salva_adesso(const ManigliaApp& m, const Nessuno&) { return Risposta::valore(salva_adesso(m)); }
Risposta corpo_log_di_oggi(const ManigliaApp&, const Nessuno&) { return Risposta::valore(log_di_oggi()); }
Risposta corpo_riepilogo_indice(const ManigliaApp&, const Nessuno&) {
  motore::Esito<std::string> r = riepilogo_indice();
  return r ? Risposta::valore(std::move(r).valore()) : Risposta::errore(std::move(r).errore());
}
Risposta corpo_storico(const ManigliaApp&, const ArgQuanti& a) { return Risposta::valore(storico(a.quanti)); }

// Reads the arguments, then runs the body: what the table holds per command.
using Esecutore = Risposta (*)(const ManigliaApp&, std::string_view nome, std::string_view argomenti);

template <class A, Risposta (*corpo)(const ManigliaApp&, const A&)>
Risposta esegui(const ManigliaApp& m, std::string_view nome, std::string_view testo) {
  motore::Esito<A> a = leggi_argomenti<A>(nome, testo);
  if (!a) return Risposta::errore(std::move(a).errore());
  return corpo(m, *a);
}

// A command whose body is not built yet: its arguments are still read by
// the same rules.
template <class A>
Risposta da_fare(const ManigliaApp&, std::string_view nome, std::string_view testo) {
  motore::Esito<A> a = leggi_argomenti<A>(nome, testo);
  if (!a) return Risposta::errore(std::move(a).errore());
  return Risposta::errore(fmt::format(fmt::runtime(COMANDO_DA_FARE), nome));
}

struct Comando {
  std::string_view nome;
  Modo modo;
  Esecutore esegui;
};

constexpr Modo S = Modo::sincrono;
constexpr Modo A = Modo::asincrono;

// The one table of the page's commands.
constexpr Comando TABELLA[] = {
    {"info", S, esegui<Nessuno, corpo_info>},
    {"stato_app", S, esegui<Nessuno, corpo_stato_app>},
    {"pausa", S, esegui<ArgAttiva, corpo_pausa>},
    {"salva_adesso", S, esegui<Nessuno, corpo_salva_adesso>},
    {"log_di_oggi", S, esegui<Nessuno, corpo_log_di_oggi>},
    {"riepilogo_indice", S, esegui<Nessuno, corpo_riepilogo_indice>},
    {"storico", S, esegui<ArgQuanti, corpo_storico>},
    {"config_leggi", S, da_fare<Nessuno>},
    {"config_salva", S, da_fare<ArgNuova>},
    {"avvio_automatico", S, da_fare<ArgAttivaFacoltativo>},
    {"apri_in_esplora", S, da_fare<ArgPercorso>},
    {"ai_stato", S, da_fare<Nessuno>},
    {"ai_collega", S, da_fare<ArgAiCollega>},
    {"ai_ignora", S, da_fare<ArgPercorso>},
    {"r2_leggi", S, da_fare<Nessuno>},
    {"r2_da_file", S, da_fare<ArgFileToken>},
    {"r2_prova", A, da_fare<ArgR2Prova>},
    {"r2_salva", A, da_fare<ArgR2Salva>},
    {"sfoglia", A, da_fare<ArgSfoglia>},
    {"versioni", A, da_fare<ArgVersioni>},
    {"ripristina", A, da_fare<ArgRipristina>},
    {"anteprima", A, da_fare<ArgAnteprima>},
};

}  // namespace

std::vector<DescrizioneComando> comandi() {
  std::vector<DescrizioneComando> elenco;
  for (const Comando& c : TABELLA) elenco.push_back({c.nome, c.modo});
  return elenco;
}

std::string comando_non_trovato(std::string_view nome) { return fmt::format("command {} not found", nome); }

bool smista_comando(const ManigliaApp& m, std::string_view nome, std::string_view argomenti, const Rispondi& rispondi) {
  const Comando* trovato = nullptr;
  for (const Comando& c : TABELLA) {
    if (c.nome == nome) trovato = &c;
  }
  if (trovato == nullptr) return false;
  if (trovato->modo == Modo::sincrono) {
    rispondi(trovato->esegui(m, trovato->nome, argomenti));
  } else {
    avvia_compito(
        m.host(), [m, trovato, testo = std::string(argomenti)] { return trovato->esegui(m, trovato->nome, testo); },
        rispondi);
  }
  return true;
}

}  // namespace tarvo_lib
