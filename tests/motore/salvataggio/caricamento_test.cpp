// The upload worker against a small S3 of our own on loopback, which keeps
// objects and multipart uploads in memory and fails where a test says: what
// is sent and in which order, what is recorded where, and every failure.

#include "motore/salvataggio/caricamento.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "motore/r2/firma.hpp"
#include "motore/stato/stato.hpp"
#include "motore/testo.hpp"
#include "supporto/caricamento.hpp"
#include "supporto/server_http.hpp"
#include "supporto/supporto.hpp"

namespace motore::salvataggio {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using namespace std::chrono_literals;
using prove::RichiestaRicevuta;
using prove::RispostaFinta;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
constexpr uint64_t MIB = 1024 * 1024;

using prove::decodifica_percento;

// One request as the store sees it.
struct Operazione {
  std::string metodo;
  std::string chiave;  // decoded, the bucket left out
  // Names and values are decoded; a parameter sent without "=", such as uploads, has an empty
  // value.
  std::map<std::string, std::string> query;
};

// Splits the raw request target into key and query. The split comes before the decoding, so an
// encoded "&" or "=" inside a value stays part of that value.
Operazione leggi_operazione(const RichiestaRicevuta& r) {
  Operazione o;
  o.metodo = r.metodo;
  std::string_view b = r.bersaglio;
  std::string_view percorso = b.substr(0, b.find('?'));
  constexpr std::string_view SECCHIO = "/secchio/";
  // A target outside the bucket leaves the key empty, so it can't be mistaken for an object.
  if (percorso.starts_with(SECCHIO)) o.chiave = decodifica_percento(percorso.substr(SECCHIO.size()));
  if (auto q = b.find('?'); q != b.npos) {
    std::string_view resto = b.substr(q + 1);
    // Takes one pair per turn. From "partNumber=1&uploadId=id-1" the first is 12 characters long
    // and 13 are removed, the "&" included. The last pair has no "&" after it, hence the min:
    // remove_prefix past the end is undefined.
    while (!resto.empty()) {
      std::string_view coppia = resto.substr(0, resto.find('&'));
      resto.remove_prefix(std::min(resto.size(), coppia.size() + 1));
      auto uguale = coppia.find('=');
      o.query[decodifica_percento(coppia.substr(0, uguale))] =
          uguale == coppia.npos ? "" : decodifica_percento(coppia.substr(uguale + 1));
    }
  }
  return o;
}

// The message is fixed, so a test expects an error such as "R2 403 AccessDenied: guasto" with just
// the status and the code changing.
RispostaFinta errore(int stato, std::string_view codice) {
  return RispostaFinta{stato, {}, fmt::format("<Error><Code>{}</Code><Message>guasto</Message></Error>", codice)};
}

// An S3 bucket in memory: PutObject, CopyObject, the multipart operations.
// guasto, when set, may answer a request instead.
class S3Finto {
 public:
  // Runs before the store looks at the request and outside its lock. An answer from here leaves
  // the store untouched; nullopt lets the request go on, which also makes this a place to observe
  // the moment a request arrives.
  std::function<std::optional<RispostaFinta>(const Operazione&, const RichiestaRicevuta&)> guasto;

  // The branches go from the particular to the general. A part and a plain object both come as
  // PUT, so partNumber has to be tested before the last PUT branch, or a part would be stored as
  // the whole object.
  RispostaFinta rispondi(const RichiestaRicevuta& r) {
    Operazione o = leggi_operazione(r);
    if (guasto) {
      if (auto g = guasto(o, r)) return *g;
    }
    std::lock_guard<std::mutex> g(guardia_);
    if (o.metodo == "POST" && o.query.count("uploads")) {
      // The count is raised first, so the first upload of a test is id-1. It is not reset when
      // objects are cleared, and no id comes twice.
      std::string id = "id-" + std::to_string(++caricamenti_fatti_);
      caricamenti_[id] = {};
      return RispostaFinta{200, {}, "<InitiateMultipartUploadResult><UploadId>" + id + "</UploadId>"
                                    "</InitiateMultipartUploadResult>"};
    }
    if (o.metodo == "PUT" && o.query.count("partNumber")) {
      auto it = caricamenti_.find(o.query["uploadId"]);
      if (it == caricamenti_.end()) return errore(404, "NoSuchUpload");
      int n = std::stoi(o.query["partNumber"]);
      if (auto sorgente = r.intestazione("x-amz-copy-source")) {
        // A part copied from a range "bytes=A-B" of another object.
        auto da = oggetti.find(decodifica_percento(sorgente->substr(sorgente->find('/') + 1)));
        if (da == oggetti.end()) return errore(404, "NoSuchKey");
        // For "bytes=0-39" the first six characters go and "0-39" is left.
        std::string intervallo = r.intestazione("x-amz-copy-source-range").value_or("").substr(6);
        // stoul stops at the dash, so the first call reads 0; the second starts after the dash and
        // reads 39.
        std::size_t primo = std::stoul(intervallo), ultimo = std::stoul(intervallo.substr(intervallo.find('-') + 1));
        // Both ends of the range belong to it, hence the + 1: 0-39 is 40 bytes.
        it->second[n] = da->second.substr(primo, ultimo - primo + 1);
        // A copied part returns its ETag in the XML body, with the quotes as entities; a part sent
        // with its bytes gets it in a header, as in the branch below. The client has to read both.
        return RispostaFinta{200, {}, "<CopyPartResult><ETag>&quot;etag-" + std::to_string(n) +
                                          "&quot;</ETag></CopyPartResult>"};
      }
      // A part sent again replaces the earlier one of the same number, so a retry can't double its
      // bytes.
      it->second[n] = r.corpo;
      return RispostaFinta{200, {{"ETag", "\"etag-" + std::to_string(n) + "\""}}, ""};
    }
    if (o.metodo == "HEAD") {
      auto it = oggetti.find(o.chiave);
      if (it == oggetti.end()) return RispostaFinta{404, {}, ""};
      return RispostaFinta{200, {}, it->second};
    }
    if (o.metodo == "POST" && o.query.count("uploadId")) {
      auto it = caricamenti_.find(o.query["uploadId"]);
      if (it == caricamenti_.end()) return errore(404, "NoSuchUpload");
      std::string tutto;
      // The map is ordered by number, so the parts are joined as 1, 2, 3 whatever order they came
      // in. The list in the request's body is not looked at here; PartiInOrdineEDaSediciMiB
      // compares it on its own.
      for (const auto& [n, parte] : it->second) tutto += parte;
      oggetti[o.chiave] = std::move(tutto);
      // Once completed, the id is unknown: a further part or a second completion gets a 404.
      caricamenti_.erase(it);
      return RispostaFinta{200, {}, "<CompleteMultipartUploadResult/>"};
    }
    if (o.metodo == "DELETE" && o.query.count("uploadId")) {
      // Aborting an unknown id also answers 204, so tests must count the DELETE requests to notice
      // a surplus one.
      caricamenti_.erase(o.query["uploadId"]);
      return RispostaFinta{204, {}, ""};
    }
    if (o.metodo == "PUT") {
      if (auto sorgente = r.intestazione("x-amz-copy-source")) {
        auto it = oggetti.find(decodifica_percento(sorgente->substr(sorgente->find('/') + 1)));
        // This 404 is what the worker meets when the index knows a file but the bucket has no
        // current copy of it.
        if (it == oggetti.end()) return errore(404, "NoSuchKey");
        // Inserting into a std::map leaves its iterators valid, so the source can still be read
        // through it while the target is being created.
        oggetti[o.chiave] = it->second;
        return RispostaFinta{200, {}, "<CopyObjectResult/>"};
      }
      oggetti[o.chiave] = r.corpo;
      return RispostaFinta{200, {{"ETag", "\"x\""}}, ""};
    }
    // A request that no branch foresees fails loudly instead of looking like a success.
    return errore(400, "NonPrevisto");
  }

  std::map<std::string, std::string> oggetti;  // REQUIRES: read when no request is running
  // Counts uploads neither completed nor aborted: what a failed run would leave behind in the
  // bucket. It takes the lock, so unlike oggetti it may be read while requests run.
  std::size_t caricamenti_aperti() {
    std::lock_guard<std::mutex> g(guardia_);
    return caricamenti_.size();
  }

