/*
 * Checks how a stored manifest is turned into one-level folder listings and into the JSON that the
 * "sfoglia" command answers. The first tests call voci_cartella and risposta_sfoglia directly on
 * small indexes built by sorgente and manifest, with no application behind them. The fixture at
 * the end sends the same kind of request through the command dispatch, where the manifest comes
 * from applicazione->manifest_in_memoria or has to be loaded. Those tests write to that slot first
 * and then check that a failed load leaves its content alone.
 */
#include "tarvo_lib/sfoglia.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "supporto/banco_app.hpp"
#include "supporto/segreti.hpp"
#include "tarvo_lib/smistamento.hpp"

namespace tarvo_lib {
namespace {

namespace ripristino = motore::ripristino;
namespace stato = motore::stato;
using prove::BancoApp;

// One entry as "name/cartella/file/byte/mtime" ("-" for no time).
std::vector<std::string> righe(const std::vector<VoceSfoglia>& voci) {
  std::vector<std::string> r;
  for (const VoceSfoglia& v : voci) {
    // Flattening each entry to text lets one vector comparison check content and order together,
    // and a failure prints readable rows. A folder with 2 files, 30 bytes and time 9 becomes
    // "a/C/2/30/9".
    r.push_back(v.nome + "/" + (v.cartella ? "C" : "F") + "/" + std::to_string(v.file) + "/" + std::to_string(v.byte) +
                "/" + (v.mtimeMs ? std::to_string(*v.mtimeMs) : "-"));
  }
  return r;
}

stato::IndiceSorgente sorgente(const std::vector<std::tuple<std::string, uint64_t, int64_t>>& file) {
  stato::IndiceSorgente s;
  s.percorso = "/home/u/documenti";
  // The two trailing members stay empty, since these listings are built from size and time alone.
  // A path given twice would keep its last values, because the map is assigned by key.
  for (const auto& [rel, size, mtime] : file) s.file[rel] = stato::InfoFile{size, mtime, std::nullopt, std::nullopt};
  return s;
}

TEST(VociCartella, UnLivelloNellOrdineGiusto) {
  // A folder entry adds up what lies below it at any depth and takes the newest time: "a" holds 10
  // + 20 = 30 bytes with max(5, 9) = 9. "zeta" has only negative times, so its result must be -3;
  // a maximum that started from 0 would give 0.
  const stato::IndiceSorgente s = sorgente({
      {"a/x.txt", 10, 5},
      {"a/b/y.txt", 20, 9},
      {"zeta/z", 1, -3},
      {"zeta/w", 2, -7},
      {"Alfa.txt", 3, 1},
      {"B.txt", 4, 2},
      {"a.txt", 5, 3},
      {"_x", 6, 4},
      {"\xc3\x84.txt", 7, 6},  // Ä
      {"a-b/q", 8, 7},
      {"A/q", 9, 8},
  });
  // Folders first, then files, each in the byte order of the names: upper
  // case before lower case, "_" between them, "Ä" after both, "a" before
  // "a-b" (although "a-b/" sorts before "a/" in the file map).
  EXPECT_EQ(righe(voci_cartella(s, "")), (std::vector<std::string>{
                                             "A/C/1/9/8",
                                             "a/C/2/30/9",
                                             "a-b/C/1/8/7",
                                             "zeta/C/2/3/-3",
                                             "Alfa.txt/F/1/3/1",
                                             "B.txt/F/1/4/2",
                                             "_x/F/1/6/4",
                                             "a.txt/F/1/5/3",
                                             "\xc3\x84.txt/F/1/7/6",
                                         }));
}

TEST(VociCartella, CartelleAnnidateEPercorsiDellaCartella) {
  // "d.txt" and "dd/m" share the leading "d" with the folder but are not inside it, so a prefix
  // match without the "/" would wrongly count them. Within "d", the entry "e" gathers 1 + 2 + 4 =
  // 7 bytes from three files, and its newest time is 30.
  const stato::IndiceSorgente s = sorgente({
      {"d/e/f/g.txt", 1, 10},
      {"d/e/f/h.txt", 2, 30},
      {"d/e/k.txt", 4, 20},
      {"d/l.txt", 8, 40},
      {"d.txt", 16, 50},
      {"dd/m", 32, 60},
  });
  struct Caso {
    std::string cartella;
    std::vector<std::string> attese;
  };
  // Trailing slashes on the requested folder are ignored, however many there are, but "/" alone
  // does not become the root: it lists nothing, unlike the empty string.
  const Caso casi[] = {
      {"d", {"e/C/3/7/30", "l.txt/F/1/8/40"}},
      {"d/", {"e/C/3/7/30", "l.txt/F/1/8/40"}},
      {"d//", {"e/C/3/7/30", "l.txt/F/1/8/40"}},
      {"d/e", {"f/C/2/3/30", "k.txt/F/1/4/20"}},
      {"d/e/f", {"g.txt/F/1/1/10", "h.txt/F/1/2/30"}},
      // A file, a missing folder, another separator, another case, a
      // leading "/": nothing.
      {"d/l.txt", {}},
      {"x", {}},
      {"d\\e", {}},
      {"D", {}},
      {"/d", {}},
      {"/", {}},
  };
  for (const Caso& c : casi) EXPECT_EQ(righe(voci_cartella(s, c.cartella)), c.attese) << c.cartella;
}

ripristino::Manifest manifest() {
  ripristino::Manifest m;
  m.versione = 1;
  m.aggiornato = "2026-05-01T10:00:00.5+00:00";
  m.computer = "PC";
  // The quote in the third name is there to check JSON escaping in the answer, and its time of -1
  // checks that negative times are written as they are.
  m.sorgenti["documenti"] = sorgente({{"a/x.txt", 10, 5}, {"a/b/y.txt", 20, 9}, {"n\"ota.txt", 3, -1}});
  // operator[] creates the source with an empty file map, so it must still be listed, with zero
  // files and zero bytes.
  m.sorgenti["vuota"].percorso = "/srv/vuota";
  return m;
}

TEST(RispostaSfoglia, SorgentiECartelle) {
  const ripristino::Manifest m = manifest();
  // Without a source name the answer lists the sources and the folder argument plays no part. The
  // totals for "documenti" are 3 files and 10 + 20 + 3 = 33 bytes.
  auto r = risposta_sfoglia(m, std::nullopt, "non guardata");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"aggiornato":"2026-05-01T10:00:00.5+00:00","sorgenti":[)"
                R"({"nome":"documenti","percorso":"/home/u/documenti","file":3,"byte":33},)"
                R"({"nome":"vuota","percorso":"/srv/vuota","file":0,"byte":0}]})");
  r = risposta_sfoglia(m, std::string("documenti"), "");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"aggiornato":"2026-05-01T10:00:00.5+00:00","percorso":"/home/u/documenti","voci":[)"
                R"({"nome":"a","cartella":true,"file":2,"byte":30,"mtimeMs":9},)"
                R"({"nome":"n\"ota.txt","cartella":false,"file":1,"byte":3,"mtimeMs":-1}]})");
  // In a source without files, an unknown folder gives an empty list and not an error. An error is
  // kept for an unknown source.
  EXPECT_EQ(*risposta_sfoglia(m, std::string("vuota"), "x"),
            R"({"aggiornato":"2026-05-01T10:00:00.5+00:00","percorso":"/srv/vuota","voci":[]})");
  // Source names are matched exactly, so another case or a trailing space is already an unknown
  // source.
  for (const char* nome : {"Documenti", "documenti ", "", "ai-x"}) {
    auto e = risposta_sfoglia(m, std::string(nome), "");
    ASSERT_FALSE(e) << nome;
    EXPECT_EQ(e.errore(), "cartella sconosciuta");
  }
  ripristino::Manifest nessuna;
  nessuna.aggiornato = "t";
  EXPECT_EQ(*risposta_sfoglia(nessuna, std::nullopt, ""), R"({"aggiornato":"t","sorgenti":[]})");
  EXPECT_EQ(risposta_sfoglia(nessuna, std::string("documenti"), "").errore(), "cartella sconosciuta");
}

