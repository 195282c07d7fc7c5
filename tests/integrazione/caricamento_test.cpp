// The upload worker against the real S3 server: what lands in the bucket,
// opened by an AES-GCM of its own (apri_contenitore.py beside this file,
// Debian's python3-cryptography), part counts read from the store's ETags,
// versions, unchanged files, files that change or vanish, and a run killed
// after its 50th upload.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "integrazione/s3_locale.hpp"
#include "motore/r2/firma.hpp"
#include "motore/r2/operazioni.hpp"
#include "motore/salvataggio/caricamento.hpp"
#include "motore/salvataggio/sigillo.hpp"
#include "motore/stato/indice.hpp"
#include "motore/testo.hpp"
#include "supporto/caricamento.hpp"
#include "supporto/supporto.hpp"

namespace motore::salvataggio {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
// Sizes in these tests are binary multiples, so a shift of one byte around a limit is exact.
constexpr uint64_t MIB = 1024 * 1024;
// The part size comes from the uploader itself, so the cases around it follow if it changes. The
// 100 MiB case is the exception: its seven expected parts hold only for a part size between about
// 14.3 and 16.7 MiB.
constexpr uint64_t PARTE = r2::DIMENSIONE_PARTE;

// Two lower-case digits per byte, leading zero included (0x0a gives "0a"), so the key keeps its
// full length when it is passed to the Python script as an argument.
std::string esadecimale(const cifratura::Chiave& k) {
  std::string s;
  for (uint8_t b : k) s += fmt::format("{:02x}", b);
  return s;
}

// Fixture that joins a real S3 client to a fake platform. GiroProva runs the upload worker over
// files below cartella, and the helpers then read the bucket back without going through the
// worker's own code. Tests may still change finta after SetUp, its variables as well as its hooks,
// and the code under test sees the change.
class CaricamentoReale : public prove::ConServerS3 {
 protected:
  void SetUp() override {
    ConServerS3::SetUp();
    // A fatal failure in the base's SetUp returns only from that function, so it has to be checked
    // here before anything is built on a server that may not be there.
    if (HasFatalFailure()) return;
    // Copied only when set, because a std::string cannot be assigned from a null pointer.
    for (const char* v : {"TARVO_CONNETTI_A", "TARVO_CA"}) {
      if (const char* x = std::getenv(v)) finta.variabili[v] = x;
    }
    // The index goes below the temporary folder, apart from the source folder, so that it is never
    // among the files to upload.
    finta.variabili["TARVO_STATO"] = cartella / "stato";
    sostituto = std::make_unique<pf::Sostituto>(finta);
    client = std::make_unique<r2::ClientR2>(nuovo_client());
    giro = std::make_unique<prove::GiroProva>(cartella / "sorgente");
    giro->config.prefisso = prefisso_;
  }

  // googletest calls this even when SetUp gave up early; resetting an empty pointer does nothing.
  // The fake platform is taken away last, after the objects that were made while it was in place.
  void TearDown() override {
    giro.reset();
    client.reset();
    sostituto.reset();
  }

  std::string file(const std::string& rel, std::string_view dati) { return giro->file(rel, dati); }

  std::string attuale(const std::string& rel) const { return chiave_attuale(prefisso_, "s", rel); }

  // The store's ETag of an object: a multipart object's ends in "-N".
  std::string etag(const std::string& chiave) const {
    // The name is compared exactly, so this counts on the client giving header names in lower
    // case. The value keeps its double quotes, which the callers allow for when they look at its
    // end.
    auto h = client->intestazioni_oggetto(chiave);
    EXPECT_TRUE(h.ok()) << chiave;
    if (!h) return {};
    for (const auto& [n, v] : h.valore()) {
      if (n == "etag") return v;
    }
    return {};
  }

