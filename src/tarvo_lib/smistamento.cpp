/*
 * Turns a command name and its argument text, as sent by the page, into a call of a typed
 * function, and the result into a Risposta. Each row of TABELLA joins a name and a mode to an
 * instance of esegui, which reads the text into the command's argument struct and passes that to
 * its body. smista_comando follows the mode, answering at once or from a task, while
 * esegui_comando runs the command directly and returns the answer. A new command needs an argument
 * struct with its descrivi_argomenti, a body and a row in the table.
 */
#include "tarvo_lib/smistamento.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "motore/config.hpp"
#include "motore/segreto.hpp"
#include "tarvo_lib/anteprima.hpp"
#include "tarvo_lib/argomenti.hpp"
#include "tarvo_lib/comandi_ai.hpp"
#include "tarvo_lib/comandi_bucket.hpp"
#include "tarvo_lib/comandi_impostazioni.hpp"
#include "tarvo_lib/comandi_ripristino.hpp"
#include "tarvo_lib/comandi_stato.hpp"
#include "tarvo_lib/comandi_storico.hpp"
#include "tarvo_lib/compiti.hpp"
#include "tarvo_lib/sfoglia.hpp"

namespace tarvo_lib {

namespace {

// ---- the arguments of the commands, each in the order the command takes them --

struct Nessuno {};
// Describes no keys, so that commands without arguments pass through the same esegui as the
// others.
template <class V>
void descrivi_argomenti(V&, Nessuno&) {}

struct ArgAttiva {
  bool attiva = false;
};
// The string is the key in the page's message and the member is where the value goes. Renaming the
// member changes nothing for the page; changing the string breaks the call from it.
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

// The optional keeps "no value" apart from false, and both reach avvio_automatico as they are.
struct ArgAttivaFacoltativo {
  std::optional<bool> attiva;
};
template <class V>
void descrivi_argomenti(V& v, ArgAttivaFacoltativo& a) {
  v("attiva", a.attiva);
}

// Shared by apri_in_esplora and ai_ignora: a field added here becomes an argument of both.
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

// Inherits its fields, so the body can pass it to r2_prova as a ModuloBucket. It must stay a
// different type from ArgR2Salva, since the type selects the descrivi_argomenti and the two
// commands read different keys.
struct ArgR2Prova : ModuloBucket {};
template <class V>
void descrivi_argomenti(V& v, ArgR2Prova& a) {
  v("bucket", a.bucket);
  v("endpoint", a.endpoint);
  v("accessKey", a.accessKey);
  // Secrets go through segreto instead of the plain call, which tells the visitor to treat them
  // apart; a new secret field needs the same.
  v.segreto("secret", a.secret);
  v("fileToken", a.fileToken);
}

struct ArgR2Salva : ModuloBucket {};
template <class V>
void descrivi_argomenti(V& v, ArgR2Salva& a) {
  v("bucket", a.bucket);
  v("endpoint", a.endpoint);
  v("accessKey", a.accessKey);
  v.segreto("secret", a.secret);
  v("fileToken", a.fileToken);
  // Read for r2_salva alone; in r2_prova the field keeps its initial value.
  v.segreto("frase", a.frase);
}

// Without sorgente the answer is the list of sources, and cartella then has no effect on it.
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

// Inheriting lets the body hand the struct to ripristina without copying fields. A field added to
// RichiestaPagina is not filled from the page until it also gets a line below.
struct ArgRipristina : RichiestaPagina {};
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
// Bodies name only the parameters they use but all keep the same shape, because esegui takes them
// as a template argument of that exact function type.
Risposta corpo_pausa(const ManigliaApp& m, const ArgAttiva& a) { return Risposta::valore(pausa(m, a.attiva)); }
Risposta corpo_salva_adesso(const ManigliaApp& m, const Nessuno&) { return Risposta::valore(salva_adesso(m)); }
Risposta corpo_log_di_oggi(const ManigliaApp&, const Nessuno&) { return Risposta::valore(log_di_oggi()); }
Risposta corpo_riepilogo_indice(const ManigliaApp&, const Nessuno&) {
  // The same conversion as da_esito, which is declared further down and so cannot be named here.
  motore::Esito<std::string> r = riepilogo_indice();
  return r ? Risposta::valore(std::move(r).valore()) : Risposta::errore(std::move(r).errore());
}
Risposta corpo_storico(const ManigliaApp&, const ArgQuanti& a) { return Risposta::valore(storico(a.quanti)); }

// Takes the result by value so that the text can be moved out of it, whichever side it is on.
Risposta da_esito(motore::Esito<std::string> r) {
  return r ? Risposta::valore(std::move(r).valore()) : Risposta::errore(std::move(r).errore());
}

Risposta corpo_config_leggi(const ManigliaApp&, const Nessuno&) { return da_esito(config_leggi()); }
Risposta corpo_config_salva(const ManigliaApp&, const ArgNuova& a) { return da_esito(config_salva(a.nuova)); }
Risposta corpo_avvio_automatico(const ManigliaApp&, const ArgAttivaFacoltativo& a) {
  return da_esito(avvio_automatico(a.attiva));
}
Risposta corpo_apri_in_esplora(const ManigliaApp&, const ArgPercorso& a) {
  return da_esito(apri_in_esplora(a.percorso));
}
Risposta corpo_ai_stato(const ManigliaApp&, const Nessuno&) { return Risposta::valore(ai_stato()); }
Risposta corpo_ai_collega(const ManigliaApp&, const ArgAiCollega& a) {
  return da_esito(ai_collega(a.agente, a.attiva));
}
Risposta corpo_ai_ignora(const ManigliaApp&, const ArgPercorso& a) { return da_esito(ai_ignora(a.percorso)); }
Risposta corpo_r2_leggi(const ManigliaApp&, const Nessuno&) { return Risposta::valore(r2_leggi()); }
Risposta corpo_r2_da_file(const ManigliaApp&, const ArgFileToken& a) { return da_esito(r2_da_file(a.fileToken)); }
Risposta corpo_r2_prova(const ManigliaApp&, const ArgR2Prova& a) { return da_esito(r2_prova(a)); }
// The finishing steps run on the task too, once the body has succeeded.
Risposta corpo_r2_salva(const ManigliaApp& m, const ArgR2Salva& a) {
  motore::Esito<std::string> r = r2_salva(a);
  // r is only tested here and moved afterwards, so the answer is formed after the finishing steps.
  // A failed save skips them and reports its error.
  if (r) dopo_r2_salva(m);
  return da_esito(std::move(r));
}
Risposta corpo_sfoglia(const ManigliaApp&, const ArgSfoglia& a) {
  return da_esito(sfoglia(a.sorgente, a.cartella, a.aggiorna));
}
Risposta corpo_versioni(const ManigliaApp&, const ArgVersioni& a) { return da_esito(versioni(a.sorgente, a.percorso)); }
Risposta corpo_ripristina(const ManigliaApp&, const ArgRipristina& a) { return da_esito(ripristina(a)); }
Risposta corpo_anteprima(const ManigliaApp&, const ArgAnteprima& a) { return da_esito(anteprima(a.nome)); }

// Reads the arguments, then runs the body: what the table holds per command.
using Esecutore = Risposta (*)(const ManigliaApp&, std::string_view nome, std::string_view argomenti);

// The body is a template argument, not a runtime one, so each instance is a plain function that
// fits Esecutore although the argument structs differ. For "storico", esegui<ArgQuanti,
// corpo_storico> reads quanti from the text and then calls storico with it. Pairing a body with
// the wrong struct does not compile.
template <class A, Risposta (*corpo)(const ManigliaApp&, const A&)>
Risposta esegui(const ManigliaApp& m, std::string_view nome, std::string_view testo) {
  motore::Esito<A> a = leggi_argomenti<A>(nome, testo);
  // Arguments that cannot be read end the command here, before its body has had any effect.
  if (!a) return Risposta::errore(std::move(a).errore());
  return corpo(m, *a);
}

// nome views a string literal and the table is static, so pointers to rows and views of their
// names stay valid for the whole program.
struct Comando {
  std::string_view nome;
  Modo modo;
  Esecutore esegui;
};

// A row marked S holds up the thread that calls smista_comando until its body ends; one marked A
// runs in a task. Slow work such as the bucket read in sfoglia belongs under A.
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
    {"config_leggi", S, esegui<Nessuno, corpo_config_leggi>},
    {"config_salva", S, esegui<ArgNuova, corpo_config_salva>},
    {"avvio_automatico", S, esegui<ArgAttivaFacoltativo, corpo_avvio_automatico>},
    {"apri_in_esplora", S, esegui<ArgPercorso, corpo_apri_in_esplora>},
    {"ai_stato", S, esegui<Nessuno, corpo_ai_stato>},
    {"ai_collega", S, esegui<ArgAiCollega, corpo_ai_collega>},
    {"ai_ignora", S, esegui<ArgPercorso, corpo_ai_ignora>},
    {"r2_leggi", S, esegui<Nessuno, corpo_r2_leggi>},
    {"r2_da_file", S, esegui<ArgFileToken, corpo_r2_da_file>},
    {"r2_prova", A, esegui<ArgR2Prova, corpo_r2_prova>},
    {"r2_salva", A, esegui<ArgR2Salva, corpo_r2_salva>},
    {"sfoglia", A, esegui<ArgSfoglia, corpo_sfoglia>},
    {"versioni", A, esegui<ArgVersioni, corpo_versioni>},
    {"ripristina", A, esegui<ArgRipristina, corpo_ripristina>},
    {"anteprima", A, esegui<ArgAnteprima, corpo_anteprima>},
};

}  // namespace