// ---- the kept manifest ----------------------------------------------------------

class Sfoglia : public BancoApp {
 protected:
  // Local data is redirected below the bench's own folder before a test sends its first command.
  Sfoglia() { finta.cartelle[piattaforma::CartellaNota::DatiLocali] = cartella / "dati"; }
  Risposta chiedi(std::string_view argomenti) { return comando_asincrono("sfoglia", argomenti); }
};

TEST_F(Sfoglia, DalManifestTenuto) {
  auto tenuto = std::make_shared<const ripristino::Manifest>(manifest());
  // The pointer is kept in the test as well, so that a later check can compare identity and not
  // merely equal content.
  applicazione->manifest_in_memoria.scrivi(tenuto);
  // Nothing else is read: there is neither a configuration nor secrets.
  Risposta r = chiedi(R"({"sorgente":"documenti","cartella":"a","aggiorna":false})");
  EXPECT_TRUE(r.ok) << r.testo;
  EXPECT_EQ(r.testo, R"({"aggiornato":"2026-05-01T10:00:00.5+00:00","percorso":"/home/u/documenti","voci":[)"
                     R"({"nome":"b","cartella":true,"file":1,"byte":20,"mtimeMs":9},)"
                     R"({"nome":"x.txt","cartella":false,"file":1,"byte":10,"mtimeMs":5}]})");
  // A missing sorgente counts as null.
  EXPECT_NE(chiedi(R"({"cartella":"a","aggiorna":false})").testo.find(R"("sorgenti":[)"), std::string::npos);

  // A reload that fails answers its text and keeps what was kept.
  r = chiedi(R"({"sorgente":null,"cartella":"","aggiorna":true})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo, "Tarvo non è ancora configurato (mancano token e chiave)");
  // Same pointer as before: the failed reload has not replaced the manifest with an equal copy or
  // an empty one.
  EXPECT_EQ(applicazione->manifest_in_memoria.leggi(), tenuto);
  EXPECT_TRUE(chiedi(R"({"sorgente":"documenti","cartella":"","aggiorna":false})").ok);
}

TEST_F(Sfoglia, SenzaChiavePerIlBucket) {
  prove::scrivi(cartella / "tarvo.config.json", R"({"bucket":"mio-bucket","prefisso":"p/","sorgenti":[]})");
  prove::SegretiDiProva p;
  // The configuration uses the prefix "p/", while the stored key is named for "altro/" in the same
  // bucket. The request therefore gets past the configuration check and stops at the key.
  p.nome_chiave = "mio-bucket/altro/";
  prove::salva_segreti(p);
  Risposta r = chiedi(R"({"cartella":"","aggiorna":false})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo, "chiave mancante");
  EXPECT_EQ(applicazione->manifest_in_memoria.leggi(), nullptr);
  // With a kept manifest the listing is answered.
  applicazione->manifest_in_memoria.scrivi(std::make_shared<const ripristino::Manifest>(manifest()));
  EXPECT_TRUE(chiedi(R"({"cartella":"","aggiorna":false})").ok);
  // Asking for a refresh goes back to loading even though a manifest is kept, so the missing key
  // shows up again.
  EXPECT_EQ(chiedi(R"({"cartella":"","aggiorna":true})").testo, "chiave mancante");
}

}  // namespace
}  // namespace tarvo_lib