 private:
  std::mutex guardia_;
  // From upload id to part number to the bytes of the part.
  std::map<std::string, std::map<int, std::string>> caricamenti_;
  int caricamenti_fatti_ = 0;
};

// Joins the worker, through GiroProva, to the in-memory store: real requests go over loopback to
// ServerHttp, which hands them to S3Finto, while the clock, the environment and the file hooks
// come from PiattaformaFile. Tests check three sides of a run: the requests received, the objects
// left in the store, and the record, index and state held by giro.
class Lavoratore : public ::testing::Test {
 protected:
  Lavoratore() {
    fs::create_directories(giro.radice);
    // This instant gives the stamp 2026-01-05T14-30-05Z that the version keys below end in.
    finta.ora = prove::istante(2026, 1, 5, 14, 30, 5);
    finta.variabili["TARVO_STATO"] = cartella / "stato";
    // The .invalid host name can't be resolved; the connection goes to the local server through
    // this variable, and the next one names the test's own certificate authority.
    finta.variabili["TARVO_CONNETTI_A"] = server.connetti_a();
    finta.variabili["TARVO_CA"] = prove::ca_prova();
    // The empty function stands where the client would wait between attempts, so the tests with
    // retries don't take real time.
    client = std::make_unique<r2::ClientR2>(
        r2::ClientR2::nuovo("https://tarvo.invalid", "AKID", "segreto", "secchio", [](std::chrono::milliseconds) {}));
  }

  std::string file(const std::string& rel, std::string_view dati) { return giro.file(rel, dati); }

  // One thread unless a test asks for more: requests, log lines and errors then come in the order
  // of rel and can be compared exactly.
  void esegui(const std::vector<std::string>& rel, unsigned fili = 1) { giro.esegui(*client, giro.voci(rel), fili); }

  // The operations the store received, in order, as "METHOD key?query".
  std::vector<std::string> operazioni() const {
    std::vector<std::string> v;
    for (const auto& r : server.ricevute()) {
      Operazione o = leggi_operazione(r);
      std::string q;
      // The parameters come out of a map, sorted by name: partNumber stands before uploadId
      // however the client wrote them. An empty value is shown without "=", as in "?uploads".
      for (const auto& [n, val] : o.query) q += (q.empty() ? "?" : "&") + n + (val.empty() ? "" : "=" + val);
      v.push_back(o.metodo + " " + o.chiave + q);
    }
    return v;
  }

  // Opens the stored container with the run's key and gives back the file's content. A missing key
  // throws from at(), which fails the test. It uses EXPECT because ASSERT can't be used in a
  // function that returns a value.
  std::string in_chiaro(const std::string& chiave) {
    auto c = cifratura::apri_contenitore(giro.chiave, s3.oggetti.at(chiave));
    EXPECT_TRUE(c.ok()) << chiave;
    return c ? c.valore() : std::string();
  }

  // The order of these members matters. The folder comes first because giro is built inside it,
  // and finta comes before the substitute that refers to it. The server follows s3, which its
  // handler uses, so that on destruction, in reverse order, the server goes while the store still
  // exists.
  prove::CartellaTemporanea cartella;
  prove::PiattaformaFile finta;
  pf::Sostituto sostituto{finta};
  S3Finto s3;
  prove::ServerHttp server{[this](const RichiestaRicevuta& r) { return s3.rispondi(r); }};
  std::unique_ptr<r2::ClientR2> client;
  prove::GiroProva giro{cartella / "sorgente"};
};

std::string sha(std::string_view d) { return testo::esadecimale(r2::sha256(d)); }

// The message of a file whose path names another file than the scan's.
constexpr std::string_view TESTO_SOSTITUITO_ATTESO =
    "sostituito da un altro file dopo la scansione: riprovo al prossimo giro";

TEST_F(Lavoratore, NuoviECambiatiMemorizzatiERegistrati) {
  file("a.txt", "testo da comprimere, testo da comprimere");
  file("dir/b.bin", std::string(1000, '\x07'));
  file("c.md", "nuovo contenuto");
  // Size 3 against the 15 bytes on disk makes c.md a changed file; a.txt and dir/b.bin have no
  // entry and count as new.
  giro.precedenti["c.md"] = stato::InfoFile{3, 1, sha("vec"), 1000};
  s3.oggetti["p/attuale/s/c.md"] = "copia precedente";
  std::vector<std::string> correnti_al_put;
  // Just watches: it notes which files the state shows as in progress while the store is receiving
  // a.txt, then lets the request go on.
  s3.guasto = [&](const Operazione& o, const RichiestaRicevuta&) -> std::optional<RispostaFinta> {
    if (o.metodo == "PUT" && o.chiave == "p/attuale/s/a.txt") correnti_al_put = giro.stato.leggi().fileCorrenti;
    return std::nullopt;
  };

  esegui({"a.txt", "dir/b.bin", "c.md"});

  // The previous copy of the changed file goes among the versions first.
  EXPECT_THAT(operazioni(), ElementsAre("PUT p/attuale/s/a.txt", "PUT p/attuale/s/dir/b.bin",
                                        "PUT p/versioni/s/c.md@2026-01-05T14-30-05Z", "PUT p/attuale/s/c.md"));
  // The version is the old object byte for byte, copied inside the bucket. This old content isn't
  // even a valid container, so reading and encrypting it anew would fail.
  EXPECT_EQ(s3.oggetti.at("p/versioni/s/c.md@2026-01-05T14-30-05Z"), "copia precedente");
  EXPECT_EQ(in_chiaro("p/attuale/s/a.txt"), "testo da comprimere, testo da comprimere");
  EXPECT_EQ(in_chiaro("p/attuale/s/dir/b.bin"), std::string(1000, '\x07'));
  EXPECT_EQ(in_chiaro("p/attuale/s/c.md"), "nuovo contenuto");
  // Flag bit 0 by extension: .txt and .md compressed, .bin not.
  EXPECT_EQ(s3.oggetti.at("p/attuale/s/a.txt")[3], '\x01');
  EXPECT_EQ(s3.oggetti.at("p/attuale/s/dir/b.bin")[3], '\x00');
  EXPECT_EQ(s3.oggetti.at("p/attuale/s/c.md")[3], '\x01');

  // With one thread the first request is the PUT of a.txt.
  auto put = server.ricevute()[0];
  std::vector<std::pair<std::string, std::string>> meta;
  for (const auto& [n, v] : put.intestazioni) {
    if (n.starts_with("x-amz-meta-") || n == "content-type") meta.emplace_back(n, v);
  }
  auto info_a = giro.voce("a.txt").info;
  // The size in the metadata is that of the plain file, 40 bytes, not of the compressed and
  // encrypted object. The exact list also fails if any other x-amz-meta header is sent.
  EXPECT_THAT(meta, ElementsAre(std::pair<std::string, std::string>{"content-type", "application/octet-stream"},
                                std::pair<std::string, std::string>{"x-amz-meta-mtime", std::to_string(info_a.mtimeMs)},
                                std::pair<std::string, std::string>{"x-amz-meta-size", "40"}));
  EXPECT_EQ(correnti_al_put, std::vector<std::string>{"s/a.txt"});

  const stato::Riepilogo& r = giro.record;
  EXPECT_EQ(r.caricati, 3u);
  // c.md had an entry, so it is uploaded without counting as new.
  EXPECT_EQ(r.nuovi, 2u);
  // Plain sizes again, 1055 in total, the same figure the progress shows below.
  EXPECT_EQ(r.byte, 40u + 1000u + 15u);
  EXPECT_TRUE(r.errori.empty());
  EXPECT_TRUE(r.avvisi.empty());
  // The upload time in the index is the platform's clock in milliseconds, not the file's own time.
  int64_t ora_ms = std::chrono::floor<std::chrono::milliseconds>(finta.ora->time_since_epoch()).count();
  auto c = giro.nel_indice("c.md");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->size, 15u);
  EXPECT_EQ(c->mtimeMs, giro.voce("c.md").info.mtimeMs);
  EXPECT_EQ(c->sha256, sha("nuovo contenuto"));
  EXPECT_EQ(c->caricatoIl, ora_ms);
  EXPECT_EQ(giro.caricati_in_indice.load(), 3u);

