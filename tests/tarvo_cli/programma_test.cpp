// tarvo-cli run from outside: exit codes, both output streams and the files
// it leaves, for every subcommand that needs no object store.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "motore/ai/sorgenti.hpp"
#include "motore/informazioni.hpp"
#include "supporto/cli.hpp"
#include "supporto/processo.hpp"
#include "tarvo_cli/locali.hpp"
#include "tarvo_cli/programma.hpp"
#include "tarvo_cli/segnala.hpp"

namespace tarvo_cli {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using Json = nlohmann::json;

// ---- the usage text, dispatch and exit codes ------------------------------------

// The usage text built from its layout rule: the descriptions of lines 3 to
// 8 begin at the 52nd character.
std::string uso_atteso() {
  // An empty second field marks a command shown without a description: its line ends right after
  // the command, with no padding.
  const std::pair<std::string, std::string> righe[] = {
      {"configura --token <file token R2>", "imposta accesso e chiave di cifratura"},
      {"anteprima", "cosa entrerebbe nello tarvo (non carica nulla)"},
      {"salva [--forza-cancellazioni]", "un giro di salvataggio"},
      {"stato", "esito dell'ultimo giro"},
      {"elenco [sorgente]", "sorgenti e file nello tarvo"},
      {"versioni <sorgente> <percorso>", "versioni salvate"},
      {"ripristina <sorgente> [percorso] [--data D] [--versione M] [--in CARTELLA] [--sovrascrivi]", ""},
      {"ripristina-tutto [--in CARTELLA] [--sovrascrivi]", ""},
      {"info", ""},
  };
  // The three escaped bytes are one dash in UTF-8. The title brings its own newline and each row
  // below starts with another, which leaves the blank second line and no newline at the end of the
  // text.
  std::string testo = "Tarvo \xE2\x80\x94 backup cifrato su Cloudflare R2\n";
  for (const auto& [comando, descrizione] : righe) {
    std::string riga = "\n  tarvo-cli " + comando;
    if (!descrizione.empty()) {
      riga.resize(1 + 51, ' ');
      riga += descrizione;
    }
    testo += riga;
  }
  return testo;
}

TEST(TestoUso, UndiciRigheSenzaACapoFinale) {
  EXPECT_EQ(TESTO_USO, uso_atteso());
  // Ten newlines make eleven lines because the last one is not closed: the title, a blank line and
  // nine commands.
  EXPECT_EQ(std::count(TESTO_USO.begin(), TESTO_USO.end(), '\n'), 10);
  // ai-sessioni and segnala are real subcommands, run by tests further down, but the usage text
  // must not mention them.
  EXPECT_EQ(TESTO_USO.find("ai-sessioni"), std::string_view::npos);
  EXPECT_EQ(TESTO_USO.find("segnala"), std::string_view::npos);
}

TEST(Programma, UsoSuUscitaQuandoLoSiChiede) {
  prove::PostoCli posto;
  // V{} passes no argument at all and V{""} passes one empty argument; both count as asking for
  // help. After --help the remaining arguments are ignored, so "salva" must not start a run.
  for (const V& argomenti : {V{}, V{""}, V{"--help"}, V{"--help", "salva"}}) {
    prove::EsitoProcesso e = posto.esegui(argomenti);
    EXPECT_EQ(e.codice, 0) << ::testing::PrintToString(argomenti);
    // TESTO_USO has no final newline; the program adds it when printing.
    EXPECT_EQ(e.uscita, std::string(TESTO_USO) + "\n");
    EXPECT_EQ(e.errori, "");
  }
}

TEST(Programma, ComandoSconosciutoUsoSuErroreEdEsitoUno) {
  prove::PostoCli posto;
  // Names are compared whole, exactly, with their case.
  for (const V& argomenti : {V{"boh"}, V{"Salva"}, V{"INFO"}, V{"info "}, V{"-h"}, V{"--info"}}) {
    prove::EsitoProcesso e = posto.esegui(argomenti);
    // The same text as for --help, but on the error stream and with code 1, so a script that
    // mistypes a command sees a failure and reads nothing from standard output.
    EXPECT_EQ(e.codice, 1) << ::testing::PrintToString(argomenti);
    EXPECT_EQ(e.uscita, "");
    EXPECT_EQ(e.errori, std::string(TESTO_USO) + "\n");
  }
}

TEST(Programma, ArgomentoNonUtf8) {
  prove::PostoCli posto;
  // The byte 0xFF cannot occur in UTF-8. The message counts arguments from 1 after the program
  // name: configura is 1, --token is 2 and the file name is 3.
  prove::EsitoProcesso e = posto.esegui({"configura", "--token", "file\xFF.txt"});
  EXPECT_EQ(e.codice, 1);
  EXPECT_EQ(e.uscita, "");
  EXPECT_EQ(e.errori, "Errore: l'argomento 3 non è testo UTF-8 valido\n");
}

// ---- info, stato, ai-sessioni ------------------------------------------------------

TEST(Info, TestoDelMotore) {
  prove::PostoCli posto;
  // info ignores whatever follows it, unknown options included.
  prove::EsitoProcesso e = posto.esegui({"info", "altro", "--x", "y"});
  EXPECT_EQ(e.codice, 0);
  EXPECT_EQ(e.errori, "");
  EXPECT_EQ(e.uscita, std::string(motore::informazioni()) + "\n");
  std::string_view testo = motore::informazioni();
  EXPECT_EQ(std::count(testo.begin(), testo.end(), '\n'), 4);
  EXPECT_TRUE(testo.starts_with("Tarvo 0.5.0\nBackup cifrato (AES-256-GCM) su Cloudflare R2 per ripartire su un PC "
                                "nuovo.\nLicenza: "));
  EXPECT_FALSE(testo.ends_with("\n"));
  // Lines 3 and 4 as the window's about page shows them: the licence, then
  // the components from other makers, the desktop program's Qt among them.
  std::vector<std::string_view> righe;
  // Splits the text into lines by hand. On the last line find returns npos, so the length passed
  // to substr is far too large and substr stops at the end of the text; the line is stored before
  // the break, otherwise it would be lost.
  for (std::size_t inizio = 0;;) {
    std::size_t fine = testo.find('\n', inizio);
    righe.push_back(testo.substr(inizio, fine - inizio));
    if (fine == std::string_view::npos) break;
    inizio = fine + 1;
  }
  // ASSERT rather than EXPECT, because the checks below index righe and must not run on a shorter
  // vector.
  ASSERT_EQ(righe.size(), 5u);
  EXPECT_TRUE(righe[2].starts_with("Licenza: ")) << righe[2];
  EXPECT_TRUE(righe[3].starts_with("Componenti di terze parti: ")) << righe[3];
  for (std::string_view c : {"OpenSSL", "libcurl", "zlib", "RE2", "ICU", "pugixml", "nlohmann/json", "{fmt}", "Qt 6"}) {
    EXPECT_NE(righe[3].find(c), std::string_view::npos) << c;
  }
}

// The keys are not in the order in which stato prints them, and "altro" is a key the record does
// not know. Together they show that the output is built field by field and is not a copy of the
// file.
constexpr const char* RECORD_COMPLETO =
    R"({"esito":"con errori","quando":"2026-05-01T12:00:00+00:00","caricati":3,"nuovi":1,"invariati":2,)"
    R"("rimandati":0,"cancellati":4,"saltati":5,"errori":["a.txt: è bloccato","b"],"avvisi":[],"byte":1024,)"
    R"("secondi":7,"cpuMediaPercento":12,"altro":{"x":[1]}})";

// What stato prints for the record above: its own fixed field order starting with quando,
// two-space indentation, empty lists on one line, accented letters left unescaped, and no "altro".
// The literal closes on a new line, which supplies the final newline.
constexpr const char* STAMPA_COMPLETA = R"({
  "quando": "2026-05-01T12:00:00+00:00",
  "esito": "con errori",
  "caricati": 3,
  "nuovi": 1,
  "invariati": 2,
  "rimandati": 0,
  "cancellati": 4,
  "saltati": 5,
  "errori": [
    "a.txt: è bloccato",
    "b"
  ],
  "avvisi": [],
  "byte": 1024,
  "secondi": 7,
  "cpuMediaPercento": 12
}
)";