  // Opens the objects with the independent AES-GCM and compares each with
  // a file: "gzip" or "semplice" per object, in order.
  std::vector<std::string> apri_a_parte(const std::vector<std::pair<std::string, std::string>>& oggetto_e_file) {
    // The downloaded containers and the script's output live in this folder and vanish on return,
    // which is why the output is read into righe first.
    prove::CartellaTemporanea t;
    // The script gets the key, then pairs of paths: a container and the plain file it must match.
    // The key is that of giro, so objects uploaded by another GiroProva open only if it holds the
    // same one.
    std::vector<std::string> argomenti{TARVO_CARTELLA_INTEGRAZIONE "/apri_contenitore.py", esadecimale(giro->chiave)};
    int i = 0;
    for (const auto& [chiave, atteso] : oggetto_e_file) {
      auto c = client->scarica_oggetto(chiave);
      EXPECT_TRUE(c.ok()) << chiave << ": " << (c ? "" : c.errore().descrivi());
      // EXPECT does not leave the function, so the return does. The empty list then also fails the
      // caller's ElementsAre.
      if (!c) return {};
      std::string p = t / fmt::format("oggetto-{}", i++);
      prove::scrivi(p, c.valore());
      argomenti.push_back(p);
      argomenti.push_back(atteso);
    }
    pf::Comando comando{"/usr/bin/python3", argomenti, t / "uscita", std::chrono::minutes(5), 4096};
    auto fine = pf::sistema().esegui_processo(comando);
    EXPECT_TRUE(fine.ok());
    if (!fine) return {};
    // The code has to be read together with the way the process ended: it is an exit code here,
    // but a signal number when the process was killed.
    EXPECT_EQ(fine.valore().come, pf::FineProcesso::Come::Uscito);
    EXPECT_EQ(fine.valore().codice, 0) << fine.valore().errore;
    std::vector<std::string> righe;
    std::istringstream in(prove::leggi(t / "uscita"));
    // One line per object, in the order of the arguments; the callers' ElementsAre relies on that
    // order.
    for (std::string r; std::getline(in, r);) righe.push_back(r);
    return righe;
  }

  // Strips the prefix from the listed keys: under ".../attuale/" the key ".../attuale/s/via.txt"
  // becomes "s/via.txt". A failed listing also gives an empty list, but the test has been marked
  // as failed by then.
  std::vector<std::string> chiavi_sotto(const std::string& prefisso) const {
    auto e = client->elenca_oggetti(prefisso);
    EXPECT_TRUE(e.ok());
    std::vector<std::string> v;
    if (e) {
      for (const auto& [k, n] : e.valore()) v.push_back(k.substr(prefisso.size()));
    }
    return v;
  }