  auto a = giro.stato.leggi();
  EXPECT_TRUE(a.fileCorrenti.empty());
  EXPECT_EQ(a.fatti, 3u);
  EXPECT_EQ(a.byteFatti, 1055u);
  EXPECT_EQ(a.fase, "caricamento");
  // Asked once per worker thread, not per file; the run with four threads expects 4.
  EXPECT_EQ(finta.chiamate_priorita(), 1u);
  auto righe = finta.uscita();
  ASSERT_EQ(righe.size(), 3u);
  EXPECT_THAT(righe[0], HasSubstr(" INFO  caricato s/a.txt (40 B)\n"));
  EXPECT_THAT(righe[2], HasSubstr(" INFO  caricato s/c.md (15 B)\n"));
  EXPECT_TRUE(finta.errori().empty());
}

TEST_F(Lavoratore, ToccatoMaUgualeNonSiInvia) {
  file("t.txt", "stesso contenuto");
  // Size and digest match the 16 bytes on disk and just the time, 5, is different. The worker has
  // to read and hash the file to find that out.
  giro.precedenti["t.txt"] = stato::InfoFile{16, 5, sha("stesso contenuto"), 777};
  std::vector<std::vector<std::string>> correnti;
  // Called while the file is being hashed. A file that is merely compared isn't shown as being
  // uploaded.
  finta.dopo_lettura = [&](const std::string&, uint64_t) {
    correnti.push_back(giro.stato.leggi().fileCorrenti);
    return std::nullopt;
  };
  esegui({"t.txt"});
  EXPECT_TRUE(server.ricevute().empty());
  // With nothing to send, the client doesn't even open a connection.
  EXPECT_EQ(client->connessioni_aperte(), 0u);
  EXPECT_EQ(giro.record.invariati, 1u);
  EXPECT_EQ(giro.record.caricati, 0u);
  auto t = giro.nel_indice("t.txt");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->mtimeMs, giro.voce("t.txt").info.mtimeMs);  // the new time, the old rest
  EXPECT_EQ(t->sha256, sha("stesso contenuto"));
  EXPECT_EQ(t->caricatoIl, 777);
  // The counter that paces the index saves covers uploads, not refreshed entries.
  EXPECT_EQ(giro.caricati_in_indice.load(), 0u);
  for (const auto& c : correnti) EXPECT_TRUE(c.empty());
  auto a = giro.stato.leggi();
  EXPECT_EQ(a.fatti, 1u);
  // The progress still moves by the file's 16 bytes, or the run would never reach its total.
  EXPECT_EQ(a.byteFatti, 16u);
  EXPECT_TRUE(finta.uscita().empty());  // no log line
}

TEST_F(Lavoratore, ContenutoConfrontatoSoloSeServe) {
  // Hashed only with an equal size and a stored digest; any difference
  // stores the file.
  struct Caso {
    const char* nome;
    stato::InfoFile precedente;
    std::size_t aperture;  // of the file: 2 when it was hashed first
  };
  // The file has 16 bytes. A recorded size of 17 already proves a change, and without a digest
  // there is nothing to compare, so both go straight to the upload with one open. "altro
  // contenuto!" also has 16 characters, so the digest must decide. Digests are compared as exact
  // text: the same one in capitals counts as different, which costs an upload but loses nothing.
  const Caso casi[] = {
      {"dimensione diversa", {17, 5, sha("stesso contenuto"), 1}, 1},
      {"senza impronta", {16, 5, std::nullopt, 1}, 1},
      {"impronta diversa", {16, 5, sha("altro contenuto!"), 1}, 2},
      {"impronta maiuscola", {16, 5, testo::maiuscolo(sha("stesso contenuto")), 1}, 2},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    prove::CartellaTemporanea altra;
    prove::GiroProva g(altra / "s");
    g.file("t.txt", "stesso contenuto");
    g.precedenti["t.txt"] = c.precedente;
    // finta is shared by the cases, so its opens are counted from here.
    std::size_t prima = finta.aperture().size();
    g.esegui(*client, g.voci({"t.txt"}));
    EXPECT_EQ(finta.aperture().size() - prima, c.aperture);
    EXPECT_EQ(g.record.caricati, 1u);
    EXPECT_EQ(g.record.invariati, 0u);
    EXPECT_EQ(g.nel_indice("t.txt")->sha256, sha("stesso contenuto"));
  }
}