TEST(Stato, RecordDelFile) {
  // A file that is absent, empty, cut short, lacks one field or holds a byte that is not UTF-8 is
  // treated as no run at all, never as an error. The two replace calls damage a good record in one
  // spot each: 12 is the length of "secondi":7, with its quotes and comma, and 2 is the length of
  // è in bytes. The last case adds "errore", which is printed at the end only when the file has
  // it.
  const std::pair<std::optional<std::string>, std::string> casi[] = {
      {std::nullopt, "Nessun giro ancora eseguito.\n"},
      {"", "Nessun giro ancora eseguito.\n"},
      {"{", "Nessun giro ancora eseguito.\n"},
      {std::string(RECORD_COMPLETO).replace(std::string(RECORD_COMPLETO).find("\"secondi\":7,"), 12, ""),
       "Nessun giro ancora eseguito.\n"},
      {std::string(RECORD_COMPLETO).replace(std::string(RECORD_COMPLETO).find("è"), 2, "\xFF"),
       "Nessun giro ancora eseguito.\n"},
      {RECORD_COMPLETO, STAMPA_COMPLETA},
      {R"({"quando":"q","esito":"ok","caricati":0,"nuovi":0,"invariati":0,"rimandati":0,"cancellati":0,)"
       R"("saltati":0,"errori":[],"avvisi":["w"],"byte":0,"secondi":0,"cpuMediaPercento":0,"errore":"rete giù"})",
       "{\n  \"quando\": \"q\",\n  \"esito\": \"ok\",\n  \"caricati\": 0,\n  \"nuovi\": 0,\n  \"invariati\": 0,\n"
       "  \"rimandati\": 0,\n  \"cancellati\": 0,\n  \"saltati\": 0,\n  \"errori\": [],\n  \"avvisi\": [\n"
       "    \"w\"\n  ],\n  \"byte\": 0,\n  \"secondi\": 0,\n  \"cpuMediaPercento\": 0,\n  \"errore\": \"rete giù\"\n}\n"},
  };
  for (const auto& [file, atteso] : casi) {
    // A new folder for each case, so that the first one, which writes no file, cannot find a
    // record left by another.
    prove::PostoCli posto;
    if (file) prove::scrivi(posto.stato("ultimo-giro.json"), *file);
    prove::EsitoProcesso e = posto.esegui({"stato"});
    EXPECT_EQ(e.codice, 0) << file.value_or("(nessun file)");
    EXPECT_EQ(e.errori, "");
    EXPECT_EQ(e.uscita, atteso) << file.value_or("(nessun file)");
  }
}