  // Members are destroyed in reverse order, so the folder outlives what works in it and finta
  // outlives the Sostituto that was given it.
  prove::CartellaTemporanea cartella;
  prove::PiattaformaFile finta;
  std::unique_ptr<pf::Sostituto> sostituto;
  std::unique_ptr<r2::ClientR2> client;
  std::unique_ptr<prove::GiroProva> giro;
};

TEST_F(CaricamentoReale, PartiAttornoAlConfineEFileVuoti) {
  // Without compression a container is its content plus 32 bytes.
  struct Caso {
    std::string rel;
    uint64_t dimensione;
    std::string parti;  // the ETag's suffix: "" for one object, "-N" for N parts
  };
  // The 32 bytes count towards the part limit. PARTE - 32 fills one part exactly and stays a
  // single object, PARTE - 31 makes PARTE + 1 bytes and needs two, 2 * PARTE - 31 makes 2 * PARTE
  // + 1 and needs three.
  const Caso casi[] = {
      {"una.bin", PARTE - 32, ""},         {"una-piu-uno.bin", PARTE - 31, "-2"},
      {"tre.bin", 2 * PARTE - 31, "-3"},   {"sparso.bin", 100 * MIB, "-7"},
      {"vuoto.bin", 0, ""},                {"vuoto.txt", 0, ""},
  };
  std::vector<std::string> rel;
  fs::create_directories(giro->radice);
  for (const Caso& c : casi) {
    if (c.rel == "sparso.bin") {
      std::ofstream(giro->radice + "/" + c.rel).close();
      fs::resize_file(giro->radice + "/" + c.rel, c.dimensione);  // a hole: nothing written
    } else {
      file(c.rel, prove::byte_casuali(c.dimensione, c.dimensione));
    }
    rel.push_back(c.rel);
  }
  giro->esegui(*client, giro->voci(rel), 2);
  ASSERT_TRUE(giro->record.errori.empty()) << giro->record.errori.front();
  // The two empty files count as uploads too: each gets an object of its own.
  EXPECT_EQ(giro->record.caricati, 6u);

  std::vector<std::pair<std::string, std::string>> da_aprire;
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.rel);
    std::string e = etag(attuale(c.rel));
    // The ETag ends with a quote, as in "...-2", so the dash sits three characters from the end
    // and two characters are kept. This reads part counts of one digit. The size check comes first
    // because the subtraction would wrap around on an empty ETag.
    std::string suffisso = e.size() > 3 && e[e.size() - 3] == '-' ? e.substr(e.size() - 3, 2) : "";
    EXPECT_EQ(suffisso, c.parti) << e;
    da_aprire.emplace_back(attuale(c.rel), giro->radice + "/" + c.rel);
  }
  auto oggetti = client->elenca_oggetti(prefisso_);
  ASSERT_TRUE(oggetti.ok());
  std::map<std::string, uint64_t> dimensioni(oggetti.valore().begin(), oggetti.valore().end());
  EXPECT_EQ(dimensioni.at(attuale("una.bin")), PARTE);
  EXPECT_EQ(dimensioni.at(attuale("vuoto.bin")), 32u);
  // 32 bytes of container plus 20 of gzip: a 10-byte header, 2 bytes of empty deflate data and an
  // 8-byte trailer. An empty file is thus compressed by its extension like any other.
  EXPECT_EQ(dimensioni.at(attuale("vuoto.txt")), 52u);  // the empty gzip member between header and tag
  EXPECT_THAT(apri_a_parte(da_aprire), ElementsAre("semplice", "semplice", "semplice", "semplice", "semplice", "gzip"));
  EXPECT_EQ(giro->nel_indice("vuoto.txt")->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The names probe how an extension is found: its case does not matter (.MD), a name that merely
// starts with a dot has none (.env) while local.env does, and a name without a dot is stored as it
// is.
TEST_F(CaricamentoReale, CompressionePerEstensione) {
  const std::vector<std::string> nomi = {"notes.MD", ".env", "local.env", "archive.zip",
                                         "a.json",   "senza", "b.sqlite", "dati.jsonl"};
  for (const auto& n : nomi) file(n, "contenuto di " + n + std::string(100, 'x'));
  giro->esegui(*client, giro->voci(nomi));
  std::vector<std::pair<std::string, std::string>> da_aprire;
  for (const auto& n : nomi) da_aprire.emplace_back(attuale(n), giro->radice + "/" + n);
  EXPECT_THAT(apri_a_parte(da_aprire),
              ElementsAre("gzip", "semplice", "gzip", "semplice", "gzip", "semplice", "gzip", "gzip"));

  // A configured list replaces the built-in one.
  prove::GiroProva altro(cartella / "sorgente");
  // A prefix of its own keeps this second run from replacing the objects of the first.
  altro.config.prefisso = prefisso_ + "altro/";
  // Written in capitals on purpose: it must still match a.json, while notes.MD, compressed above,
  // is now stored plain.
  altro.config.estensioniDaComprimere = {".JSON"};
  altro.esegui(*client, altro.voci({"a.json", "notes.MD"}));
  EXPECT_THAT(apri_a_parte({{chiave_attuale(altro.config.prefisso, "s", "a.json"), giro->radice + "/a.json"},
                            {chiave_attuale(altro.config.prefisso, "s", "notes.MD"), giro->radice + "/notes.MD"}}),
              ElementsAre("gzip", "semplice"));
}

TEST_F(CaricamentoReale, ToccatoMaUgualeNessunaRichiesta) {
  std::string p = file("t.txt", "stesso contenuto");
  giro->esegui(*client, giro->voci({"t.txt"}));
  ASSERT_EQ(giro->record.caricati, 1u);
  // The time moves but the bytes do not, so the file looks changed until its content is compared
  // with the hash in the index.
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::hours(1));

  prove::GiroProva dopo(giro->radice);
  dopo.config.prefisso = prefisso_;
  // A second GiroProva plays the following run: it starts from the index entries the first one
  // left.
  dopo.precedenti = giro->indice.sorgenti.at("s").file;
  // A new client, since the shared one has already opened connections for the first upload and its
  // count would prove nothing.
  auto fresco = nuovo_client();
  dopo.esegui(fresco, dopo.voci({"t.txt"}));
  EXPECT_EQ(fresco.connessioni_aperte(), 0u);  // not one request
  EXPECT_EQ(dopo.record.invariati, 1u);
  EXPECT_EQ(dopo.record.caricati, 0u);
  // The new time is recorded although nothing was sent. With the old one kept, the entry would
  // differ from the file at the next scan as well.
  EXPECT_EQ(dopo.nel_indice("t.txt")->mtimeMs, dopo.voce("t.txt").info.mtimeMs);
}

