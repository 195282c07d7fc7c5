/*
 * Sends the status commands by name to an App on a fake platform and compares the JSON they
 * answer, mostly as whole strings, so key order counts too. Each test prepares two kinds of state:
 * fields of the App in memory, such as schedule, pause and progress, and files on disk, such as
 * configuration, last run, log and index. Clock and folders come from finta, which makes seconds
 * and file names exact. Several tests change a file between two requests and expect the next
 * answer to follow it.
 */
#include "tarvo_lib/comandi_stato.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "motore/config.hpp"
#include "motore/informazioni.hpp"
#include "motore/json/record.hpp"
#include "motore/stato/indice.hpp"
#include "supporto/banco_app.hpp"
#include "tarvo_lib/smistamento.hpp"

namespace tarvo_lib {
namespace {

using namespace std::chrono_literals;
using prove::BancoApp;

// Expected texts are escaped by the program's own JSON writer, so a path holding a backslash or a
// quote still compares equal.
std::string json_testo(std::string_view t) { return motore::json::scrivi_testo(std::string(t)); }

class ComandiStato : public BancoApp {
 protected:
  // Replaces the whole file. Tests call it between commands, and the next reply must reflect the
  // new text without a restart.
  void configurazione(std::string_view testo) { prove::scrivi(cartella / "tarvo.config.json", testo); }
};

TEST_F(ComandiStato, Info) {
  Risposta r = comando("info");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.testo, json_testo(motore::informazioni()));
  EXPECT_EQ(info(), r.testo);
}

// ---- stato_app ------------------------------------------------------------------

TEST_F(ComandiStato, StatoAppChiaveDopoChiave) {
  configura();
  configurazione(R"({"bucket":"mio-bucket","sorgenti":[]})");
  // The 0.7 s are there to show that the remaining time is cut to whole seconds: 90.7 is reported
  // as 90, not 91.
  applicazione->prossimo_giro.scrivi(finta.adesso_monotono() + 90700ms);
  applicazione->condiviso->pausa.store(true);
  // In the format string the doubled brace yields one, which closes the whole reply.
  const std::string coda = fmt::format(R"("cartellaStato":{},"casa":{},"fileConfig":{}}})", json_testo(stato()),
                                       json_testo(cartella / "casa"), json_testo(cartella / "tarvo.config.json"));
  const std::string vuoto =
      R"({"fase":"","sorgente":"","fileCorrenti":[],"fatti":0,"daFare":0,"byteFatti":0,"byteDaFare":0,"iniziato":null})";
  // The arguments are broken JSON on purpose: this command needs none and must still answer.
  Risposta r = comando("stato_app", "[1");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.testo, R"({"versione":"0.5.0","configurato":true,"bucket":"mio-bucket","inCorso":false,"inPausa":true,)"
                     R"("avanzamento":)" +
                         vuoto + R"(,"ultimo":null,"ultimoErrore":null,"prossimoTraSecondi":90,)" + coda);