TEST(Stato, CartellaDiStatoAssente) {
  prove::PostoCli posto;
  posto.extra["TARVO_STATO"] = posto.percorso("non-c-e");
  prove::EsitoProcesso e = posto.esegui({"stato"});
  EXPECT_EQ(e.codice, 0);
  EXPECT_EQ(e.uscita, "Nessun giro ancora eseguito.\n");
  // stato only reads, so asking for it must not create the state folder as a side effect.
  EXPECT_FALSE(fs::exists(posto.percorso("non-c-e")));
}

TEST(AiSessioni, ContaLeAzioniNuove) {
  prove::PostoCli posto;
  prove::EsitoProcesso e = posto.esegui({"ai-sessioni"});
  EXPECT_EQ(e.codice, 0);
  EXPECT_EQ(e.errori, "");
  EXPECT_EQ(e.uscita, "Azioni di Codex esaminate: 0\n");  // the Codex hook is not installed

  // From here on the hook is present and there is a session to read, both in the same posto, so
  // the later runs also see what the earlier ones remembered.
  fs::create_directories(posto.percorso("casa/.codex/sessions"));
  prove::scrivi(posto.percorso("casa/.codex/hooks.json"),
                R"({"hooks":{"PostToolUse":[{"hooks":[{"command":"\"/x/tarvo-cli\" segnala --da codex"}]}]}})");
  // Builds one line of a session file. The arguments are dumped on their own first, because the
  // payload carries them as a string that holds JSON, not as a nested object.
  auto chiamata = [](const std::string& comando) {
    Json argomenti = {{"command", comando}};
    Json riga = {{"type", "response_item"},
                 {"payload", {{"type", "function_call"}, {"name", "shell"}, {"arguments", argomenti.dump()}}}};
    return riga.dump() + "\n";
  };
  // Neither command names a file, yet both are counted: the number printed is of actions examined,
  // not of paths found.
  prove::scrivi(posto.percorso("casa/.codex/sessions/s.jsonl"), chiamata("ls") + chiamata("pwd"));
  e = posto.esegui({"ai-sessioni"});
  EXPECT_EQ(e.codice, 0);
  EXPECT_EQ(e.errori, "");
  EXPECT_EQ(e.uscita, "Azioni di Codex esaminate: 2\n");
  e = posto.esegui({"ai-sessioni"});
  EXPECT_EQ(e.uscita, "Azioni di Codex esaminate: 0\n");  // nothing new since
}

// ---- anteprima ------------------------------------------------------------------------

// Every file below the folder with its size and last-write time, to tell
// that nothing was written.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> contenuto(const std::string& cartella) {
  // Keyed by path, so comparing two of these maps shows a file added, removed, resized or
  // rewritten. Folders are not recorded, so a new empty folder would go unnoticed.
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> r;
  for (const auto& voce : fs::recursive_directory_iterator(cartella)) {
    // is_regular_file follows links: a link to a file is listed with the size and time of its
    // target, while a link that leads nowhere is skipped without an exception.
    if (voce.is_regular_file()) r[voce.path().string()] = {voce.file_size(), voce.last_write_time()};
  }
  return r;
}