TEST_F(CaricamentoReale, VersioniDellaCopiaPrecedente) {
  // The limit is in MiB and includes its own value. It is measured on the file, not on the
  // container: al-limite.bin is exactly 1 MiB, its container 32 bytes more, and it still gets a
  // version.
  giro->config.versioniFinoAMB = 1;
  file("piccolo.txt", "prima versione");
  file("al-limite.bin", std::string(MIB, 'a'));
  file("grande.bin", std::string(MIB + 1, 'g'));
  file("tolto.txt", "c'era");
  giro->esegui(*client, giro->voci({"piccolo.txt", "al-limite.bin", "grande.bin", "tolto.txt"}));
  ASSERT_EQ(giro->record.caricati, 4u);
  // The index still lists this file, so the next run expects a current copy that is gone. It must
  // upload without a version and without an error.
  ASSERT_TRUE(client->cancella_oggetto(attuale("tolto.txt")).ok());  // removed by hand

  file("piccolo.txt", "seconda versione");
  file("al-limite.bin", std::string(MIB, 'b'));
  file("grande.bin", std::string(MIB + 1, 'h'));
  file("tolto.txt", "di nuovo");
  file("nuovo.txt", "mai visto");
  prove::GiroProva dopo(giro->radice);
  dopo.config = giro->config;
  dopo.timbro = "2026-02-01T10-00-00Z";
  dopo.precedenti = giro->indice.sorgenti.at("s").file;
  dopo.esegui(*client, dopo.voci({"piccolo.txt", "al-limite.bin", "grande.bin", "tolto.txt", "nuovo.txt"}));
  EXPECT_TRUE(dopo.record.errori.empty()) << dopo.record.errori.front();
  EXPECT_EQ(dopo.record.caricati, 5u);
  // New means absent from the previous index. tolto.txt is in it, so it counts as uploaded but not
  // as new.
  EXPECT_EQ(dopo.record.nuovi, 1u);

  // At the limit a version; above it, without a current copy and for a new
  // file none.
  EXPECT_THAT(chiavi_sotto(prefisso_ + "versioni/s/"),
              UnorderedElementsAre("al-limite.bin@2026-02-01T10-00-00Z", "piccolo.txt@2026-02-01T10-00-00Z"));
  // The first content was overwritten in the source, so it is written again, outside the source
  // folder, for the comparison.
  prove::scrivi(cartella / "prima", "prima versione");
  EXPECT_THAT(apri_a_parte({{chiave_versione(prefisso_, "s", "piccolo.txt", dopo.timbro), cartella / "prima"},
                            {attuale("piccolo.txt"), giro->radice + "/piccolo.txt"},
                            {attuale("tolto.txt"), giro->radice + "/tolto.txt"}}),
              ElementsAre("gzip", "gzip", "gzip"));
}