TEST_F(Lavoratore, VersioniDellaCopiaPrecedente) {
  struct Caso {
    const char* nome;
    uint64_t versioniFinoAMB;
    std::optional<uint64_t> dimensione_precedente;  // absent: a new file
    bool copia_attuale;                             // a current copy is in the bucket
    bool versione_chiesta;
  };
  // The limit is in MiB and included: with 1, a previous copy of 1048576 bytes is kept and one of
  // 1048577 is not; with 0, just an empty one is. The size compared is the one in the index. When
  // the store answers that there is no current copy, the upload goes ahead without an error. A
  // file unknown to the index gets no version even if the bucket holds an object under its key.
  const Caso casi[] = {
      {"al limite", 1, MIB, true, true},
      {"sopra il limite", 1, MIB + 1, true, false},
      {"limite zero, copia vuota", 0, 0, true, true},
      {"limite zero", 0, 1, true, false},
      {"senza copia attuale", 50, 10, false, true},
      {"file nuovo", 50, std::nullopt, true, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    prove::CartellaTemporanea altra;
    prove::GiroProva g(altra / "s");
    g.file("v.dat", "versione nuova");
    g.config.versioniFinoAMB = c.versioniFinoAMB;
    if (c.dimensione_precedente) g.precedenti["v.dat"] = stato::InfoFile{*c.dimensione_precedente, 1, sha("x"), 1};
    s3.oggetti.clear();
    if (c.copia_attuale) s3.oggetti["p/attuale/s/v.dat"] = "vecchia";
    std::size_t prima = server.ricevute().size();
    g.esegui(*client, g.voci({"v.dat"}));
    auto ops = operazioni();
    // The server remembers the requests of the earlier cases too, so those are cut off before
    // comparing.
    ops.erase(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(prima));
    std::vector<std::string> attese;
    if (c.versione_chiesta) attese.push_back("PUT p/versioni/s/v.dat@2026-01-05T14-30-05Z");
    attese.push_back("PUT p/attuale/s/v.dat");
    EXPECT_EQ(ops, attese);
    // A version that was asked for exists afterwards just when there was something to copy.
    EXPECT_EQ(s3.oggetti.count("p/versioni/s/v.dat@2026-01-05T14-30-05Z"), c.versione_chiesta && c.copia_attuale);
    EXPECT_TRUE(g.record.errori.empty());
    EXPECT_EQ(g.record.caricati, 1u);
    EXPECT_EQ(g.record.nuovi, c.dimensione_precedente ? 0u : 1u);
  }
}

// If the previous copy can't be put aside, the file must not be uploaded: the PUT would overwrite
// the sole copy of the old content. The index keeps its old entry, so the file still looks changed
// to a later run.
TEST_F(Lavoratore, VersioneNonRiuscitaNienteCaricamento) {
  file("v.dat", "nuovo");
  giro.precedenti["v.dat"] = stato::InfoFile{3, 1, sha("vec"), 1};
  s3.oggetti["p/attuale/s/v.dat"] = "vecchia";
  s3.guasto = [](const Operazione& o, const RichiestaRicevuta& r) -> std::optional<RispostaFinta> {
    // The copy header tells the version request apart; the ordinary PUT would have been let
    // through, so its absence is the worker's doing.
    if (o.metodo == "PUT" && r.intestazione("x-amz-copy-source")) return errore(403, "AccessDenied");
    return std::nullopt;
  };
  esegui({"v.dat"});
  EXPECT_THAT(operazioni(), ElementsAre("PUT p/versioni/s/v.dat@2026-01-05T14-30-05Z"));
  EXPECT_THAT(giro.record.errori, ElementsAre("s/v.dat: versione: R2 403 AccessDenied: guasto"));
  EXPECT_EQ(giro.record.caricati, 0u);
  EXPECT_EQ(giro.nel_indice("v.dat")->sha256, sha("vec"));
  ASSERT_EQ(finta.errori().size(), 1u);
  EXPECT_THAT(finta.errori()[0], HasSubstr(" ERR   s/v.dat: versione: R2 403 AccessDenied: guasto\n"));
  // A failed file counts as done, so that the progress gets to its end.
  EXPECT_EQ(giro.stato.leggi().fatti, 1u);
}

TEST_F(Lavoratore, AperturaCheFallisce) {
  struct Caso {
    const char* nome;
    std::vector<int> errori;  // of the attempts in order; past the end the open succeeds
    std::vector<std::chrono::nanoseconds> sonni;
    std::vector<std::string> avvisi, errori_record;
    bool caricato;
  };
  const std::string assente = "s/a.dat: No such file or directory (os error 2)";
  // A busy file is tried three times, with waits of 2, 4 and 6 s. A fourth attempt would succeed
  // here, as the list of errors has run out, so the missing upload proves that there is none.
  // Being busy is a warning; the other errors are recorded as errors, even when they come after
  // busy attempts.
  const Caso casi[] = {
      {"in uso", {EWOULDBLOCK, EWOULDBLOCK, EWOULDBLOCK}, {2s, 4s, 6s},
       {"s/a.dat: in uso da un altro programma, saltato"}, {}, false},
      {"in uso, poi libero", {EWOULDBLOCK, EWOULDBLOCK}, {2s, 4s}, {}, {}, true},
      {"sparito", {ENOENT}, {}, {}, {assente}, false},
      {"cartella non più cartella", {ENOTDIR}, {}, {}, {"s/a.dat: Not a directory (os error 20)"}, false},
      // What waiting does not mend fails at once.
      {"accesso negato", {EACCES}, {}, {}, {"s/a.dat: Permission denied (os error 13)"}, false},
      {"operazione vietata", {EPERM}, {}, {}, {"s/a.dat: Operation not permitted (os error 1)"}, false},
      {"collegamento", {ELOOP}, {}, {}, {"s/a.dat: Too many levels of symbolic links (os error 40)"}, false},
      {"nome troppo lungo", {ENAMETOOLONG}, {}, {}, {"s/a.dat: File name too long (os error 36)"}, false},
      {"una cartella", {EISDIR}, {}, {}, {"s/a.dat: Is a directory (os error 21)"}, false},
      {"in uso, poi negato", {EWOULDBLOCK, EWOULDBLOCK, EACCES}, {2s, 4s}, {},
       {"s/a.dat: Permission denied (os error 13)"}, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    prove::CartellaTemporanea altra;
    prove::GiroProva g(altra / "s");
    g.file("a.dat", "dati");
    // The recorded size, 99 against 4, makes it a changed file without hashing, so the opens seen
    // by the hook are those of the upload.
    g.precedenti["a.dat"] = stato::InfoFile{99, 1, std::nullopt, 1};  // a version would be due
    s3.oggetti["p/attuale/s/a.dat"] = "vecchia";
    std::size_t tentativo = 0;
    // Hands out the case's errors one per open, then lets the opens succeed.
    finta.all_apertura = [&](const std::string&) -> std::optional<pf::ErroreSistema> {
      if (tentativo < c.errori.size()) return pf::errore_sistema(c.errori[tentativo++]);
      return std::nullopt;
    };
    std::size_t sonni_prima = finta.sonni().size();
    std::size_t richieste_prima = server.ricevute().size();
    std::size_t errori_prima = finta.errori().size();
    g.esegui(*client, g.voci({"a.dat"}));
    auto sonni = finta.sonni();
    EXPECT_EQ(std::vector<std::chrono::nanoseconds>(sonni.begin() + static_cast<std::ptrdiff_t>(sonni_prima),
                                                    sonni.end()),
              c.sonni);
    EXPECT_EQ(g.record.avvisi, c.avvisi);
    EXPECT_EQ(g.record.errori, c.errori_record);
    EXPECT_EQ(g.record.caricati, c.caricato ? 1u : 0u);
    // The version is made only for a file that could be opened.
    EXPECT_EQ(server.ricevute().size() - richieste_prima, c.caricato ? 2u : 0u);
    EXPECT_EQ(finta.errori().size() - errori_prima, c.errori_record.size());  // "in uso" has no log line
    EXPECT_EQ(g.stato.leggi().fatti, 1u);
    EXPECT_TRUE(g.stato.leggi().fileCorrenti.empty());
  }
  // The hook refers to variables of the loop, which no longer exist.
  finta.all_apertura = nullptr;
}

// Asking the worker to stop at the first busy open doesn't cut the attempts short: a.dat gets its
// three opens and its warning, and counts as done. The stop takes effect before the next file.
TEST_F(Lavoratore, InUsoAvvisatoAncheInUscita) {
  file("a.dat", "dati");
  finta.all_apertura = [&](const std::string&) -> std::optional<pf::ErroreSistema> {
    giro.stato.uscita = true;
    return pf::errore_sistema(EWOULDBLOCK);
  };
  esegui({"a.dat", "b.dat"});
  EXPECT_THAT(giro.record.avvisi, ElementsAre("s/a.dat: in uso da un altro programma, saltato"));
  EXPECT_EQ(finta.aperture().size(), 3u);  // b.dat is never taken
  EXPECT_EQ(giro.stato.leggi().fatti, 1u);
}

// What the scan saw as a regular file may be something else by the time it
// is uploaded: a link (to a file outside the source, or to a device that
// never ends), a FIFO, a folder. None of it is read; the file fails at once.
TEST_F(Lavoratore, FileSostituitoDopoLaScansione) {
  prove::scrivi(cartella / "fuori.txt", "di un altro, fuori");
  struct Caso {
    const char* nome;
    std::function<void(const std::string&)> sostituisci;
    std::string errore;
  };
  // The text for ELOOP, which an open that refuses to follow links gives on any link, not just on
  // a circular one.
  const std::string CICLO = "Too many levels of symbolic links (os error 40)";
  const Caso casi[] = {
      {"collegamento a un file fuori", [&](const std::string& p) { fs::create_symlink(cartella / "fuori.txt", p); },
       CICLO},
      {"collegamento a /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, CICLO},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "non è un file regolare"},
      {"cartella", [](const std::string& p) { fs::create_directory(p); }, "non è un file regolare"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    prove::CartellaTemporanea altra;
    prove::GiroProva g(altra / "s");
    std::string p = g.file("a.dat", "di un altro, fuori");  // what the scan saw
    // The entries are taken while a.dat is still a regular file, as a scan would have seen it; the
    // swap comes afterwards.
    auto voci = g.voci({"a.dat"});
    // Its entry matches the outside file: a followed link would pass for
    // unchanged.
    g.precedenti["a.dat"] = stato::InfoFile{18, 1, sha("di un altro, fuori"), 1};
    // The index entry was added after voci was built, so the flag has to be set by hand for the
    // unchanged test to apply.
    voci[0].nelIndice = true;
    fs::remove(p);
    c.sostituisci(p);
    std::size_t sonni = finta.sonni().size();
    std::size_t richieste = server.ricevute().size();
    // A plain open of the FIFO would wait here for a writer, and a followed link to /dev/zero
    // would be read without reaching an end.
    g.esegui(*client, voci);
    EXPECT_EQ(g.record.errori, std::vector<std::string>{"s/a.dat: " + c.errore});
    EXPECT_EQ(g.record.invariati, 0u);
    EXPECT_EQ(g.record.caricati, 0u);
    EXPECT_EQ(finta.sonni().size(), sonni);  // not tried again
    EXPECT_EQ(server.ricevute().size(), richieste);
  }
}

// Only the file the scan saw is read: reached from the source's folder
// without crossing a link below it, and the same file (device and inode).
// A folder swapped for a link to an outside folder after the scan, or a file
// or folder replaced by another, fails the file at once; nothing is read,
// sent or kept as a version, even when the outside content matches the
// recorded one. The source's folder itself may be a link (the user chose
// it); a source of listed files was scanned with links followed, and is read
// so.
TEST_F(Lavoratore, LettoSoloIlFileDellaScansione) {
  const std::string contenuto = "di un altro, fuori";
  struct Caso {
    const char* nome;
    std::string rel;
    bool elencati;  // a source of listed files
    // Makes the tree the scan sees (in the source's folder s, with an
    // outside folder beside it), and then what stands there at the upload.
    std::function<void(prove::GiroProva&, const std::string& fuori)> prima, dopo;
    std::string errore;  // empty: stored, with the content read from rel
  };
  auto collegamento = [](const std::string& a, const std::string& p) { fs::create_symlink(a, p); };
  const Caso casi[] = {
      {"cartella sostituita da un collegamento", "dir/a.txt", false,
       [&](prove::GiroProva& g, const std::string&) { g.file("dir/a.txt", contenuto); },
       [&](prove::GiroProva& g, const std::string& fuori) {
         fs::rename(g.radice + "/dir", g.radice + "/dir-spostata");
         collegamento(fuori, g.radice + "/dir");
       },
       "percorso attraverso un collegamento: {radice}/dir"},
      {"cartella profonda sostituita", "x/y/z/a.txt", false,
       [&](prove::GiroProva& g, const std::string&) { g.file("x/y/z/a.txt", contenuto); },
       [&](prove::GiroProva& g, const std::string& fuori) {
         fs::create_directories(fuori + "/z");
         prove::scrivi(fuori + "/z/a.txt", contenuto);
         fs::remove_all(g.radice + "/x/y");
         collegamento(fuori, g.radice + "/x/y");
       },
       "percorso attraverso un collegamento: {radice}/x/y"},
      {"file sostituito da un altro", "a.txt", false,
       [&](prove::GiroProva& g, const std::string&) { g.file("a.txt", contenuto); },
       [&](prove::GiroProva& g, const std::string&) {
         g.file("nuovo.tmp", contenuto);
         fs::rename(g.radice + "/nuovo.tmp", g.radice + "/a.txt");
       },
       std::string(TESTO_SOSTITUITO_ATTESO)},
      {"cartella sostituita da un'altra", "dir/a.txt", false,
       [&](prove::GiroProva& g, const std::string&) { g.file("dir/a.txt", contenuto); },
       [&](prove::GiroProva& g, const std::string&) {
         fs::rename(g.radice + "/dir", g.radice + "/dir-vecchia");
         g.file("dir/a.txt", contenuto);
       },
       std::string(TESTO_SOSTITUITO_ATTESO)},
      {"la radice è un collegamento", "dir/a.txt", false,
       [&](prove::GiroProva& g, const std::string& fuori) {
         fs::create_directories(fuori + "/dir");
         prove::scrivi(fuori + "/dir/a.txt", contenuto);
         fs::remove_all(g.radice);
         collegamento(fuori, g.radice);
       },
       nullptr, ""},
      {"elencato, un collegamento", "l", true,
       [&](prove::GiroProva& g, const std::string& fuori) { collegamento(fuori + "/f", g.radice + "/l"); },
       nullptr, ""},
      {"elencato, il collegamento ora porta altrove", "l", true,
       [&](prove::GiroProva& g, const std::string& fuori) { collegamento(fuori + "/f", g.radice + "/l"); },
       [&](prove::GiroProva& g, const std::string& fuori) {
         prove::scrivi(fuori + "/g", contenuto);
         fs::remove(g.radice + "/l");
         collegamento(fuori + "/g", g.radice + "/l");
       },
       std::string(TESTO_SOSTITUITO_ATTESO)},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    prove::CartellaTemporanea altra;
    prove::GiroProva g(altra / "s");
    fs::create_directories(g.radice);
    const std::string fuori = altra / "fuori";
    fs::create_directories(fuori);
    prove::scrivi(fuori + "/a.txt", contenuto);
    prove::scrivi(fuori + "/f", contenuto);
    if (c.elencati) g.sorgente.soloFile = std::vector<std::string>{c.rel};
    c.prima(g, fuori);
    auto voci = g.voci({c.rel});  // what the scan saw
    ASSERT_NE(voci[0].inode, 0u);
    // Its entry matches the outside content: read there, the file would
    // pass for unchanged.
    g.precedenti[c.rel] = stato::InfoFile{contenuto.size(), 1, sha(contenuto), 1};
    voci[0].nelIndice = true;
    s3.oggetti["p/attuale/s/" + c.rel] = "copia precedente";
    if (c.dopo) c.dopo(g, fuori);
    std::size_t richieste = server.ricevute().size();
    g.esegui(*client, voci);
    if (c.errore.empty()) {
      EXPECT_TRUE(g.record.errori.empty()) << g.record.errori.front();
      EXPECT_EQ(g.record.invariati, 1u);
      continue;
    }
    std::string errore = c.errore;
    if (auto i = errore.find("{radice}"); i != std::string::npos) errore.replace(i, 8, g.radice);
    // Another file under the name is put off with a warning; a link on the
    // way is the file's error.
    const bool rimandato = c.errore == TESTO_SOSTITUITO_ATTESO;
    EXPECT_EQ(rimandato ? g.record.avvisi : g.record.errori, std::vector<std::string>{"s/" + c.rel + ": " + errore});
    EXPECT_TRUE((rimandato ? g.record.errori : g.record.avvisi).empty());
    EXPECT_EQ(g.record.invariati, 0u);
    EXPECT_EQ(g.record.caricati, 0u);
    EXPECT_EQ(server.ricevute().size(), richieste);  // no version, no upload
    EXPECT_EQ(s3.oggetti.at("p/attuale/s/" + c.rel), "copia precedente");
  }

  // A new file (nothing to compare) through a swapped folder: not stored.
  prove::CartellaTemporanea altra;
  prove::GiroProva g(altra / "s");
  g.file("dir/nuovo.txt", "mio");
  auto voci = g.voci({"dir/nuovo.txt"});
  fs::create_directories(altra / "fuori");
  prove::scrivi(altra / "fuori/nuovo.txt", "suo");
  fs::rename(g.radice + "/dir", g.radice + "/via");
  fs::create_symlink(altra / "fuori", g.radice + "/dir");
  g.esegui(*client, voci);
  EXPECT_EQ(g.record.errori, std::vector<std::string>{"s/dir/nuovo.txt: percorso attraverso un collegamento: " +
                                                      g.radice + "/dir"});
  EXPECT_EQ(s3.oggetti.count("p/attuale/s/dir/nuovo.txt"), 0u);
}

// The metadata that tell whether a file changed while it was stored are
// those of the file read: one that its path no longer names (replaced by a
// save that renames, or removed) was stored whole as it was read, and the
// index takes it; the next run meets what the path names then.
TEST_F(Lavoratore, MetadatiDopoIlCaricamentoDelFileLetto) {
  struct Caso {
    const char* nome;
    std::function<void(const std::string&)> cambia;
  };
  const Caso casi[] = {
      {"sostituito", [](const std::string& p) {
         prove::scrivi(p + ".nuovo", "un altro contenuto, più lungo");
         fs::rename(p + ".nuovo", p);
       }},
      {"tolto", [](const std::string& p) { fs::remove(p); }},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    prove::CartellaTemporanea altra;
    prove::GiroProva g(altra / "s");
    const std::string dati = prove::byte_casuali(3 * MIB, 5);
    std::string p = g.file("f.bin", dati);
    auto voce = g.voce("f.bin");
    finta.dopo_lettura = [&](const std::string&, uint64_t letti) -> std::optional<pf::ErroreSistema> {
      if (letti == MIB) c.cambia(p);
      return std::nullopt;
    };
    g.esegui(*client, {voce});
    finta.dopo_lettura = nullptr;
    EXPECT_TRUE(g.record.errori.empty()) << g.record.errori.front();
    EXPECT_TRUE(g.record.avvisi.empty()) << g.record.avvisi.front();
    EXPECT_EQ(g.record.caricati, 1u);
    EXPECT_TRUE(in_chiaro("p/attuale/s/f.bin") == dati);
    auto i = g.nel_indice("f.bin");
    ASSERT_TRUE(i);
    EXPECT_EQ(i->sha256, sha(dati));
    EXPECT_EQ(i->mtimeMs, voce.info.mtimeMs);
  }
}

// The upload reads at most the run's size limit (a file that grows without
// end stops there), the unchanged-content test at most the recorded size.
TEST_F(Lavoratore, LettureLimitate) {
  file("nuovo.txt", "nuovo");
  file("uguale.txt", "uguale");
  giro.precedenti["uguale.txt"] = stato::InfoFile{6, 1, sha("uguale"), 1};
  giro.config.fileGrandiAttivi = true;
  giro.config.maxFileMB = 300;
  esegui({"nuovo.txt", "uguale.txt"});
  auto opzioni = finta.opzioni_aperture();
  // One open per file: nuovo.txt has no entry and goes straight to the upload, while uguale.txt is
  // hashed, found equal and not opened again.
  ASSERT_EQ(opzioni.size(), 2u);
  EXPECT_TRUE(opzioni[0].solo_file_regolare);
  EXPECT_EQ(opzioni[0].massimo, 300 * MIB);
  EXPECT_TRUE(opzioni[1].solo_file_regolare);
  // Six bytes is the size in the index entry of uguale.txt.
  EXPECT_EQ(opzioni[1].massimo, 6u);
  EXPECT_EQ(giro.record.invariati, 1u);
  EXPECT_EQ(giro.record.caricati, 1u);
}

// The previous copy of a file over the store's single-copy limit is kept
// through a copy in parts (small figures here).
TEST_F(Lavoratore, VersioneDiUnaCopiaGrandeAParti) {
  // Copies over 64 bytes go in parts of 40. The 100 bytes of the old object become the ranges
  // 0-39, 40-79 and 80-99, the last with 20 bytes, hence three parts.
  auto piccole = std::make_unique<r2::ClientR2>(r2::ClientR2::nuovo(
      "https://tarvo.invalid", "AKID", "segreto", "secchio", [](std::chrono::milliseconds) {}, r2::RegoleCopia{64, 40}));
  file("v.dat", "nuovo");
  const std::string vecchia = prove::byte_casuali(100, 3);
  giro.precedenti["v.dat"] = stato::InfoFile{100, 1, sha("x"), 1};
  s3.oggetti["p/attuale/s/v.dat"] = vecchia;
  giro.esegui(*piccole, giro.voci({"v.dat"}));
  const std::string v = "p/versioni/s/v.dat@2026-01-05T14-30-05Z";
  // The HEAD comes first, on the source of the copy. The version is completed before the new
  // content replaces the current copy; the other way round, the parts would be taken from the new
  // object.
  EXPECT_THAT(operazioni(), ElementsAre("HEAD p/attuale/s/v.dat", "POST " + v + "?uploads",
                                        "PUT " + v + "?partNumber=1&uploadId=id-1",
                                        "PUT " + v + "?partNumber=2&uploadId=id-1",
                                        "PUT " + v + "?partNumber=3&uploadId=id-1", "POST " + v + "?uploadId=id-1",
                                        "PUT p/attuale/s/v.dat"));
  EXPECT_EQ(s3.oggetti.at(v), vecchia);
  EXPECT_EQ(in_chiaro("p/attuale/s/v.dat"), "nuovo");
  EXPECT_TRUE(giro.record.errori.empty()) << giro.record.errori.front();
  EXPECT_EQ(giro.record.caricati, 1u);
}

TEST_F(Lavoratore, PartiInOrdineEDaSediciMiB) {
  // 32 MiB and 5 bytes: two full parts and a short third one.
  std::string dati = prove::byte_casuali(2 * MIB * 16 + 5, 1);
  file("g.bin", dati);
  esegui({"g.bin"});
  EXPECT_THAT(operazioni(),
              ElementsAre("POST p/attuale/s/g.bin?uploads", "PUT p/attuale/s/g.bin?partNumber=1&uploadId=id-1",
                          "PUT p/attuale/s/g.bin?partNumber=2&uploadId=id-1",
                          "PUT p/attuale/s/g.bin?partNumber=3&uploadId=id-1", "POST p/attuale/s/g.bin?uploadId=id-1"));
  auto r = server.ricevute();
  EXPECT_EQ(r[1].corpo.size(), 16 * MIB);
  EXPECT_EQ(r[2].corpo.size(), 16 * MIB);
  // The container adds 32 bytes to content that isn't compressed. The first two parts are full, so
  // those bytes move the end of the data into the third: 5 + 32 = 37.
  EXPECT_EQ(r[3].corpo.size(), 5u + 32u);
  // The ETags are passed back as received, quotes included, and the parts are listed in rising
  // order, as S3 requires.
  EXPECT_EQ(r[4].corpo,
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"etag-1\"</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>\"etag-2\"</ETag></Part>"
            "<Part><PartNumber>3</PartNumber><ETag>\"etag-3\"</ETag></Part></CompleteMultipartUpload>");
  // Metadata goes with the request that creates the upload; in S3 the later ones can't set it.
  EXPECT_EQ(r[0].intestazione("x-amz-meta-size"), std::to_string(dati.size()));
  // Compared inside EXPECT_TRUE so that a failure doesn't print 32 MiB.
  EXPECT_TRUE(in_chiaro("p/attuale/s/g.bin") == dati);
  EXPECT_EQ(giro.record.caricati, 1u);
}

TEST_F(Lavoratore, MultipartCheFallisce) {
  // Every failure after the creation aborts the upload once; a failed
  // creation has nothing to abort. Nothing of the file is recorded but its
  // error.
  using Dove = std::function<bool(const Operazione&)>;
  struct Caso {
    const char* nome;
    Dove dove;              // the request answered with risposta
    RispostaFinta risposta;
    std::string errore;
    std::size_t annullamenti;
    std::size_t tentativi_parte;  // requests for part 1
  };
  auto parte = [](const char* n) -> Dove {
    return [n](const Operazione& o) { return o.metodo == "PUT" && o.query.count("partNumber") && o.query.at("partNumber") == n; };
  };
  Dove creazione = [](const Operazione& o) { return o.metodo == "POST" && o.query.count("uploads") > 0; };
  Dove completamento = [](const Operazione& o) { return o.metodo == "POST" && o.query.count("uploadId") > 0; };
  // S3 may start a completion with status 200 and report the failure in the body, so the status
  // alone doesn't prove success.
  const RispostaFinta errore_nel_200{200, {}, "<Error><Code>InternalError</Code><Message>tardi</Message></Error>"};
  // A 500 on a part is tried five times in all; a 400 is final at the first answer. When the
  // creation fails there is no id, so neither a part nor an abort may follow.
  const Caso casi[] = {
      {"parte 500 cinque volte", parte("1"), errore(500, "InternalError"), "s/g.bin: R2 500 InternalError: guasto", 1, 5},
      {"seconda parte rifiutata", parte("2"), errore(400, "EntityTooSmall"), "s/g.bin: R2 400 EntityTooSmall: guasto", 1,
       1},
      {"completamento rifiutato", completamento, errore(400, "InvalidPart"), "s/g.bin: R2 400 InvalidPart: guasto", 1, 1},
      {"completamento con un errore nel 200", completamento, errore_nel_200, "s/g.bin: R2 200 InternalError: tardi", 1, 1},
      {"creazione senza UploadId", creazione, RispostaFinta{200, {}, "<Altro/>"},
       "s/g.bin: rete: risposta senza UploadId", 0, 0},
      {"creazione rifiutata", creazione, errore(403, "AccessDenied"), "s/g.bin: R2 403 AccessDenied: guasto", 0, 0},
  };
  // 20 MiB makes two parts, 16 MiB and the rest, so the case that refuses part 2 has one to
  // refuse.
  std::string dati = prove::byte_casuali(20 * MIB, 2);
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    prove::CartellaTemporanea altra;
    prove::GiroProva g(altra / "s");
    g.file("g.bin", dati);
    g.precedenti["g.bin"] = stato::InfoFile{3, 1, sha("vec"), 1};
    // With limit 0 the previous copy of 3 bytes is not kept, and the requests counted below belong
    // to the upload alone.
    g.config.versioniFinoAMB = 0;
    s3.oggetti.clear();
    s3.guasto = [&](const Operazione& o, const RichiestaRicevuta&) -> std::optional<RispostaFinta> {
      if (c.dove(o)) return c.risposta;
      return std::nullopt;
    };
    std::size_t prima = server.ricevute().size();
    g.esegui(*client, g.voci({"g.bin"}));
    auto ops = operazioni();
    ops.erase(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(prima));
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& s) { return s.starts_with("DELETE"); }),
              static_cast<std::ptrdiff_t>(c.annullamenti));
    // A plain text search is enough with two parts; from ten parts on it would also match
    // partNumber=10.
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& s) { return s.find("partNumber=1") != s.npos; }),
              static_cast<std::ptrdiff_t>(c.tentativi_parte));
    // Each attempt sends the whole part again, the same bytes.
    auto ricevute = server.ricevute();
    std::optional<std::string> prima_parte;
    for (std::size_t i = prima; i < ricevute.size(); ++i) {
      // ops starts at this case's first request and ricevute at the test's, hence the shifted
      // index.
      if (ops[i - prima].find("partNumber=1") == std::string::npos) continue;
      EXPECT_EQ(ricevute[i].corpo.size(), 16 * MIB);
      if (!prima_parte) prima_parte = ricevute[i].corpo;
      EXPECT_TRUE(ricevute[i].corpo == *prima_parte);
    }
    if (c.annullamenti > 0) {
      // The number of the id is left open, since the store keeps counting from case to case.
      EXPECT_THAT(ops.back(), HasSubstr("DELETE p/attuale/s/g.bin?uploadId=id-"));
    }
    EXPECT_EQ(s3.caricamenti_aperti(), 0u);
    // The cleared bucket stays without the object: parts that were stored don't become visible
    // without a completion.
    EXPECT_EQ(s3.oggetti.count("p/attuale/s/g.bin"), 0u);
    EXPECT_THAT(g.record.errori, ElementsAre(c.errore));
    EXPECT_EQ(g.record.caricati, 0u);
    // The old entry stays, so the file will still be seen as changed.
    EXPECT_EQ(g.nel_indice("g.bin")->sha256, sha("vec"));
    EXPECT_EQ(g.caricati_in_indice.load(), 0u);
    EXPECT_EQ(g.stato.leggi().fatti, 1u);
  }
  // The hook refers to the loop's case, which is gone.
  s3.guasto = nullptr;
}