TEST(Anteprima, UnaRigaPerSorgente) {
  prove::PostoCli posto;
  // 1,234 files of 1,610,612,736 bytes in all (one of them sparse) and two links.
  std::string grande = posto.percorso("casa/grande");
  fs::create_directories(grande);
  for (int i = 0; i < 1233; ++i) prove::scrivi(grande + "/f" + std::to_string(i), "");
  prove::scrivi(grande + "/grosso.bin", "");
  // 1,610,612,736 is 1.5 times 2^30, hence the 1.50 GB expected below. Growing the file with
  // resize_file avoids writing that much data.
  fs::resize_file(grande + "/grosso.bin", 1'610'612'736);
  // One link leads to a file beside it and the other to nothing. Both are counted under
  // collegamenti and neither among the 1234 files.
  fs::create_symlink("f0", grande + "/a-f0");
  fs::create_symlink("/non-c-e", grande + "/a-nulla");
  fs::create_directories(posto.percorso("casa/vuota"));
  fs::create_directories(posto.percorso("casa/lavoro"));
  prove::scrivi(posto.percorso("casa/lavoro/x.txt"), "abc");
  // One source for each kind of line: switched off, present, folder absent, and a name too long
  // for its column. A source without "attiva" is active. The empty bucket does not matter here,
  // since anteprima uploads nothing.
  prove::scrivi(posto.config(), R"({"bucket":"","sorgenti":[)"
                                R"({"nome":"documenti","percorso":"~/Documents","attiva":false},)"
                                R"({"nome":"grande","percorso":"~/grande"},)"
                                R"({"nome":"manca","percorso":"~/manca"},)"
                                R"({"nome":"un-nome-molto-lungo-di-sorgente","percorso":")" + posto.percorso("casa/vuota") +
                                    R"("}]})");
  // A discovered folder becomes an extra source; waiting reports stay waiting.
  std::string cartella = posto.percorso("casa/lavoro");
  // The nested braces give an array with one object. The two empty lists are spelled Json::array()
  // because a bare pair of braces would not become an empty array.
  prove::scrivi(posto.stato("ai-scoperte.json"),
                Json{{"cartelle", {{{"percorso", cartella}, {"da", "claude"}, {"quando", "2026-05-01T12:00:00+00:00"}}}},
                     {"file", Json::array()},
                     {"ignorate", Json::array()}}
                    .dump());
  prove::scrivi(posto.stato("segnalazioni.jsonl"),
                R"({"tipo":"file","percorso":"/x","da":"claude","quando":"2026-05-01T12:00:00+00:00"})"
                "\n");
  // Taken after the last file of the setup is written, so that any difference afterwards comes
  // from the program.
  auto prima = contenuto(posto.t.percorso());

  prove::EsitoProcesso e = posto.esegui({"anteprima"});
  EXPECT_EQ(e.codice, 0);
  EXPECT_EQ(e.errori, "");
  // The name depends on the full path of the folder, which belongs to this test's own directory,
  // so it is computed with the engine's function and not written out. Only its length is fixed.
  std::string extra = motore::ai::nome_sorgente_cartella(cartella, piattaforma::Forma::Posix);
  ASSERT_EQ(extra.size(), 18u);  // "ai-lavoro-" and 8 digits
  // Names are padded to 22 characters and a longer one pushes the rest of its line to the right.
  // The absent folder is shown as configured, with its ~. The total adds 1234, 0 and 1 files; the
  // links and the sources that are off or absent add nothing.
  EXPECT_EQ(e.uscita,
            "- documenti              spenta\n"
            "- grande                    1234 file    1.50 GB  collegamenti 2\n"
            "- manca                  cartella assente (~/manca)\n"
            "- un-nome-molto-lungo-di-sorgente       0 file    0.00 GB  collegamenti 0\n"
            "- " + extra + "           1 file    0.00 GB  collegamenti 0\n"
            "Totale: 1235 file, 1.50 GB\n");
  EXPECT_EQ(contenuto(posto.t.percorso()), prima);  // nothing written, nothing consumed
}

// A folder in the configuration whose name holds an escape sequence, and
// an error that quotes one: a terminal shows them as text, a pipe gets them
// as they are. Own texts of several lines keep their lines on a terminal.
TEST(Anteprima, NomiConCaratteriDiControlloSuUnTerminale) {
  prove::PostoCli posto;
  prove::scrivi(posto.config(), R"({"bucket":"","sorgenti":[)"
                                R"({"nome":"doc","percorso":"/manca/esc\u001b[2Jvia\u009b"}]})");
  const std::string riga = "- doc                    cartella assente (/manca/esc";
  prove::EsitoProcesso e = posto.esegui({"anteprima"});
  EXPECT_EQ(e.codice, 0) << e.errori;
  // Through a pipe the decoded bytes arrive unchanged, so another program can still use the path.
  EXPECT_EQ(e.uscita, riga + "\x1b[2Jvia\xc2\x9b)\nTotale: 0 file, 0.00 GB\n");
  prove::SuTerminale t(prove::PostoCli::programma(), {"anteprima"}, posto.ambiente(), posto.t.percorso());
  EXPECT_EQ(t.fine(), 0);
  // On a terminal each control byte becomes four visible characters, and the second control
  // character is written out as its two UTF-8 bytes. The \r\n comes from the terminal, which turns
  // every newline into that pair.
  EXPECT_EQ(t.schermo(), riga + "\\x1b[2Jvia\\xc2\\x9b)\r\nTotale: 0 file, 0.00 GB\r\n");

  // The same rule for the error stream: a name with control characters is refused, and the message
  // that quotes it must not pass them on to the terminal.
  prove::scrivi(posto.config(), R"({"bucket":"","sorgenti":[{"nome":"a\u001b]0;x\u0007","percorso":"/"}]})");
  e = posto.esegui({"anteprima"});
  EXPECT_EQ(e.codice, 1);
  EXPECT_EQ(e.errori, "Errore: config: nome sorgente non valido: a\x1b]0;x\x07\n");
  prove::SuTerminale errore(prove::PostoCli::programma(), {"anteprima"}, posto.ambiente(), posto.t.percorso());
  EXPECT_EQ(errore.fine(), 1);
  EXPECT_EQ(errore.schermo(), "Errore: config: nome sorgente non valido: a\\x1b]0;x\\x07\r\n");

  prove::SuTerminale uso(prove::PostoCli::programma(), {"sconosciuto"}, posto.ambiente(), posto.t.percorso());
  EXPECT_EQ(uso.fine(), 1);
  std::string atteso = uso_atteso() + "\n";
  // Turns the expected text into what a terminal shows. The step of 2 jumps over the pair just
  // written: a newline at i becomes \r at i and \n at i + 1, and searching from i + 1 would find
  // the same newline forever.
  for (std::size_t i = 0; (i = atteso.find('\n', i)) != std::string::npos; i += 2) atteso.replace(i, 1, "\r\n");
  EXPECT_EQ(uso.schermo(), atteso);
}