TEST_F(CaricamentoReale, CambiatoDuranteIlCaricamento) {
  // Stored as they are and compressed in pieces on the run's workers (.log,
  // larger than a few pieces when scanned) alike.
  std::string cresce = file("cresce.bin", prove::byte_casuali(3 * MIB, 1));
  std::string cala = file("cala.bin", prove::byte_casuali(20 * MIB, 2));
  std::string cresce_log = file("cresce.log", prove::byte_casuali(6 * MIB, 4));
  std::string cala_log = file("cala.log", prove::byte_casuali(20 * MIB, 5));
  // The entries are taken before the hook is set, so they carry the sizes and times from before
  // the change.
  auto voci = giro->voci({"cresce.bin", "cala.bin", "cresce.log", "cala.log"});
  // Called after reads with the total read so far. The change happens in mid-file, when exactly 1
  // MiB has been read, so it depends on the reads stopping at that boundary. Returning nullopt
  // injects no error.
  finta.dopo_lettura = [&](const std::string& p, uint64_t letti) -> std::optional<pf::ErroreSistema> {
    if ((p == cresce || p == cresce_log) && letti == MIB) {
      std::ofstream(p, std::ios::app | std::ios::binary) << prove::byte_casuali(12 * MIB, 3);
    }
    if ((p == cala || p == cala_log) && letti == MIB) fs::resize_file(p, 5 * MIB + 7);
    return std::nullopt;
  };
  giro->esegui(*client, voci);
  // The hook refers to local variables of this test, while finta lives on in the fixture until
  // after the body ends.
  finta.dopo_lettura = nullptr;
  // A file that changes under the reader is a warning, not an error, and still counts as uploaded.
  EXPECT_EQ(giro->record.caricati, 4u);
  EXPECT_THAT(giro->record.avvisi,
              ElementsAre("s/cresce.bin: cambiato durante il caricamento, riprovo al prossimo giro",
                          "s/cala.bin: cambiato durante il caricamento, riprovo al prossimo giro",
                          "s/cresce.log: cambiato durante il caricamento, riprovo al prossimo giro",
                          "s/cala.log: cambiato durante il caricamento, riprovo al prossimo giro"));
  // The bucket holds the bytes read, and the index says so.
  EXPECT_THAT(apri_a_parte({{attuale("cresce.bin"), cresce},
                            {attuale("cala.bin"), cala},
                            {attuale("cresce.log"), cresce_log},
                            {attuale("cala.log"), cala_log}}),
              ElementsAre("semplice", "semplice", "gzip", "gzip"));
  // 3 MiB at the scan plus the 12 appended; cresce.log goes from 6 to 18 in the same way. Reading
  // goes on to the actual end of the file and does not stop at the scanned size.
  EXPECT_EQ(giro->nel_indice("cresce.bin")->size, 15 * MIB);
  EXPECT_EQ(giro->nel_indice("cala.bin")->size, 5 * MIB + 7);
  // The index keeps the time of the scan. The file on disk has a later one, so the next run finds
  // a difference and takes it up again, as the warning promises.
  EXPECT_EQ(giro->nel_indice("cala.bin")->mtimeMs, voci[1].info.mtimeMs);
  EXPECT_EQ(giro->nel_indice("cresce.log")->size, 18 * MIB);
  EXPECT_EQ(giro->nel_indice("cala.log")->size, 5 * MIB + 7);
  EXPECT_GT(giro->squadra.picco_pezzi(), 0u);  // the .log files went in pieces
}

