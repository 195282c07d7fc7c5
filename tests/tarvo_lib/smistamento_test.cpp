/*
 * Exercises the command dispatch from a name and a JSON text to the single answer, including the
 * exact wording of argument errors. The fixture has two ways to send a command: sincrono expects
 * the answer before smista_comando returns, while asincrono waits for it in the host's queue and
 * then runs that queue itself. Later tests start tasks directly with avvia_compito to see what
 * happens when a body throws. The last test leaves the application out and feeds leggi_argomenti
 * with a record declared here.
 */
#include "tarvo_lib/smistamento.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "motore/config.hpp"
#include "supporto/banco_app.hpp"
#include "tarvo_lib/argomenti.hpp"
#include "tarvo_lib/compiti.hpp"

namespace tarvo_lib {
namespace {

using prove::BancoApp;

// The answer a dispatch gave, or none.
struct Esito {
  // The two members are separate because a name can be recognised without an answer having arrived
  // yet, and the tests tell these cases apart.
  bool gestito = false;
  std::optional<Risposta> risposta;
};

class Smistamento : public BancoApp {
 protected:
  // A sync command: answered before smista_comando returns.
  Esito sincrono(std::string_view nome, std::string_view argomenti) {
    Esito e;
    // The callback holds a reference to the local e, so it has to run before this function
    // returns. That is precisely the promise of a synchronous command.
    e.gestito = smista_comando(maniglia(), nome, argomenti, [&](Risposta r) {
      // Checked before the assignment, because a second answer would otherwise silently overwrite
      // the first.
      EXPECT_FALSE(e.risposta.has_value()) << "two answers";
      e.risposta = std::move(r);
    });
    return e;
  }
  // An async command: not answered before smista_comando returns; the
  // answer comes through the UI thread's queue.
  Risposta asincrono(std::string_view nome, std::string_view argomenti) {
    std::optional<Risposta> risposta;
    EXPECT_TRUE(smista_comando(maniglia(), nome, argomenti, [&](Risposta r) { risposta = std::move(r); }));
    // Nothing has run the queue yet, so an answer at this point could only have come directly from
    // the task or the dispatch.
    EXPECT_FALSE(risposta.has_value()) << nome << " answered on the calling thread";
    // First wait until the task has posted its answer, then run the queue on this thread. The
    // callback writes to the local variable above, which is still alive at that moment. The count
    // of 1 also shows that the command posted nothing else.
    EXPECT_TRUE(ospite.attendi_posta(1));
    EXPECT_EQ(ospite.esegui_posta(), 1u);
    EXPECT_TRUE(risposta.has_value());
    // If no answer came, the test goes on with an error text in place of reading an empty
    // optional, and the expectation above has already recorded the failure.
    return risposta.value_or(Risposta::errore("nessuna risposta"));
  }
};

TEST_F(Smistamento, LaTabellaDeiComandi) {
  // The vectors are compared element by element, so the order of the table counts as well as names
  // and modes. A new command has to be added here at the same position as in comandi().
  const std::vector<std::pair<std::string_view, Modo>> attesi = {
      {"info", Modo::sincrono},
      {"stato_app", Modo::sincrono},
      {"pausa", Modo::sincrono},
      {"salva_adesso", Modo::sincrono},
      {"log_di_oggi", Modo::sincrono},
      {"riepilogo_indice", Modo::sincrono},
      {"storico", Modo::sincrono},
      {"config_leggi", Modo::sincrono},
      {"config_salva", Modo::sincrono},
      {"avvio_automatico", Modo::sincrono},
      {"apri_in_esplora", Modo::sincrono},
      {"ai_stato", Modo::sincrono},
      {"ai_collega", Modo::sincrono},
      {"ai_ignora", Modo::sincrono},
      {"r2_leggi", Modo::sincrono},
      {"r2_da_file", Modo::sincrono},
      {"r2_prova", Modo::asincrono},
      {"r2_salva", Modo::asincrono},
      {"sfoglia", Modo::asincrono},
      {"versioni", Modo::asincrono},
      {"ripristina", Modo::asincrono},
      {"anteprima", Modo::asincrono},
  };
  std::vector<std::pair<std::string_view, Modo>> tabella;
  for (const DescrizioneComando& c : comandi()) tabella.emplace_back(c.nome, c.modo);
  EXPECT_EQ(tabella, attesi);
}

TEST_F(Smistamento, UnNomeCheNonECorrispondeANessunComando) {
  // The names include different case, a shortened and a lengthened name, surrounding spaces and a
  // trailing newline, so neither prefix matching nor trimming would pass.
  for (std::string_view nome :
       {"Info", "INFO", "inf", "info ", " info", "stato", "stato_app2", "r2_Prova", "", "pausa\n"}) {
    bool chiamato = false;
    EXPECT_FALSE(smista_comando(maniglia(), nome, "{}", [&](Risposta) { chiamato = true; })) << nome;
    EXPECT_FALSE(chiamato) << nome;
  }
  // An unknown name must not leave anything in the queue either. A late answer would be missed by
  // the checks inside the loop, which look right after the call.
  EXPECT_EQ(ospite.esegui_posta(), 0u);
  EXPECT_EQ(comando_non_trovato("Info"), "command Info not found");
}

// Every argument kind, through the commands that take it: the answer byte
// for byte; a good set of arguments reaches the body.
TEST_F(Smistamento, ArgomentiDiOgniTipo) {
  struct Caso {
    std::string_view nome;
    std::string_view argomenti;
    bool ok;
    std::string testo;
  };
  // Numbers are judged by how they are written: 3.0 is refused as floating point although its
  // value is whole. 18446744073709551615 is the largest u64 and is accepted, while one more no
  // longer fits an integer and is reported as floating point. An array or null in place of the
  // argument object counts as an object without keys, so the answer is the missing key. For
  // ai_collega the missing "agente" is reported before the wrong "attiva", whatever the order in
  // the JSON.
  const Caso casi[] = {
      // boolean
      {"pausa", R"({})", false, "invalid args `attiva` for command `pausa`: command pausa missing required key attiva"},
      {"pausa", R"({"attiva":"true"})", false,
       "invalid args `attiva` for command `pausa`: invalid type: string \"true\", expected a boolean"},
      {"pausa", R"({"attiva":null})", false,
       "invalid args `attiva` for command `pausa`: invalid type: null, expected a boolean"},
      {"pausa", R"({"attiva":1})", false,
       "invalid args `attiva` for command `pausa`: invalid type: integer `1`, expected a boolean"},
      {"pausa", R"({"Attiva":true})", false,
       "invalid args `attiva` for command `pausa`: command pausa missing required key attiva"},
      {"pausa", R"([true])", false,
       "invalid args `attiva` for command `pausa`: command pausa missing required key attiva"},
      {"pausa", R"(null)", false,
       "invalid args `attiva` for command `pausa`: command pausa missing required key attiva"},
      {"pausa", R"({"attiva":false,"altro":{"x":[1,2]}})", true, "null"},
      // count
      {"storico", R"({"quanti":-1})", false,
       "invalid args `quanti` for command `storico`: invalid value: integer `-1`, expected u64"},
      {"storico", R"({"quanti":2.5})", false,
       "invalid args `quanti` for command `storico`: invalid type: floating point `2.5`, expected u64"},
      {"storico", R"({"quanti":3.0})", false,
       "invalid args `quanti` for command `storico`: invalid type: floating point `3.0`, expected u64"},
      {"storico", R"({"quanti":18446744073709551616})", false,
       "invalid args `quanti` for command `storico`: invalid type: floating point `18446744073709551616`, expected "
       "u64"},
      {"storico", R"({"quanti":"5"})", false,
       "invalid args `quanti` for command `storico`: invalid type: string \"5\", expected u64"},
      {"storico", R"({"quanti":null})", false,
       "invalid args `quanti` for command `storico`: invalid type: null, expected u64"},
      {"storico", R"({})", false,
       "invalid args `quanti` for command `storico`: command storico missing required key quanti"},
      {"storico", R"({"quanti":9007199254740993})", true, "[]"},
      {"storico", R"({"quanti":18446744073709551615})", true, "[]"},
      {"storico", R"({"quanti":0})", true, "[]"},
      // optional boolean
      // (TARVO_STATO is set: the answer is the argument, false when none)
      {"avvio_automatico", R"({})", true, "false"},
      {"avvio_automatico", R"({"attiva":null})", true, "false"},
      {"avvio_automatico", R"({"attiva":true})", true, "true"},
      {"avvio_automatico", R"({"attiva":"no"})", false,
       "invalid args `attiva` for command `avvio_automatico`: invalid type: string \"no\", expected a boolean"},
      // text
      {"apri_in_esplora", R"({"percorso":5})", false,
       "invalid args `percorso` for command `apri_in_esplora`: invalid type: integer `5`, expected a string"},
      {"apri_in_esplora", R"({"percorso":null})", false,
       "invalid args `percorso` for command `apri_in_esplora`: invalid type: null, expected a string"},
      {"apri_in_esplora", R"({"percorso":["/a"]})", false,
       "invalid args `percorso` for command `apri_in_esplora`: invalid type: sequence, expected a string"},
      // (no file manager on this bench's search path)
      {"apri_in_esplora", R"({"percorso":"/home/u"})", false, "xdg-open: No such file or directory (os error 2)"},
      {"ai_ignora", R"({"percorso":{}})", false,
       "invalid args `percorso` for command `ai_ignora`: invalid type: map, expected a string"},
      // the first failing argument in the command's order decides
      {"ai_collega", R"({"attiva":"x"})", false,
       "invalid args `agente` for command `ai_collega`: command ai_collega missing required key agente"},
      {"ai_collega", R"({"attiva":"x","agente":"codex"})", false,
       "invalid args `attiva` for command `ai_collega`: invalid type: string \"x\", expected a boolean"},
      {"ai_collega", R"({"agente":"Codex","attiva":true})", false, "AI sconosciuta"},
      {"r2_da_file", R"({"fileToken":""})", false, ": No such file or directory (os error 2)"},
      // a whole configuration: defaults for what it lacks, its own errors
      {"config_salva", R"({"nuova":{"bucket":"b","sorgenti":[]}})", true, "null"},
      {"config_salva", R"({"nuova":{"sorgenti":[]}})", false,
       "invalid args `nuova` for command `config_salva`: missing field `bucket`"},
      {"config_salva", R"({"nuova":{"bucket":"b"}})", false,
       "invalid args `nuova` for command `config_salva`: missing field `sorgenti`"},
      {"config_salva", R"({"nuova":{"bucket":"b","sorgenti":[{"nome":"a"}]}})", false,
       "invalid args `nuova` for command `config_salva`: missing field `percorso`"},
      {"config_salva", R"({"nuova":{"bucket":"b","sorgenti":[],"sogliaCpu":-1}})", false,
       "invalid args `nuova` for command `config_salva`: invalid value: integer `-1`, expected u32"},
      {"config_salva", R"({"nuova":{"bucket":"b","sorgenti":[],"intervalloMinuti":"60"}})", false,
       "invalid args `nuova` for command `config_salva`: invalid type: string \"60\", expected u64"},
      {"config_salva", R"({"nuova":"b"})", false,
       "invalid args `nuova` for command `config_salva`: invalid type: string \"b\", expected struct Config"},
      {"config_salva", R"({"nuova":null})", false,
       "invalid args `nuova` for command `config_salva`: invalid type: null, expected struct Config"},
      // commands without arguments never look at them
      {"config_leggi", R"(not json)", true, ""},
      {"info", R"([1,2)", true, ""},
      // arguments that are no JSON at all fail the first argument
      {"pausa", R"({"attiva":tru})", false, "invalid args `attiva` for command `pausa`: expected ident"},
      {"pausa", R"({"attiva":true)", false, "invalid args `attiva` for command `pausa`: EOF while parsing an object"},
  };
  // The rows run in table order against one application, so whatever a successful command leaves
  // behind is still there for the rows after it.
  for (const Caso& c : casi) {
    Esito e = sincrono(c.nome, c.argomenti);
    // These two stop the test at once, because the lines below read through the optional.
    ASSERT_TRUE(e.gestito) << c.nome;
    ASSERT_TRUE(e.risposta.has_value()) << c.nome << " " << c.argomenti;
    EXPECT_EQ(e.risposta->ok, c.ok) << c.nome << " " << c.argomenti << ": " << e.risposta->testo;
    // An empty expected text means that the content is not compared, as for "info" and
    // "config_leggi", where the row is about reaching the body at all.
    if (!c.testo.empty()) {
      EXPECT_EQ(e.risposta->testo, c.testo) << c.nome << " " << c.argomenti;
    }
  }
  // The commands above answered directly; a remaining queue item would mean that one of them also
  // posted something.
  EXPECT_EQ(ospite.esegui_posta(), 0u);
}

// An argument error changes nothing: the body does not run.
TEST_F(Smistamento, UnErroreDiArgomentiNonEsegueIlCorpo) {
  // Pause is switched on first so that a body run by mistake with a default of false would be
  // visible: the flag would drop back to false.
  ASSERT_TRUE(sincrono("pausa", R"({"attiva":true})").risposta->ok);
  ASSERT_TRUE(applicazione->condiviso->pausa.load());
  // Forgets the host calls made by the successful command, so the later check for an empty list
  // covers the two refused ones alone.
  ospite.cancella();
  EXPECT_FALSE(sincrono("pausa", R"({})").risposta->ok);
  EXPECT_FALSE(sincrono("pausa", R"({"attiva":"false"})").risposta->ok);
  EXPECT_TRUE(applicazione->condiviso->pausa.load());
  EXPECT_TRUE(ospite.chiamate().empty());
  // A key given twice counts with its last value.
  EXPECT_EQ(sincrono("pausa", R"({"attiva":"x","attiva":false})").risposta->testo, "null");
  EXPECT_FALSE(applicazione->condiviso->pausa.load());
}

// Secrets never show in an argument error, whatever kind of value holds
// them; other arguments are quoted as usual.
TEST_F(Smistamento, UnSegretoNonCompareMaiNegliErrori) {
  struct Caso {
    std::string_view nome;
    std::string argomenti;
    std::string testo;
  };
  // Holds the arguments that r2_prova and r2_salva read before the secret. With them valid, the
  // first failure is the secret or the phrase itself. The text has no braces, so each row adds the
  // opening one and its own ending.
  const std::string base = R"("bucket":"b","endpoint":"e","accessKey":"k","fileToken":"")";
  const Caso casi[] = {
      {"r2_prova", "{" + base + R"(,"secret":987654321987})",
       "invalid args `secret` for command `r2_prova`: invalid type: an integer, expected a string"},
      {"r2_prova", "{" + base + R"(,"secret":-98765.4321e10})",
       "invalid args `secret` for command `r2_prova`: invalid type: a floating point, expected a string"},
      {"r2_prova", "{" + base + R"(,"secret":["987654321987"]})",
       "invalid args `secret` for command `r2_prova`: invalid type: sequence, expected a string"},
      {"r2_salva", "{" + base + R"(,"secret":"s","frase":98765432198765})",
       "invalid args `frase` for command `r2_salva`: invalid type: an integer, expected a string"},
      {"r2_salva", "{" + base + R"(,"secret":"s","frase":{"x":"987654321987"}})",
       "invalid args `frase` for command `r2_salva`: invalid type: map, expected a string"},
      {"r2_salva", "{" + base + R"(,"secret":"s"})",
       "invalid args `frase` for command `r2_salva`: command r2_salva missing required key frase"},
      // Not a secret: its value is quoted.
      {"r2_prova", R"({"bucket":12345})",
       "invalid args `bucket` for command `r2_prova`: invalid type: integer `12345`, expected a string"},
  };
  // These commands are asynchronous even when their arguments are wrong, so the error too arrives
  // through the queue.
  for (const Caso& c : casi) {
    Risposta r = asincrono(c.nome, c.argomenti);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.testo, c.testo) << c.argomenti;
    // The secret values in the rows share the digits 98765, so this one search finds a leaked
    // number, string, array or object, even if only its beginning were quoted.
    EXPECT_EQ(r.testo.find("98765"), std::string::npos) << r.testo;
  }
}

TEST_F(Smistamento, IComandiLunghiRispondonoDalThreadDellInterfaccia) {
  const std::string prova = R"({"bucket":"b","endpoint":"e","accessKey":"k","secret":"s","fileToken":""})";
  const std::string nome_bucket = "nome del bucket non valido: solo minuscole, numeri e trattini, da 3 a 63 caratteri";
  const std::string non_configurato = "Tarvo non è ancora configurato (mancano token e chiave)";
  struct Caso {
    std::string_view nome;
    std::string argomenti;
    std::string risposta;
  };
  // Each row has valid arguments and stops at an early check of the body. The bucket "b" has one
  // character where at least 3 are required, so the r2 commands fail on the name. Most of the
  // others find no configuration. A null "sorgente" or "data" is accepted as absent, which is why
  // those rows get as far as the body.
  const Caso casi[] = {
      {"r2_prova", prova, nome_bucket},
      {"r2_salva", R"({"bucket":"b","endpoint":"e","accessKey":"k","secret":"s","fileToken":"","frase":"f"})",
       nome_bucket},
      {"sfoglia", R"({"cartella":"","aggiorna":false})", non_configurato},
      {"sfoglia", R"({"sorgente":null,"cartella":"x","aggiorna":true})", non_configurato},
      {"versioni", R"({"sorgente":"a","percorso":"b"})", non_configurato},
      {"ripristina", R"({"sorgente":"a","percorso":"b","sovrascrivi":false})", non_configurato},
      {"ripristina",
       R"({"sorgente":"a","percorso":"b","data":null,"versione":"v","destinazione":"/d","sovrascrivi":true})",
       non_configurato},
      {"anteprima", R"({"nome":"n"})", "cartella sconosciuta"},
  };
  for (const Caso& c : casi) {
    Risposta r = asincrono(c.nome, c.argomenti);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.testo, c.risposta) << c.argomenti;
  }
  // Optional does not mean unchecked: null and a missing key pass for "data", but a number is
  // still refused.
  EXPECT_EQ(asincrono("ripristina", R"({"sorgente":"a","percorso":"b","data":3,"sovrascrivi":true})").testo,
            "invalid args `data` for command `ripristina`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(asincrono("sfoglia", R"({"sorgente":"a","aggiorna":true})").testo,
            "invalid args `cartella` for command `sfoglia`: command sfoglia missing required key cartella");