TEST(Anteprima, SenzaSorgentiEConfigurazioneIlleggibile) {
  prove::PostoCli posto;
  // An empty list of sources is valid: only the total is printed and the code is 0.
  prove::scrivi(posto.config(), R"({"bucket":"","sorgenti":[]})");
  prove::EsitoProcesso e = posto.esegui({"anteprima"});
  EXPECT_EQ(e.codice, 0);
  EXPECT_EQ(e.uscita, "Totale: 0 file, 0.00 GB\n");

  prove::scrivi(posto.config(), R"({"bucket":"","sorgenti":[{"nome":"a b","percorso":"/"}]})");
  e = posto.esegui({"anteprima"});
  EXPECT_EQ(e.codice, 1);
  // The configuration is checked as a whole before the first line is printed, so a bad name leaves
  // standard output empty and not half filled.
  EXPECT_EQ(e.uscita, "");
  EXPECT_EQ(e.errori, "Errore: config: nome sorgente non valido: a b\n");
}

TEST(Anteprima, RigaDiUnaSorgente) {
  // Sizes to the nearest hundredth of a GB (2^30 bytes), numbers that do not
  // fit their columns printed whole.
  EXPECT_EQ(riga_anteprima("a", 0, 5'368'709, 0), "- a                            0 file    0.00 GB  collegamenti 0");
  EXPECT_EQ(riga_anteprima("a", 1, 5'368'710, 3), "- a                            1 file    0.01 GB  collegamenti 3");
  // The largest 64-bit size is one byte short of 2^64, which is 17179869184 GB and rounds to it.
  // Any addition for rounding done on the byte count itself would wrap around here. The count has
  // eight digits, one more than its column.
  EXPECT_EQ(riga_anteprima("a", 12'345'678, UINT64_MAX, 0),
            "- a                      12345678 file 17179869184.00 GB  collegamenti 0");
}

// ---- segnala --------------------------------------------------------------------------