TEST_F(CaricamentoReale, GrandiCompressiInPezzi) {
  // Large compressed files, deflated in pieces on the run's workers by
  // three upload threads at once: text that shrinks well, random bytes
  // that do not (a multipart upload), sizes just around a piece above the
  // threshold. Each object is one gzip member for Python's zlib.
  std::string testo;
  // The counter changes each line a little, so the text is repetitive without being one repeated
  // block. It must be longer than SOGLIA_IN_PEZZI + 1, since two of the files are cut from it.
  for (uint64_t i = 0; testo.size() < 40 * MIB; ++i) {
    testo += fmt::format("{} riga {} del registro: stato={} durata={}ms\n", 1700000000 + i * 7, i, i % 5, (i * 37) % 1000);
  }
  const std::vector<std::pair<std::string, std::string>> file_e_dati = {
      {"testo.log", testo},
      {"casuale.log", prove::byte_casuali(2 * PARTE + 3 * MIB + 1, 6)},
      {"al-limite.json", testo.substr(0, SOGLIA_IN_PEZZI)},
      {"oltre.json", testo.substr(0, SOGLIA_IN_PEZZI + 1)},
  };
  std::vector<std::string> rel;
  std::vector<std::pair<std::string, std::string>> da_aprire;
  for (const auto& [nome, dati] : file_e_dati) {
    da_aprire.emplace_back(attuale(nome), file(nome, dati));
    rel.push_back(nome);
  }
  giro->esegui(*client, giro->voci(rel), 3);
  ASSERT_TRUE(giro->record.errori.empty()) << giro->record.errori.front();
  EXPECT_EQ(giro->record.caricati, 4u);
  EXPECT_THAT(apri_a_parte(da_aprire), ElementsAre("gzip", "gzip", "gzip", "gzip"));
  std::string e = etag(attuale("casuale.log"));
  // Random bytes do not shrink, so the container stays a little above 2 * PARTE + 3 MiB and takes
  // three parts. The quote is part of the ETag.
  EXPECT_TRUE(e.ends_with("-3\"")) << e;
  auto oggetti = client->elenca_oggetti(prefisso_);
  ASSERT_TRUE(oggetti.ok());
  std::map<std::string, uint64_t> dimensioni(oggetti.valore().begin(), oggetti.valore().end());
  EXPECT_LT(dimensioni.at(attuale("testo.log")), testo.size() / 4);
  for (const auto& [nome, dati] : file_e_dati) {
    // The hash is that of the plain content in file order, even though pieces are deflated in
    // parallel. The local string testo does not hide the namespace, because a name before :: is
    // looked up among namespaces and types only.
    EXPECT_EQ(giro->nel_indice(nome)->sha256, testo::esadecimale(r2::sha256(dati))) << nome;
  }
  // Each piece must have been given back by the end, and the three upload threads together must
  // have kept to the shared limit.
  EXPECT_EQ(giro->squadra.pezzi_in_uso(), 0u);
  EXPECT_LE(giro->squadra.picco_pezzi(), giro->squadra.limiti().pezzi_in_tutto);
}

TEST_F(CaricamentoReale, SparitoPrimaDelCaricamento) {
  std::string p = file("via.txt", "contenuto");
  giro->esegui(*client, giro->voci({"via.txt"}));
  ASSERT_EQ(giro->record.caricati, 1u);

  prove::GiroProva dopo(giro->radice);
  dopo.config = giro->config;
  dopo.precedenti = giro->indice.sorgenti.at("s").file;
  auto voce = dopo.voce("via.txt");
  // Without a different time the entry would match the index and the worker would have no reason
  // to open the missing file. The entry itself is taken before the removal, as a scan would have
  // done.
  voce.info.mtimeMs += 1;
  fs::remove(p);
  dopo.esegui(*client, {voce});
  EXPECT_THAT(dopo.record.errori, ElementsAre("s/via.txt: No such file or directory (os error 2)"));
  EXPECT_TRUE(chiavi_sotto(prefisso_ + "versioni/").empty());  // no version of what still stands
  EXPECT_EQ(chiavi_sotto(prefisso_ + "attuale/"), std::vector<std::string>{"s/via.txt"});
  // The old entry stays in the index, because the old object is still in the bucket.
  EXPECT_EQ(dopo.nel_indice("via.txt")->sha256, giro->nel_indice("via.txt")->sha256);
}