  // Two started together are both answered, each with its own answer.
  std::vector<std::string> risposte;
  // Both callbacks append to the same vector without a lock. This works because they run one after
  // the other inside esegui_posta on this thread, not on the threads of the tasks.
  ASSERT_TRUE(smista_comando(maniglia(), "r2_prova", prova, [&](Risposta r) { risposte.push_back(r.testo); }));
  ASSERT_TRUE(smista_comando(maniglia(), "r2_prova", "{}", [&](Risposta r) { risposte.push_back(r.testo); }));
  // Waits for both answers before running the queue; otherwise the count could be 1 when one task
  // is slower.
  ASSERT_TRUE(ospite.attendi_posta(2));
  EXPECT_EQ(ospite.esegui_posta(), 2u);
  // The two tasks may finish in either order, so the answers are sorted before comparing. "invalid
  // args" comes before "nome del bucket".
  std::sort(risposte.begin(), risposte.end());
  EXPECT_EQ(risposte, (std::vector<std::string>{
                          "invalid args `bucket` for command `r2_prova`: command r2_prova missing required key bucket",
                          nome_bucket,
                      }));
}

// A task whose body stops on a broken invariant still gives its one answer.
TEST_F(Smistamento, UnCompitoFermatoRispondeComunque) {
  // Three ways to stop: using app() while none is registered, a standard exception, and a thrown
  // int, which a handler for std::exception alone would not catch.
  const std::vector<std::function<Risposta()>> corpi = {
      [] { return Risposta::valore(std::to_string(app()->in_corso.load())); },
      []() -> Risposta { throw std::runtime_error("x"); },
      []() -> Risposta { throw 5; },
  };
  // Has to come before the loop, since the first body is meant to find no application.
  togli_app();
  for (const auto& corpo : corpi) {
    std::vector<Risposta> risposte;
    avvia_compito(ospite, corpo, [&](Risposta r) { risposte.push_back(std::move(r)); });
    ASSERT_TRUE(ospite.attendi_posta(1));
    ospite.esegui_posta();
    // Exactly one answer is required, so a task that reports its failure and then also delivers a
    // normal result would not pass.
    ASSERT_EQ(risposte.size(), 1u);
    EXPECT_FALSE(risposte[0].ok);
    EXPECT_EQ(risposte[0].testo, COMPITO_FALLITO);
  }
  // The answer can be posted before the thread has ended, so the threads are awaited before their
  // error output is read.
  ASSERT_TRUE(attendi_thread());
  std::vector<std::string> errori = finta.errori();
  ASSERT_FALSE(errori.empty());
  // The loop waits for each answer before starting the next task, so the first message belongs to
  // the first body.
  EXPECT_EQ(errori[0], "state() called before manage() for tarvo_lib::App\n");
  // Puts the bench's application back, so that what runs after this body finds one registered
  // again.
  tarvo_lib::registra_app(applicazione);
}