TEST(FinestraSegnala, Variabile) {
  // Only ASCII digits with at most one leading plus sign are accepted, and the value has to fit in
  // 64 bits. Everything else gives the default of 600, with no trimming and no clamping: one above
  // the maximum falls back to 600. Zero is a value of its own and does not mean unset.
  const std::pair<std::optional<std::string>, uint64_t> casi[] = {
      {std::nullopt, 600},
      {"", 600},
      {"30", 30},
      {"+30", 30},
      {"0", 0},
      {"000", 0},
      {"+", 600},
      {"-", 600},
      {"-30", 600},
      {"30s", 600},
      {" 30", 600},
      {"30 ", 600},
      {"++30", 600},
      {"3 0", 600},
      {"18446744073709551615", UINT64_MAX},
      {"+18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 600},
      {"99999999999999999999999", 600},
      {"\xD9\xA3", 600},  // a digit of another script
  };
  for (const auto& [testo, atteso] : casi) {
    EXPECT_EQ(finestra_da_variabile(testo), atteso) << testo.value_or("(non impostata)");
  }
}

// One report of segnalazioni.jsonl, without its time.
using Riga = std::tuple<std::string, std::string, std::string>;  // tipo, percorso, da

// Each test gets its own folder with three small files and a configuration without sources. With
// no source covering casa/lavoro, a path in it is new to the program and can be reported. A test
// usually changes extra or the configuration, calls segnala and then compares righe.
class Segnala : public ::testing::Test {
 protected:
  Segnala() {
    fs::create_directories(posto.percorso("casa/lavoro"));
    for (const char* f : {"a.txt", "b.ipynb", "c.txt"}) prove::scrivi(lavoro(f), "x");
    prove::scrivi(posto.config(), R"({"bucket":"b","sorgenti":[]})");
  }

  std::string lavoro(std::string_view nome) const { return posto.percorso("casa/lavoro/" + std::string(nome)); }

  // Runs the hook entry: it must stay silent and end with 0 whatever the
  // payload.
  void segnala(const std::string& payload, const V& opzioni = {"--da", "claude"}) {
    V argomenti = {"segnala"};
    argomenti.insert(argomenti.end(), opzioni.begin(), opzioni.end());
    prove::EsitoProcesso e = posto.esegui(argomenti, payload);
    EXPECT_EQ(e.codice, 0);
    EXPECT_EQ(e.uscita, "");
    EXPECT_EQ(e.errori, "");
  }

  // Reads the reports in file order, so a comparison also checks their sequence. The time is left
  // out because it differs at each run. The file must exist and each line must end with a newline,
  // since the next line is looked for at fine + 1.
  std::vector<Riga> righe() const {
    std::vector<Riga> r;
    std::string tutto = prove::leggi(posto.stato("segnalazioni.jsonl"));
    for (std::size_t i = 0; i < tutto.size();) {
      std::size_t fine = tutto.find('\n', i);
      Json j = Json::parse(tutto.substr(i, fine - i));
      r.emplace_back(j.at("tipo"), j.at("percorso"), j.at("da"));
      i = fine + 1;
    }
    return r;
  }
  // Clears the file between runs, so that the next comparison sees only its own reports. Removing
  // a file that is not there is no error for fs::remove.
  void azzera() const { fs::remove(posto.stato("segnalazioni.jsonl")); }

  // Declared after the functions that use it, but constructed before the body of the constructor
  // runs, so the setup there can already rely on it.
  prove::PostoCli posto;
};

std::string payload_file(const std::string& percorso) {
  return Json{{"tool_input", {{"file_path", percorso}}}}.dump();
}

// annidato(3) gives [[[1]]]: valid JSON whose only peculiarity is its depth.
std::string annidato(std::size_t livelli, const std::string& dentro = "1") {
  return std::string(livelli, '[') + dentro + std::string(livelli, ']');
}

TEST_F(Segnala, PayloadCheNonSiLeggono) {
  // With a window of 0 seconds an explicit path is always taken as a file,
  // so each payload below would leave a line if it were read.
  posto.extra["TARVO_RECENTE_SECONDI"] = "0";
  std::string valido = payload_file(lavoro("a.txt"));
  // Drops the closing brace, adds 5 MiB of padding and closes the object again. Read whole it
  // would be a valid payload with a good path, so it can only fail because reading stops earlier.
  std::string grande = valido.substr(0, valido.size() - 1) + R"(,"pad":")" + std::string(5 << 20, 'x') + "\"}";
  // Most cases are the valid payload with one defect, so the defect alone explains why nothing is
  // recorded. Parsing is strict: text after the value, a byte order mark, a comment or a trailing
  // comma rejects the whole payload, even when the path itself could be read. The very deep ones
  // also check that nesting ends in a refusal and not in a crash, which would show as a code other
  // than 0.
  const std::pair<const char*, std::string> casi[] = {
      {"vuoto", ""},
      {"solo spazi", " \n\t "},
      {"non JSON", "ciao"},
      {"troncato", valido.substr(0, valido.size() - 1)},
      {"seguito da altro", valido + " x"},
      {"due valori", valido + valido},
      {"5 MiB, tagliato a 4 MiB", grande},
      {"annidato 10.000 livelli", annidato(10'000)},
      {"5 MiB di parentesi aperte", std::string(5 << 20, '[')},
      {"annidato oltre il limite dentro tool_input",
       R"({"tool_input":{"file_path":")" + lavoro("a.txt") + R"(","x":)" + annidato(200) + "}}"},
      {"UTF-8 non valido", R"({"tool_input":{"file_path":")" + lavoro("a.txt") + R"("},"x":"\xFF"})"},
      {"UTF-8 non valido nel percorso", R"({"tool_input":{"file_path":")" + lavoro("a.txt") + "\xC3\"}}"},
      {"BOM", "\xEF\xBB\xBF" + valido},
      {"commento", "/* x */" + valido},
      {"virgola finale", R"({"tool_input":{"file_path":")" + lavoro("a.txt") + R"(",}})"},
  };
  for (const auto& [nome, payload] : casi) {
    SCOPED_TRACE(nome);
    segnala(payload);
    // The file must not even be created, which is also why the loop needs no azzera.
    EXPECT_FALSE(fs::exists(posto.stato("segnalazioni.jsonl")));
  }
}

TEST_F(Segnala, PercorsiDelPayload) {
  posto.extra["TARVO_RECENTE_SECONDI"] = "0";
  std::string a = lavoro("a.txt"), b = lavoro("b.ipynb"), c = lavoro("c.txt");
  // One payload with the options to pass and the reports expected from it, in order. An empty list
  // means that no file is written.
  struct Caso {
    const char* nome;
    std::string payload;
    V opzioni;
    std::vector<Riga> attese;
  };
  // Only tool_input supplies paths: the filePath inside tool_response is c.txt and must not
  // appear. A relative path in a patch is resolved against cwd. Without --da the origin is "ai",
  // and --da with no value after it gives "true". An origin that is not UTF-8 gets the replacement
  // character, where configura stops with an error, because the hook has to stay silent. The last
  // three are valid JSON with no path to take.
  const Caso casi[] = {
      {"Claude Code, Write",
       Json{{"session_id", "s"},
            {"transcript_path", "/x/t.jsonl"},
            {"cwd", posto.percorso("casa")},
            {"hook_event_name", "PostToolUse"},
            {"tool_name", "Write"},
            {"tool_input", {{"file_path", a}, {"content", "x"}}},
            {"tool_response", {{"filePath", c}, {"success", true}}}}
           .dump(),
       {"--da", "claude"},
       {{"file", a, "claude"}}},
      {"Claude Code, NotebookEdit",
       Json{{"tool_name", "NotebookEdit"}, {"tool_input", {{"notebook_path", b}, {"new_source", "x"}}}}.dump(),
       {"--da=claude"},
       {{"file", b, "claude"}}},
      {"file_path e poi notebook_path", Json{{"tool_input", {{"notebook_path", b}, {"file_path", a}}}}.dump(),
       {"--da", "claude"},
       {{"file", a, "claude"}, {"file", b, "claude"}}},
      {"file_path non testo", Json{{"tool_input", {{"file_path", 7}, {"notebook_path", b}}}}.dump(),
       {"--da", "claude"},
       {{"file", b, "claude"}}},
      {"Codex, apply_patch relativo alla cartella di lavoro",
       Json{{"cwd", posto.percorso("casa/lavoro")},
            {"hook_event_name", "PostToolUse"},
            {"tool_name", "apply_patch"},
            {"tool_input", {{"command", "*** Begin Patch\n*** Update File: c.txt\n@@\n-x\n+y\n*** End Patch\n"}}}}
           .dump(),
       {"--da", "codex"},
       {{"file", c, "codex"}}},
      {"patch dentro un comando",
       Json{{"tool_input", {{"command", "apply_patch <<'EOF'\n*** Begin Patch\n*** Add File: " + a + "\n+x\nEOF"}}}}
           .dump(),
       {"--da", "codex"},
       {{"file", a, "codex"}}},
      // The marker is case-sensitive: this is a command text, whose paths
      // count only when recently changed (never, with a window of 0).
      {"marcatore in minuscolo", Json{{"tool_input", {{"command", "*** begin patch\n*** Add File: " + a}}}}.dump(),
       {"--da", "codex"},
       {}},
      {"senza --da", payload_file(a), {}, {{"file", a, "ai"}}},
      {"--da per ultimo", payload_file(a), {"--da"}, {{"file", a, "true"}}},
      {"--da non UTF-8", payload_file(a), {"--da", "x\xFF"}, {{"file", a, "x\xEF\xBF\xBD"}}},
      {"spazi intorno", " \n" + payload_file(a) + "\r\n\t", {"--da", "claude"}, {{"file", a, "claude"}}},
      {"annidato entro il limite",
       R"({"tool_input":{"file_path":")" + a + R"(","x":)" + annidato(100) + "}}",
       {"--da", "claude"},
       {{"file", a, "claude"}}},
      {"lista", "[1,2]", {"--da", "claude"}, {}},
      {"testo", R"("x")", {"--da", "claude"}, {}},
      {"tool_input non oggetto", R"({"tool_input":"/x"})", {"--da", "claude"}, {}},
  };
  // Within the loop c is the case and hides the string c declared above, which the table has
  // already used.
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    segnala(c.payload, c.opzioni);
    // Stricter than comparing with an empty list: a run with nothing to report must leave no file
    // behind.
    if (c.attese.empty()) {
      EXPECT_FALSE(fs::exists(posto.stato("segnalazioni.jsonl")));
    } else {
      EXPECT_EQ(righe(), c.attese);
    }
    azzera();
  }
}