std::vector<DescrizioneComando> comandi() {
  std::vector<DescrizioneComando> elenco;
  // Built from the same table the dispatch searches, so a command cannot be listed and yet be
  // unknown to it.
  for (const Comando& c : TABELLA) elenco.push_back({c.nome, c.modo});
  return elenco;
}

// smista_comando sends nothing for an unknown name; this is the text for a caller that wants to
// report it.
std::string comando_non_trovato(std::string_view nome) { return fmt::format("command {} not found", nome); }

namespace {

// The match is exact, case included, and nullptr means an unknown name.
const Comando* trova(std::string_view nome) {
  for (const Comando& c : TABELLA) {
    if (c.nome == nome) return &c;
  }
  return nullptr;
}

}  // namespace

// Ignores the mode: an asynchronous command runs on the calling thread too, and the call lasts as
// long as the body. nullopt means an unknown name, whereas a command that failed still gives a
// Risposta.
std::optional<Risposta> esegui_comando(const ManigliaApp& m, std::string_view nome, std::string_view argomenti) {
  const Comando* c = trova(nome);
  if (c == nullptr) return std::nullopt;
  return c->esegui(m, c->nome, argomenti);
}

// The result says only whether the name is known. On false, rispondi has not been called; true
// also covers a command that answered with an error or whose task has not answered yet.
bool smista_comando(const ManigliaApp& m, std::string_view nome, std::string_view argomenti, const Rispondi& rispondi) {
  // The task below may run after this call has returned, when the caller's nome may be gone. It
  // therefore uses the row's own name, with copies of m and of the arguments.
  const Comando* trovato = trova(nome);
  if (trovato == nullptr) return false;
  if (trovato->modo == Modo::sincrono) {
    // Here the answer is delivered before smista_comando returns, so rispondi must cope with being
    // called from inside this call.
    rispondi(trovato->esegui(m, trovato->nome, argomenti));
  } else {
    // The task's own copy of the arguments may hold a secret or the
    // passphrase: it is wiped when the task is done.
    avvia_compito(
        m.host(),
        [m, trovato, testo = motore::TestoSegreto(argomenti)] { return trovato->esegui(m, trovato->nome, testo); },
        rispondi);
  }
  return true;
}

}  // namespace tarvo_lib