// ---- the argument reader itself, on records of the test's own ---------------

struct ArgConfig {
  motore::config::Config nuova;
  std::optional<std::string> nota;
};
// Ties each JSON key to the member that receives it. The type of the member decides how the value
// is read: "nuova" is required, while the optional "nota" may be missing or null.
template <class V>
void descrivi_argomenti(V& v, ArgConfig& a) {
  v("nuova", a.nuova);
  v("nota", a.nota);
}

TEST(LettoreArgomenti, UnaConfigurazioneInteraConISuoiPredefiniti) {
  // Besides the largest u64, the input carries an unknown key with an array as its value, which
  // has to be skipped without an error.
  auto a = leggi_argomenti<ArgConfig>("c", R"({"nuova":{"bucket":"b","sorgenti":[{"nome":"s","percorso":"~/x"}],)"
                                           R"("intervalloMinuti":18446744073709551615,"sconosciuto":[null]}})");
  ASSERT_TRUE(a) << a.errore();
  motore::config::Config atteso;
  atteso.bucket = "b";
  // Only the name and the path were given, so the other three values are the defaults expected for
  // a source. The "~" stays as written; reading the arguments does not expand it.
  atteso.sorgenti.push_back({"s", "~/x", {}, std::nullopt, true});
  atteso.intervalloMinuti = UINT64_MAX;
  // Comparing the indented text checks the whole configuration at once, defaults included, and a
  // failure shows both versions.
  EXPECT_EQ(motore::config::testo_indentato(a->nuova), motore::config::testo_indentato(atteso));
  EXPECT_FALSE(a->nota.has_value());
  // null for an optional argument is none; a value of its kind is kept.
  EXPECT_FALSE(leggi_argomenti<ArgConfig>("c", R"({"nuova":{"bucket":"","sorgenti":[]},"nota":null})")->nota);
  EXPECT_EQ(*leggi_argomenti<ArgConfig>("c", R"({"nuova":{"bucket":"","sorgenti":[]},"nota":"n"})")->nota, "n");
  EXPECT_EQ(leggi_argomenti<ArgConfig>("c", R"({"nuova":{"bucket":"","sorgenti":[]},"nota":1})").errore(),
            "invalid args `nota` for command `c`: invalid type: integer `1`, expected a string");
  // The configuration given by position, and with a field given twice.
  EXPECT_EQ(leggi_argomenti<ArgConfig>("c", R"({"nuova":["b"]})").errore(),
            "invalid args `nuova` for command `c`: invalid length 1, expected struct Config with 18 elements");
  // This is stricter than for the arguments themselves: a repeated key such as "attiva" in "pausa"
  // takes its last value, but a repeated field inside the configuration is refused.
  EXPECT_EQ(leggi_argomenti<ArgConfig>("c", R"({"nuova":{"bucket":"a","bucket":"b","sorgenti":[]}})").errore(),
            "invalid args `nuova` for command `c`: duplicate field `bucket`");
}

}  // namespace
}  // namespace tarvo_lib