TEST_F(Segnala, LimiteDiLettura) {
  posto.extra["TARVO_RECENTE_SECONDI"] = "0";
  // A payload of exactly the limit is read whole; one byte more is cut.
  std::string inizio = R"({"tool_input":{"file_path":")" + lavoro("a.txt") + R"("},"pad":")";
  // The 2 leaves room for the closing quote and brace, which brings the payload to exactly
  // MASSIMO_PAYLOAD bytes.
  std::string giusto = inizio + std::string(MASSIMO_PAYLOAD - inizio.size() - 2, 'x') + "\"}";
  ASSERT_EQ(giusto.size(), MASSIMO_PAYLOAD);
  segnala(giusto);
  EXPECT_EQ(righe(), (std::vector<Riga>{{"file", lavoro("a.txt"), "claude"}}));
  azzera();
  // One more byte of padding. The cut then removes the final brace, the rest is no longer valid
  // JSON and nothing is recorded.
  segnala(inizio + std::string(MASSIMO_PAYLOAD - inizio.size() - 1, 'x') + "\"}");
  EXPECT_FALSE(fs::exists(posto.stato("segnalazioni.jsonl")));
}

TEST_F(Segnala, ComandoRecenteConLaFinestraPredefinita) {
  // Paths found in a command text count when they changed within the window
  // (600 s unless TARVO_RECENTE_SECONDI says otherwise); a file in a folder
  // created just now is reported through that folder.
  std::string payload = Json{{"tool_name", "Bash"}, {"tool_input", {{"command", "sed -i s/x/y/ " + lavoro("a.txt")}}}}.dump();
  const std::vector<Riga> come_file = {{"file", lavoro("a.txt"), "claude"}};
  const std::vector<Riga> come_cartella = {{"cartella", posto.percorso("casa/lavoro"), "claude"}};
  // extra has no window yet, so the default of 600 seconds applies, and both the file and its
  // folder were made moments ago. Either may be the one reported, so both answers are accepted.
  segnala(payload);
  std::vector<Riga> r = righe();
  EXPECT_TRUE(r == come_file || r == come_cartella) << ::testing::PrintToString(r);
  azzera();
  // With a window of 0 the same command text yields nothing, unlike an explicit file_path, which
  // is taken whatever its age.
  posto.extra["TARVO_RECENTE_SECONDI"] = "0";
  segnala(payload);
  EXPECT_FALSE(fs::exists(posto.stato("segnalazioni.jsonl")));
  posto.extra["TARVO_RECENTE_SECONDI"] = "18446744073709551615";  // the widest window does not overflow
  segnala(payload);
  r = righe();
  EXPECT_TRUE(r == come_file || r == come_cartella) << ::testing::PrintToString(r);
}