TEST_F(Lavoratore, UscitaDuranteLeParti) {
  file("g.bin", prove::byte_casuali(40 * MIB, 3));
  file("h.bin", "dopo");
  finta.dopo_lettura = [&](const std::string&, uint64_t letti) -> std::optional<pf::ErroreSistema> {
    // 20 MiB lies inside the second part: the first has been sent, the second is still being
    // filled. The worker drops it, aborts the upload and records no error, since stopping isn't a
    // failure.
    if (letti >= 20 * MIB) giro.stato.uscita = true;
    return std::nullopt;
  };
  esegui({"g.bin", "h.bin"});
  auto ops = operazioni();
  EXPECT_THAT(ops, ElementsAre("POST p/attuale/s/g.bin?uploads", "PUT p/attuale/s/g.bin?partNumber=1&uploadId=id-1",
                               "DELETE p/attuale/s/g.bin?uploadId=id-1"));
  EXPECT_TRUE(giro.record.errori.empty());
  EXPECT_TRUE(finta.errori().empty());
  EXPECT_EQ(giro.record.caricati, 0u);
  // Without an entry the file is still new to the next run.
  EXPECT_FALSE(giro.nel_indice("g.bin"));
  auto a = giro.stato.leggi();
  EXPECT_EQ(a.fatti, 1u);  // counted as done, though abandoned
  EXPECT_TRUE(a.fileCorrenti.empty());
  EXPECT_EQ(finta.aperture().size(), 1u);  // the next item is dropped
}