  // A configuration that does not parse, the time come, a last run and its
  // error, a run in progress with its progress, no profile folder.
  configurazione(R"({"bucket":)");
  applicazione->prossimo_giro.scrivi(finta.adesso_monotono());
  applicazione->ultimo_errore.scrivi("rete: \"x\"");
  applicazione->condiviso->pausa.store(false);
  // The flag is raised by hand, with no run thread behind it. inCorso follows this flag, while
  // phase and source come from the shared progress filled in just below.
  applicazione->in_corso.store(true);
  applicazione->condiviso->inizia_salvataggio("2026-05-01T12:00:00+00:00");
  applicazione->condiviso->inizia_sorgente("documenti");
  const std::string record =
      R"({"quando":"2026-05-01T11:00:00+00:00","esito":"ok","caricati":1,"nuovi":1,"invariati":0,"rimandati":0,)"
      R"("cancellati":0,"saltati":0,"errori":[],"avvisi":["a"],"byte":3,"secondi":2,"cpuMediaPercento":4})";
  // The closing brace is cut off to append an unknown key, and blanks surround the object. The
  // reply must hold the record without "altro", so the file has to be parsed and written anew, not
  // copied through.
  scrivi_stato("ultimo-giro.json", "  " + record.substr(0, record.size() - 1) + R"(,"altro":1})" + "\n");
  finta.cartelle.erase(piattaforma::CartellaNota::Profilo);
  r = comando("stato_app");
  applicazione->in_corso.store(false);
  EXPECT_EQ(r.testo, R"({"versione":"0.5.0","configurato":true,"bucket":null,"inCorso":true,"inPausa":false,)"
                     R"("avanzamento":{"fase":"scansione","sorgente":"documenti","fileCorrenti":[],"fatti":0,)"
                     R"("daFare":0,"byteFatti":0,"byteDaFare":0,"iniziato":"2026-05-01T12:00:00+00:00"},)"
                     R"("ultimo":)" +
                         record + R"(,"ultimoErrore":"rete: \"x\"","prossimoTraSecondi":0,)" +
                         fmt::format(R"("cartellaStato":{},"casa":null,"fileConfig":{}}})", json_testo(stato()),
                                     json_testo(cartella / "tarvo.config.json")));

  // Past the time: still 0. A broken progress record reads as the empty
  // one; a broken mutex of App stops the thread.
  finta.dormi(1h);
  // This exception must not come out of the call, which stands outside any EXPECT_THROW. The field
  // of App below behaves differently: its aggiorna lets the exception through and the field stays
  // unusable, so that check comes last.
  applicazione->condiviso->aggiorna([](motore::stato::Avanzamento&) { throw std::runtime_error("x"); });
  r = comando("stato_app");
  EXPECT_NE(r.testo.find(R"("avanzamento":)" + vuoto), std::string::npos) << r.testo;
  EXPECT_NE(r.testo.find(R"("prossimoTraSecondi":0,)"), std::string::npos) << r.testo;
  EXPECT_THROW(applicazione->ultimo_errore.aggiorna([](std::optional<std::string>&) { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_THROW(stato_app(), ThreadFermato);
}

// Covers both ways the pause flag changes: pausa sets it, and salva_adesso clears it again before
// starting its run.
TEST_F(ComandiStato, PausaESalvaAdesso) {
  EXPECT_EQ(comando("pausa", R"({"attiva":true})").testo, "null");
  EXPECT_TRUE(applicazione->condiviso->pausa.load());
  configura();
  // Must be set before the command, so that the run stays open until rilascia(). It is also why
  // the release comes before attendi_thread(): a held run cannot end.
  trattieni = true;
  // Answered at once, while the run it started is still at work.
  Risposta r = comando("salva_adesso");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.testo, "null");
  EXPECT_FALSE(applicazione->condiviso->pausa.load());
  attendi_giro_in_corso();
  EXPECT_TRUE(applicazione->in_corso.load());
  rilascia();
  ASSERT_TRUE(attendi_thread());
  EXPECT_EQ(iniziati(), 1u);
}

// ---- log_di_oggi -------------------------------------------------------------------

TEST_F(ComandiStato, IlLogDiOggi) {
  // The last second of 1 May still belongs to that day's file. The end of the test moves the clock
  // to midnight, where the name changes.
  finta.ora = prove::istante(2026, 5, 1, 23, 59, 59);
  const std::string file = stato() + "/log/2026-05-01.log";
  std::string trecentouno;
  std::string attese;
  // One line more than the 300 that are returned: "riga 1" is dropped and the expected text starts
  // at "riga 2", with no line break at its end.
  for (int i = 1; i <= 301; ++i) {
    trecentouno += fmt::format("riga {}\n", i);
    if (i >= 2) attese += fmt::format("{}riga {}", i > 2 ? "\n" : "", i);
  }
  // Long lines with a two-byte character everywhere, so that the pieces the
  // file is read in cut characters and lines.
  std::string lunghe, attese_lunghe;
  // Each line takes 149 bytes: 5 for the number and space, 100 x, 21 characters of two bytes and
  // the two-byte line end. The file is thus 149000 bytes, and the last 300 lines are those from
  // 700 to 999.
  for (int i = 0; i < 1000; ++i) {
    std::string riga = fmt::format("{:04} ", i) + std::string(100, 'x') + "\xC3\xA8";
    for (int k = 0; k < 20; ++k) riga += "\xC3\xA8";
    lunghe += riga + "\r\n";
    if (i >= 700) attese_lunghe += (i > 700 ? "\n" : "") + riga;
  }
  struct Caso {
    const char* nome;
    std::optional<std::string> contenuto;
    std::string atteso;
  };
  // A line break ends a line and does not open another, so "a\n\n" gives "a" and one empty line. A
  // carriage return is dropped only right before a line feed. Bytes that are not UTF-8 empty the
  // whole answer, which is still ok.
  const Caso casi[] = {
      {"nessun file", std::nullopt, ""},
      {"vuoto", "", ""},
      {"due righe", "a\nb\n", "a\nb"},
      {"senza a capo finale", "a\nb", "a\nb"},
      {"una riga vuota in fondo", "a\n\n", "a\n"},
      {"solo a capo", "\n", ""},
      {"ritorni a capo", "a\r\nb\r\n\r\nc", "a\nb\n\nc"},
      {"un ritorno senza a capo resta", "a\rb\r", "a\rb\r"},
      {"301 righe", trecentouno, attese},
      {"un byte non UTF-8 anche fuori dalle ultime 300", "\xFF\n" + trecentouno, ""},
      {"UTF-8 troncato in fondo", "a\n\xC3", ""},
      {"righe lunghe", lunghe, attese_lunghe},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // Without this the file of the case before would remain, and "nessun file" would be true only
    // as long as it stays first in the table.
    std::filesystem::remove_all(stato());
    if (c.contenuto) {
      std::filesystem::create_directories(stato() + "/log");
      prove::scrivi(file, *c.contenuto);
    }
    Risposta r = comando("log_di_oggi");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.testo, json_testo(c.atteso));
  }
  // Another day's file is not today's.
  finta.ora = prove::istante(2026, 5, 2);
  EXPECT_EQ(comando("log_di_oggi").testo, "\"\"");
}