// Run by UccisoDopoIlCinquantesimo in a child process, which kills itself
// when it opens its 51st file. Its temporary folders lie in the parent's.
TEST_F(CaricamentoReale, DISABLED_GiroDaUccidere) {
  const char* stato = std::getenv("TARVO_PROVA_STATO");
  const char* prefisso = std::getenv("TARVO_PROVA_PREFISSO");
  // Without the parent's variables there is nothing sensible to run, so the test fails if it is
  // started by hand.
  ASSERT_TRUE(stato && prefisso);
  finta.variabili["TARVO_STATO"] = stato;
  giro->config.prefisso = prefisso;
  std::vector<std::string> rel;
  // Zero-padded, so that order by name and order by number agree: f-000.txt to f-059.txt.
  for (int i = 0; i < 60; ++i) rel.push_back(fmt::format("f-{:03}.txt", i));
  for (const auto& r : rel) file(r, r);
  // f-050.txt is the 51st file. With the files taken one at a time and in order, its opening means
  // that 50 uploads are complete. SIGKILL cannot be caught, so no destructor or final save runs.
  finta.all_apertura = [](const std::string& p) -> std::optional<pf::ErroreSistema> {
    if (p.ends_with("f-050.txt")) std::raise(SIGKILL);
    return std::nullopt;
  };
  giro->esegui(*client, giro->voci(rel));
}

TEST_F(CaricamentoReale, UccisoDopoIlCinquantesimo) {
  std::string stato = cartella / "stato-figlio";
  std::string tmp = cartella / "tmp";
  fs::create_directories(tmp);
  // An optional tells an unset TMPDIR from an empty one. The value is copied because setenv may
  // invalidate the pointer from getenv.
  std::optional<std::string> tmp_prima;
  if (const char* t = std::getenv("TMPDIR")) tmp_prima = t;
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("TARVO_PROVA_STATO", stato.c_str(), 1);
  ::setenv("TARVO_PROVA_PREFISSO", prefisso_.c_str(), 1);
  auto programma = pf::sistema().programma_corrente();
  std::optional<pf::Esito<pf::FineProcesso>> fine;
  // No ASSERT until the environment is restored: it would return at once and leave the changed
  // variables to the tests that follow in this process.
  if (programma) {
    pf::Comando c{programma.valore(),
                  {"--gtest_also_run_disabled_tests", "--gtest_filter=CaricamentoReale.DISABLED_GiroDaUccidere"},
                  "", std::chrono::minutes(2), 4096};
    fine = pf::sistema().esegui_processo(c);
  }
  if (tmp_prima) {
    ::setenv("TMPDIR", tmp_prima->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ::unsetenv("TARVO_PROVA_STATO");
  ::unsetenv("TARVO_PROVA_PREFISSO");
  ASSERT_TRUE(programma.ok());
  ASSERT_TRUE(fine && fine->ok());
  // The end must be by signal. A normal exit would mean that the child finished or failed before
  // it reached the 51st file.
  EXPECT_EQ(fine->valore().come, pf::FineProcesso::Come::Segnale) << fine->valore().errore;
  EXPECT_EQ(fine->valore().codice, SIGKILL);

  // What the killed run leaves: the index saved at its 50th upload.
  finta.variabili["TARVO_STATO"] = stato;
  auto indice = stato::carica_indice(prefisso_);
  ASSERT_TRUE(indice.sorgenti.count("s"));
  // From here on this name hides the fixture's method file().
  const auto& file = indice.sorgenti.at("s").file;
  EXPECT_EQ(file.size(), 50u);
  EXPECT_TRUE(file.count("f-049.txt"));
  // Index and bucket agree: no object was stored that the saved index does not know.
  EXPECT_EQ(chiavi_sotto(prefisso_ + "attuale/s/").size(), 50u);
}

}  // namespace
}  // namespace motore::salvataggio