TEST_F(Lavoratore, GrandiCompressiSuiLavoratoriDelGiro) {
  // Two large .log files on two upload threads share the run's workers;
  // one piece of the first fails in its compressor, after the first part
  // went: that file alone fails, with the compressor's text, its multipart
  // upload aborted and no object left; the other is stored whole.
  class Guasto final : public CompressorePezzi {
   public:
    Esito<void> comprimi(std::string_view dizionario, std::string_view dati, std::string& uscita) override {
      if (dati.starts_with("GUASTO!")) return fallimento("deflate: errore provocato");
      return zlib_->comprimi(dizionario, dati, uscita);
    }

   private:
    std::unique_ptr<CompressorePezzi> zlib_ = compressore_zlib();
  };
  SquadraCompressione squadra(LimitiSquadra{3, 4, 6}, [] { return std::make_unique<Guasto>(); });
  giro.compressione = &squadra;
  std::string rotto = prove::byte_casuali(30 * MIB, 8);  // random: a part goes before the failure
  rotto.replace(20 * MIB, 7, "GUASTO!");
  std::string sano = prove::byte_casuali(30 * MIB, 9);
  file("rotto.log", rotto);
  file("sano.log", sano);
  esegui({"rotto.log", "sano.log"}, 2);

  EXPECT_THAT(giro.record.errori, ElementsAre("s/rotto.log: deflate: errore provocato"));
  EXPECT_EQ(s3.oggetti.count("p/attuale/s/rotto.log"), 0u);
  EXPECT_EQ(s3.caricamenti_aperti(), 0u);
  auto ops = operazioni();
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& o) {
              return o.starts_with("PUT p/attuale/s/rotto.log?partNumber=1");
            }), 1);
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& o) {
              return o.starts_with("DELETE p/attuale/s/rotto.log?uploadId=");
            }), 1);
  EXPECT_FALSE(giro.nel_indice("rotto.log"));
  EXPECT_EQ(giro.record.caricati, 1u);
  EXPECT_TRUE(in_chiaro("p/attuale/s/sano.log") == sano);
  EXPECT_EQ(s3.oggetti.at("p/attuale/s/sano.log")[3], '\x01');
  EXPECT_EQ(giro.nel_indice("sano.log")->sha256, sha(sano));
  // The failed file's pieces came back (one still in a compressor when it
  // failed comes back when its worker is done).
  for (int i = 0; i < 1000 && squadra.pezzi_in_uso() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(squadra.pezzi_in_uso(), 0u);
  // The upload threads and the workers, all at background priority.
  EXPECT_EQ(finta.chiamate_priorita(), 2u + squadra.lavoratori_avviati());
}