// ---- riepilogo_indice --------------------------------------------------------------

motore::stato::InfoFile info_file(uint64_t size, std::optional<int64_t> caricato) {
  motore::stato::InfoFile f;
  f.size = size;
  f.mtimeMs = 1;
  f.caricatoIl = caricato;
  return f;
}

// For each source the reply gives the number of files, the sum of their sizes and the latest
// upload. Of 5000, none and -7 the latest is 5000; with no upload at all it is null. Sources come
// in byte order, so "B" precedes "a". The sum stops at the largest 64-bit value: UINT64_MAX plus 2
// stays 18446744073709551615 and does not wrap to 1.
TEST_F(ComandiStato, IlRiepilogoDellIndice) {
  configurazione(R"({"bucket":"b","prefisso":"pc/","sorgenti":[]})");
  EXPECT_EQ(comando("riepilogo_indice").testo, "{}");

  motore::stato::Indice indice;
  // This reference is used again after other sources are added, so it relies on a container that
  // keeps references valid on insertion, as std::map does.
  auto& a = indice.sorgenti["a"];
  a.percorso = "/a";
  a.file["x"] = info_file(10, 5000);
  a.file["y/z"] = info_file(20, std::nullopt);
  a.file["w"] = info_file(0, -7);
  indice.sorgenti["B"].percorso = "/b";
  auto& c = indice.sorgenti["c"];
  c.percorso = "/c";
  c.file["1"] = info_file(UINT64_MAX, std::nullopt);
  c.file["2"] = info_file(2, std::nullopt);
  ASSERT_TRUE(motore::stato::salva_indice("pc/", indice));
  const std::string primo = R"({"B":{"file":0,"byte":0,"ultimoCaricamento":null},)"
                            R"("a":{"file":3,"byte":30,"ultimoCaricamento":5000},)"
                            R"("c":{"file":2,"byte":18446744073709551615,"ultimoCaricamento":null}})";
  Risposta r = comando("riepilogo_indice");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.testo, primo);
  EXPECT_EQ(comando("riepilogo_indice").testo, primo);

  // The index changes: a new answer at once, also when its size stays.
  a.file["x"].caricatoIl = 6000;
  // 5000 and 6000 have the same number of digits, so the length of the file cannot reveal the
  // change.
  ASSERT_TRUE(motore::stato::salva_indice("pc/", indice));
  const std::string secondo = R"({"B":{"file":0,"byte":0,"ultimoCaricamento":null},)"
                              R"("a":{"file":3,"byte":30,"ultimoCaricamento":6000},)"
                              R"("c":{"file":2,"byte":18446744073709551615,"ultimoCaricamento":null}})";
  EXPECT_EQ(comando("riepilogo_indice").testo, secondo);
  indice.sorgenti.erase("c");
  ASSERT_TRUE(motore::stato::salva_indice("pc/", indice));
  EXPECT_EQ(comando("riepilogo_indice").testo,
            R"({"B":{"file":0,"byte":0,"ultimoCaricamento":null},"a":{"file":3,"byte":30,"ultimoCaricamento":6000}})");

  // Another prefix names another file; a damaged index is an empty one.
  configurazione(R"({"bucket":"b","prefisso":"altro/","sorgenti":[]})");
  EXPECT_EQ(comando("riepilogo_indice").testo, "{}");
  // This is well-formed JSON whose source lacks percorso. The reply is {} and not "a" with zeros,
  // so the whole index is dropped, not just the entry.
  prove::scrivi(motore::stato::percorso_indice("altro/"), R"({"sorgenti":{"a":{"file":{}}}})");
  EXPECT_EQ(comando("riepilogo_indice").testo, "{}");
  configurazione(R"({"bucket":"b","prefisso":"pc/","sorgenti":[]})");
  // An index that was answered before and is now deleted must give {}, not the earlier summary.
  std::filesystem::remove(motore::stato::percorso_indice("pc/"));
  EXPECT_EQ(comando("riepilogo_indice").testo, "{}");

  // A configuration that cannot be loaded: its own error text.
  configurazione(R"({"bucket":"b","sorgenti":[{"nome":"-x","percorso":"/"}]})");
  // Unlike stato_app, which answers ok with a null bucket when the configuration is broken, this
  // command fails.
  r = comando("riepilogo_indice");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo, motore::config::carica().errore());
  EXPECT_EQ(r.testo, "config: nome sorgente non valido: -x");
}

}  // namespace
}  // namespace tarvo_lib