TEST_F(Segnala, Configurazione) {
  posto.extra["TARVO_RECENTE_SECONDI"] = "0";
  // A configuration that cannot be read records nothing, silently.
  prove::scrivi(posto.config(), R"({"bucket":)");
  segnala(payload_file(lavoro("a.txt")));
  EXPECT_FALSE(fs::exists(posto.stato("segnalazioni.jsonl")));

  // A path inside a configured source is not reported.
  prove::scrivi(posto.config(), R"({"bucket":"b","sorgenti":[{"nome":"lavoro","percorso":"~/lavoro"}]})");
  segnala(payload_file(lavoro("a.txt")));
  EXPECT_FALSE(fs::exists(posto.stato("segnalazioni.jsonl")));

  // Without a configuration file, a payload that reads creates the default
  // one (as every load does); one that does not read leaves no file.
  fs::remove(posto.config());
  segnala("non JSON");
  EXPECT_FALSE(fs::exists(posto.config()));
  // An empty list holds nothing to report but is valid JSON, and that is enough to have the
  // configuration loaded and so created. The text before it fails to parse, and the program ends
  // without touching the configuration.
  segnala("[]");
  EXPECT_TRUE(fs::exists(posto.config()));
}

// ---- configura, up to its first request ---------------------------------------------

TEST(ConfiguraSenzaServer, ErroriPrimaDellaDomanda) {
  // Nothing here reaches the object store: the connection would be refused
  // and the text would name the network.
  struct Caso {
    const char* nome;
    std::optional<std::string> config;
    V argomenti;
    std::string errore;  // {t} stands for the test's folder
  };
  // The cases follow the order of the checks: readable configuration, bucket present, bucket well
  // formed, a token given, its file readable, its content complete. The second case shows that
  // order, as it names a token file that does not exist and still gets the message about the
  // bucket. A final --token with no value takes the value "true", which is then looked up as a
  // file name.
  const Caso casi[] = {
      {"configurazione illeggibile", R"({"bucket":)", {"configura"}, "configurazione non valida: "},
      {"senza bucket", R"({"bucket":"","sorgenti":[]})", {"configura", "--token", "token.txt"},
       "manca il bucket R2: scrivilo nel campo \"bucket\" di {t}/config.json"},
      {"configurazione nuova, quindi senza bucket", std::nullopt, {"configura"},
       "manca il bucket R2: scrivilo nel campo \"bucket\" di {t}/config.json"},
      {"bucket non valido", R"({"bucket":"Mio_Bucket","sorgenti":[]})", {"configura"},
       "nome del bucket non valido: solo minuscole, numeri e trattini, da 3 a 63 caratteri"},
      {"senza segreti e senza token", R"({"bucket":"mio-bucket","sorgenti":[]})", {"configura"},
       "Tarvo non è ancora configurato (mancano token e chiave)"},
      {"token mancante", R"({"bucket":"mio-bucket","sorgenti":[]})", {"configura", "--token", "manca.txt"},
       "manca.txt: No such file or directory (os error 2)"},
      {"--token per ultimo", R"({"bucket":"mio-bucket","sorgenti":[]})", {"configura", "--token"},
       "true: No such file or directory (os error 2)"},
      {"token incompleto", R"({"bucket":"mio-bucket","sorgenti":[]})", {"configura", "--token", "incompleto.txt"},
       "nel file non trovo Access Key ID, Secret Access Key ed endpoint R2"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    prove::PostoCli posto;
    posto.extra["TARVO_FRASE"] = "una frase abbastanza lunga";
    // A request made by mistake would go to port 1 of this machine and change the error text, so
    // the comparison below would fail.
    posto.extra["TARVO_CONNETTI_A"] = "::127.0.0.1:1";
    if (c.config) prove::scrivi(posto.config(), *c.config);
    // Written for every case but used by the last one only. It has the first label and its value
    // and lacks the rest. The relative name on the command line works because the program runs in
    // the test's folder.
    prove::scrivi(posto.percorso("incompleto.txt"), "Access Key ID\nAK\n");
    prove::EsitoProcesso e = posto.esegui(c.argomenti);
    std::string errore = c.errore;
    if (auto i = errore.find("{t}"); i != std::string::npos) errore.replace(i, 3, posto.t.percorso());
    EXPECT_EQ(e.codice, 1);
    EXPECT_EQ(e.uscita, "");  // no prompt
    // Only the beginning is compared, because an unreadable configuration adds the parser's own
    // details after the colon.
    EXPECT_TRUE(e.errori.starts_with("Errore: " + errore)) << e.errori;
    EXPECT_TRUE(e.errori.ends_with("\n"));
    // One newline, at the end: whatever details are added, the error stays on a single line.
    EXPECT_EQ(std::count(e.errori.begin(), e.errori.end(), '\n'), 1) << e.errori;
    // A configura that fails must not leave a secrets file, or a later run could take the setup
    // for finished.
    EXPECT_FALSE(fs::exists(posto.stato("segreti.dat")));
  }
}

}  // namespace
}  // namespace tarvo_cli