TEST_F(Lavoratore, UscitaPrimaDelFile) {
  file("a.txt", "a");
  giro.stato.uscita = true;
  esegui({"a.txt"});
  EXPECT_TRUE(server.ricevute().empty());
  EXPECT_TRUE(finta.aperture().empty());
  EXPECT_EQ(giro.stato.leggi().fatti, 0u);
  // The phase is set by the worker itself, so an empty one shows that it left before doing
  // anything.
  EXPECT_EQ(giro.stato.leggi().fase, "");  // not even the wait ran
}

TEST_F(Lavoratore, CambiatoDuranteIlCaricamento) {
  // The index takes what was stored: the bytes read and their digest, with
  // the scanned time; the run warns, and the next run looks at it again.
  struct Caso {
    const char* nome;
    std::function<void(const std::string&)> cambia;
    uint64_t letti;
  };
  // Each change comes after the first MiB of three has been read. Growth by 1 MiB gives 4 MiB
  // read, cutting gives 2. The rewrite touches the third MiB, not yet read, so its new bytes are
  // stored although the size stays at 3.
  const Caso casi[] = {
      {"cresce",
       [](const std::string& p) {
         std::ofstream f(p, std::ios::app | std::ios::binary);
         f << std::string(MIB, 'z');
       },
       4 * MIB},
      {"si accorcia", [](const std::string& p) { fs::resize_file(p, 2 * MIB); }, 2 * MIB},
      {"riscritto con la stessa dimensione",
       [](const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(2 * MIB);
         f << std::string(MIB, 'w');
         f.close();
         // The size is unchanged here, so the time is what reveals the rewrite; moving it by 3 s
         // makes it differ for certain.
         fs::last_write_time(p, fs::last_write_time(p) + 3s);
       },
       3 * MIB},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    prove::CartellaTemporanea altra;
    prove::GiroProva g(altra / "s");
    std::string p = g.file("f.bin", prove::byte_casuali(3 * MIB, 4));
    // Taken before the change: size and time are those of the scan.
    auto voce = g.voce("f.bin");
    finta.dopo_lettura = [&](const std::string&, uint64_t letti) -> std::optional<pf::ErroreSistema> {
      if (letti == MIB) c.cambia(p);
      return std::nullopt;
    };
    g.esegui(*client, {voce});
    finta.dopo_lettura = nullptr;
    std::string attuale = prove::leggi(p);
    std::string memorizzato = in_chiaro("p/attuale/s/f.bin");
    EXPECT_EQ(memorizzato.size(), c.letti);
    EXPECT_TRUE(memorizzato == attuale);  // read to its end as it then was
    EXPECT_EQ(g.record.caricati, 1u);
    // The byte count keeps to the scanned 3 MiB even when 4 or 2 were read, in step with a total
    // reckoned from the scan.
    EXPECT_EQ(g.record.byte, 3 * MIB);
    EXPECT_THAT(g.record.avvisi, ElementsAre("s/f.bin: cambiato durante il caricamento, riprovo al prossimo giro"));
    auto i = g.nel_indice("f.bin");
    ASSERT_TRUE(i);
    EXPECT_EQ(i->size, c.letti);
    EXPECT_EQ(i->sha256, sha(memorizzato));
    // The scanned time no longer matches the file on disk, and that is what makes the next run
    // look at it again.
    EXPECT_EQ(i->mtimeMs, voce.info.mtimeMs);
    EXPECT_EQ(g.caricati_in_indice.load(), 1u);
  }
}

TEST_F(Lavoratore, MetadatiIlleggibiliDopoIlCaricamento) {
  file("a.txt", "contenuto");
  finta.ai_metadati = [&](const std::string&) -> std::optional<pf::ErroreSistema> {
    // Metadata can be read until the store has received something, so the failure hits the check
    // that follows the upload, not the making of the entries.
    if (!server.ricevute().empty()) return pf::errore_sistema(EACCES);
    return std::nullopt;
  };
  auto voci = giro.voci({"a.txt"});
  giro.esegui(*client, voci);
  finta.ai_metadati = nullptr;
  EXPECT_THAT(giro.record.errori, ElementsAre("s/a.txt: Permission denied (os error 13)"));
  EXPECT_EQ(giro.record.caricati, 0u);
  ASSERT_EQ(finta.errori().size(), 1u);
  // The object is stored, and the index says what it holds.
  EXPECT_EQ(in_chiaro("p/attuale/s/a.txt"), "contenuto");
  // The index entry is written even though the final check failed, so index and bucket agree,
  // while the record counts an error and no upload.
  EXPECT_EQ(giro.nel_indice("a.txt")->sha256, sha("contenuto"));
  EXPECT_TRUE(finta.uscita().empty());
}

TEST_F(Lavoratore, IndiceSalvatoOgniCinquantaCaricamenti) {
  // Unchanged files first: they update the index but do not count.
  std::vector<std::string> rel;
  for (int i = 0; i < 5; ++i) {
    std::string r = fmt::format("uguale-{}.txt", i);
    file(r, "u");
    giro.precedenti[r] = stato::InfoFile{1, 1, sha("u"), 1};
    rel.push_back(r);
  }
  for (int i = 0; i < 110; ++i) {
    std::string r = fmt::format("nuovo-{:03}.dat", i);
    file(r, std::to_string(i));
    rel.push_back(r);
  }
  // What a run killed at the 51st upload would leave: the index saved at
  // the 50th.
  std::optional<stato::Indice> al_cinquantunesimo;
  finta.all_apertura = [&](const std::string& p) -> std::optional<pf::ErroreSistema> {
    // Opening nuovo-050.dat is the first step after the 50th upload, so this reads the index as
    // saved at that point.
    if (p.ends_with("nuovo-050.dat")) al_cinquantunesimo = stato::carica_indice("p/");
    return std::nullopt;
  };
  esegui(rel);
  ASSERT_TRUE(al_cinquantunesimo);
  const auto& primo = al_cinquantunesimo->sorgenti.at("s").file;
  // The 5 unchanged files and the 50 uploaded ones, nuovo-000 to nuovo-049.
  EXPECT_EQ(primo.size(), 55u);
  EXPECT_TRUE(primo.count("nuovo-049.dat"));
  EXPECT_FALSE(primo.count("nuovo-050.dat"));
  EXPECT_EQ(primo.at("uguale-0.txt").mtimeMs, giro.voce("uguale-0.txt").info.mtimeMs);
  auto su_disco = stato::carica_indice("p/");
  // 5 + 100: the last ten uploads are in the memory index but not on disk, as the worker doesn't
  // save at the end of its queue.
  EXPECT_EQ(su_disco.sorgenti.at("s").file.size(), 105u);  // saved again at the 100th, not after
  EXPECT_EQ(giro.caricati_in_indice.load(), 110u);
  EXPECT_TRUE(giro.record.errori.empty());
}

// Saves write the whole index: when one takes long, the next waits ten
// times as long, so a large first backup does not spend its time saving.
TEST_F(Lavoratore, SalvataggiDellIndiceDiradatiQuandoCostano) {
  std::vector<std::string> rel;
  // file returns the full path; cutting off the root and the slash leaves the relative name.
  for (int i = 0; i < 200; ++i) rel.push_back(file(fmt::format("f{:03}.dat", i), "d").substr(giro.radice.size() + 1));
  std::vector<int> salvati_a;  // the upload count at each save
  finta.all_apertura = [&](const std::string&) -> std::optional<pf::ErroreSistema> {
    finta.monotono += 100ms;  // each upload takes 0.1 s
    return std::nullopt;
  };
  finta.alla_sostituzione = [&](const std::string& percorso) {
    // Other files may be replaced during the run as well; just the index counts here.
    if (percorso.find("indice") == std::string::npos) return;
    salvati_a.push_back(static_cast<int>(giro.caricati_in_indice.load()));
    finta.monotono += 1s;  // and each save 1 s
  };
  esegui(rel);
  finta.all_apertura = nullptr;
  finta.alla_sostituzione = nullptr;
  // At the 50th; at the 100th only 5 s had passed; at the 150th 10 s.
  EXPECT_THAT(salvati_a, ElementsAre(50, 150));
  EXPECT_EQ(giro.record.caricati, 200u);
  EXPECT_TRUE(giro.record.errori.empty());
}

TEST_F(Lavoratore, IndiceNonSalvatoEUnErrore) {
  // The state folder lies under a file: the save cannot make it.
  prove::scrivi(cartella / "file", "x");
  finta.variabili["TARVO_STATO"] = cartella / "file/stato";
  std::vector<std::string> rel;
  // Fifty uploads reach exactly one save, hence exactly one error, whichever of the three threads
  // makes the save. The uploads themselves still count.
  for (int i = 0; i < 50; ++i) rel.push_back(file(fmt::format("f{}.dat", i), "d").substr(giro.radice.size() + 1));
  esegui(rel, 3);
  EXPECT_EQ(giro.record.caricati, 50u);
  EXPECT_THAT(giro.record.errori, ElementsAre(HasSubstr("indice: Not a directory (os error 20)")));
}

TEST_F(Lavoratore, PiuFiliSullaStessaCoda) {
  std::vector<std::string> rel;
  for (int i = 0; i < 40; ++i) {
    rel.push_back(fmt::format("d{}/f{}.json", i % 3, i));
    // The sizes run from 0 to 39000 bytes, so the files take different times and an empty one is
    // among them.
    file(rel.back(), std::string(static_cast<std::size_t>(i) * 1000, 'j'));
  }
  esegui(rel, 4);
  EXPECT_EQ(giro.record.caricati, 40u);
  EXPECT_EQ(giro.record.nuovi, 40u);
  // An entry lost between threads writing to the same index would show here.
  EXPECT_EQ(giro.indice.sorgenti.at("s").file.size(), 40u);
  EXPECT_EQ(finta.chiamate_priorita(), 4u);
  auto a = giro.stato.leggi();
  EXPECT_EQ(a.fatti, 40u);
  EXPECT_TRUE(a.fileCorrenti.empty());
  // The order of the requests isn't fixed with four threads, so the contents are compared file by
  // file.
  for (const auto& r : rel) EXPECT_EQ(in_chiaro("p/attuale/s/" + r), prove::leggi(giro.radice + "/" + r)) << r;
}

TEST(ChiaviOggetto, AttualeEVersione) {
  // The key holds the plain name, space included; encoding belongs to the request.
  EXPECT_EQ(chiave_attuale("pc1/", "doc", "a/b c.txt"), "pc1/attuale/doc/a/b c.txt");
  EXPECT_EQ(chiave_attuale("", "doc", "x"), "attuale/doc/x");
  // The prefix is put in front as it is: "pc1" without a slash runs into versioni. Whoever passes
  // a prefix has to end it with its own slash.
  EXPECT_EQ(chiave_versione("pc1", "doc", "a.txt", "2026-01-05T14-30-05Z"), "pc1versioni/doc/a.txt@2026-01-05T14-30-05Z");
}

}  // namespace
}  // namespace motore::salvataggio
