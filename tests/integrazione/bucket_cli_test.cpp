// tarvo-cli elenco, versioni, ripristina and ripristina-tutto run from
// outside against the local S3 server. The test stores the objects and the
// manifest the way a backup leaves them (with stamps and times it chooses),
// saves the child's secrets, and checks what the program prints on each
// stream, its exit code and the files it writes.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "integrazione/bucket_a_mano.hpp"
#include "integrazione/s3_locale.hpp"
#include "motore/ripristino/manifest.hpp"
#include "motore/salvataggio/manifest.hpp"
#include "supporto/cli.hpp"
#include "supporto/processo.hpp"
#include "supporto/contenitori.hpp"
#include "supporto/segreti.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
namespace stato = motore::stato;
using V = std::vector<std::string>;
using namespace std::chrono;

constexpr const char* ROMA = "CET-1CEST,M3.5.0,M10.5.0/3";

int64_t ms_di(pf::Istante t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); }

int64_t tempo_di(const fs::path& p) {
  return duration_cast<milliseconds>(file_clock::to_sys(fs::last_write_time(p)).time_since_epoch()).count();
}

// What a program printed, its log lines ("{time} {level:<5} {message}")
// apart from its own.
struct Righe {
  V proprie;
  V log;  // "{level:<5} {message}", without the time
};

Righe righe(const std::string& testo) {
  Righe r;
  for (std::size_t da = 0; da < testo.size();) {
    std::size_t fine = testo.find('\n', da);
    std::string riga = testo.substr(da, fine - da);
    bool di_log = riga.size() > 25 && riga[4] == '-' && riga[10] == 'T' && riga[23] == 'Z' && riga[24] == ' ';
    if (di_log) {
      r.log.push_back(riga.substr(25));
    } else {
      r.proprie.push_back(riga);
    }
    da = fine == std::string::npos ? testo.size() : fine + 1;
  }
  return r;
}

class BucketCli : public prove::ConBucketAMano {
 protected:
  void SetUp() override {
    ConServerS3::SetUp();
    if (HasFatalFailure()) return;
    for (const char* v : {"TARVO_CONNETTI_A", "TARVO_CA"}) posto.extra[v] = std::getenv(v);
    posto.come_il_figlio(finta);
    finta.variabili["COMPUTERNAME"] = "PC-PROVA";
    sostituto.emplace(finta);
    client.emplace(nuovo_client());
    config.bucket = s3_->bucket;
    config.prefisso = prefisso_;
    prove::scrivi(posto.config(),
                  fmt::format(R"({{"bucket":"{}","prefisso":"{}","sorgenti":[]}})", s3_->bucket, prefisso_));
    salva_segreti(BYTE_CHIAVE);
  }
  void TearDown() override {
    client.reset();
    sostituto.reset();
  }

  // The child's secrets: the server's credentials and the key of 32 bytes
  // of one value.
  void salva_segreti(uint8_t byte_chiave) {
    prove::salva_segreti(
        {s3_->access_key, s3_->secret_key, s3_->endpoint, s3_->bucket + "/" + prefisso_, byte_chiave});
  }

  // The folder a source was backed up from.
  std::string origine(const std::string& sorgente) const override { return posto.percorso("origine/" + sorgente); }

  // A current copy, sealed compressed when it is a .txt file.
  void attuale(const std::string& nome, const std::string& rel, const std::string& contenuto, int64_t mtime) {
    ConBucketAMano::attuale(nome, rel, contenuto, mtime, rel.ends_with(".txt"));
  }

  // Two sources: documenti (text, binary, an empty file, a folder, a link)
  // and progetti.
  void due_sorgenti() {
    std::string binario;
    for (int i = 0; i < 70000; ++i) binario.push_back(static_cast<char>((i * 7919) % 251));
    int64_t t = ms_di(prove::istante(2025, 12, 31, 10, 0, 0)) + 123;
    attuale("documenti", "leggimi.txt", "una riga\nun'altra riga\n", t);
    attuale("documenti", "dati/binario", binario, t + 1);
    attuale("documenti", "dati/vuoto", "", t + 2);
    attuale("documenti", "lavoro/nota.md", "# nota\n", t + 3);
    sorgente("documenti").collegamenti.push_back({"scorciatoia", "lavoro"});
    attuale("progetti", "main.cpp", "int main() {}\n", t + 4);
    scrivi_manifest();
  }

  // The files (content and time) and links (target) under a folder.
  static std::map<std::string, std::string> albero(const fs::path& radice) {
    return prove::albero(radice,
                         [](const std::string& p) { return prove::leggi(p) + " @" + std::to_string(tempo_di(p)); });
  }
  // What the index says a source's folder holds.
  std::map<std::string, std::string> atteso(const std::string& nome, const std::string& sotto = "",
                                            bool con_collegamenti = true) {
    std::map<std::string, std::string> a;
    const stato::IndiceSorgente& s = indice.sorgenti.at(nome);
    for (const auto& [rel, info] : s.file) {
      if (!sotto.empty() && rel != sotto && !rel.starts_with(sotto + "/")) continue;
      auto oggetto = client->scarica_oggetto(fmt::format("{}attuale/{}/{}", prefisso_, nome, rel));
      EXPECT_TRUE(oggetto);
      auto chiaro = motore::cifratura::apri_contenitore(chiave, *oggetto);
      EXPECT_TRUE(chiaro);
      a[rel] = *chiaro + " @" + std::to_string(info.mtimeMs);
    }
    if (con_collegamenti) {
      for (const auto& c : s.collegamenti) a[c.rel] = "-> " + c.destinazione;
    }
    return a;
  }

  static std::string riassunto(int ripristinati, int presenti, int collegamenti, int errori) {
    return fmt::format("Ripristinati {}, già presenti (non toccati) {}, collegamenti ricreati {}, errori {}",
                       ripristinati, presenti, collegamenti, errori);
  }

  prove::PostoCli posto;
  prove::PiattaformaFinta finta;
  std::optional<pf::Sostituto> sostituto;
};

TEST_F(BucketCli, PrimaDelPrimoSalvataggio) {
  for (const V& argomenti : {V{"elenco"}, V{"ripristina-tutto"}, V{"ripristina", "documenti"}}) {
    prove::EsitoProcesso e = posto.esegui(argomenti);
    EXPECT_EQ(e.codice, 1) << ::testing::PrintToString(argomenti);
    EXPECT_EQ(e.uscita, "");
    EXPECT_EQ(e.errori, "Errore: nel bucket non c'è ancora nessun salvataggio\n");
  }
  // Listing versions needs no manifest.
  prove::EsitoProcesso e = posto.esegui({"versioni", "documenti"});
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(e.uscita, "Nessuna versione salvata.\n");
  EXPECT_EQ(e.errori, "");
}

TEST_F(BucketCli, Elenco) {
  // Only the manifest is read: the index entries need no objects.
  stato::IndiceSorgente& doc = sorgente("documenti");
  doc.file["a.txt"] = {1048576, 1, std::nullopt, std::nullopt};
  doc.file["b/c.bin"] = {524288, 2, std::nullopt, std::nullopt};
  doc.file["vuoto"] = {0, 3, std::nullopt, std::nullopt};
  stato::IndiceSorgente& pro = sorgente("progetti");
  pro.file["main.cpp"] = {14, 4, std::nullopt, std::nullopt};
  pro.collegamenti = {{"x", "/usr"}, {"y", "main.cpp"}};
  sorgente("Zeta vecchia").file["z"] = {3 * 1048576 / 20, 5, std::nullopt, std::nullopt};  // 0.15 MB
  scrivi_manifest();

  // The time of the writing is the clock's (requests are signed with it).
  auto scritto = motore::ripristino::leggi_manifest(config, *client, chiave);
  ASSERT_TRUE(scritto) << scritto.errore();
  const std::string testa = "Manifest aggiornato " + scritto->aggiornato + " (PC-PROVA)";
  const std::string riga_doc = "- documenti: 3 file, 1.5 MB, 0 collegamenti  <- " + origine("documenti");
  const std::string riga_pro = "- progetti: 1 file, 0.0 MB, 2 collegamenti  <- " + origine("progetti");
  const std::string riga_zeta = "- Zeta vecchia: 1 file, 0.1 MB, 0 collegamenti  <- " + origine("Zeta vecchia");
  struct Caso {
    V argomenti;
    V righe;
  };
  const Caso casi[] = {
      // Byte order of the names: upper case first.
      {{"elenco"}, {testa, riga_zeta, riga_doc, riga_pro}},
      {{"elenco", "documenti"},
       {testa, riga_doc, "    a.txt  (1048576 B)", "    b/c.bin  (524288 B)", "    vuoto  (0 B)"}},
      {{"elenco", "progetti", "altro"}, {testa, riga_pro, "    main.cpp  (14 B)"}},
      // Names are compared exactly.
      {{"elenco", "Documenti"}, {testa}},
      {{"elenco", "manca"}, {testa}},
  };
  for (const Caso& c : casi) {
    prove::EsitoProcesso e = posto.esegui(c.argomenti);
    EXPECT_EQ(e.codice, 0) << e.errori;
    EXPECT_EQ(e.errori, "");
    EXPECT_EQ(righe(e.uscita).proprie, c.righe) << ::testing::PrintToString(c.argomenti);
    EXPECT_TRUE(e.uscita.ends_with("\n"));
  }

  // Another key opens no manifest.
  salva_segreti(BYTE_CHIAVE + 1);
  prove::EsitoProcesso e = posto.esegui({"elenco"});
  EXPECT_EQ(e.codice, 1);
  EXPECT_EQ(e.uscita, "");
  EXPECT_EQ(e.errori, "Errore: verifica fallita: chiave sbagliata o file alterato\n");
}

TEST_F(BucketCli, Versioni) {
  // Listed in key order by the store; shown by stamp, stable.
  versione("documenti", "a/b.txt", "2026-01-02T09-00-00Z", "due", 2);
  versione("documenti", "a/b.txt", "2026-01-01T09-00-00Z", "uno", 1);
  versione("documenti", "a/c.txt", "2026-01-01T09-00-00Z", "c", 1);
  versione("documenti", "a/b.txt2", "2026-01-03T09-00-00Z", "altro file", 1);
  versione("documenti", "ab.txt", "2025-12-01T09-00-00Z", "accanto", 1);
  versione("progetti", "a/b.txt", "2025-01-01T09-00-00Z", "altra sorgente", 1);
  struct Caso {
    V argomenti;
    std::string uscita;
  };
  const Caso casi[] = {
      {{"versioni", "documenti", "a\\b.txt"}, "2026-01-01T09-00-00Z  a/b.txt\n2026-01-02T09-00-00Z  a/b.txt\n"},
      {{"versioni", "documenti", "a"},
       "2026-01-01T09-00-00Z  a/b.txt\n2026-01-01T09-00-00Z  a/c.txt\n2026-01-02T09-00-00Z  a/b.txt\n"
       "2026-01-03T09-00-00Z  a/b.txt2\n"},
      {{"versioni", "documenti", "a/"},
       "2026-01-01T09-00-00Z  a/b.txt\n2026-01-01T09-00-00Z  a/c.txt\n2026-01-02T09-00-00Z  a/b.txt\n"
       "2026-01-03T09-00-00Z  a/b.txt2\n"},
      {{"versioni", "documenti"},
       "2025-12-01T09-00-00Z  ab.txt\n2026-01-01T09-00-00Z  a/b.txt\n2026-01-01T09-00-00Z  a/c.txt\n"
       "2026-01-02T09-00-00Z  a/b.txt\n2026-01-03T09-00-00Z  a/b.txt2\n"},
      {{"versioni", "progetti", "a/b.txt", "altro"}, "2025-01-01T09-00-00Z  a/b.txt\n"},
      {{"versioni", "documenti", "nessuno"}, "Nessuna versione salvata.\n"},
      {{"versioni", "manca"}, "Nessuna versione salvata.\n"},
  };
  for (const Caso& c : casi) {
    prove::EsitoProcesso e = posto.esegui(c.argomenti);
    EXPECT_EQ(e.codice, 0) << e.errori;
    EXPECT_EQ(e.errori, "");
    EXPECT_EQ(e.uscita, c.uscita) << ::testing::PrintToString(c.argomenti);
  }
}

TEST_F(BucketCli, RipristinaTuttoEUnaSorgente) {
  due_sorgenti();
  const std::string dest = posto.percorso("dest");
  prove::EsitoProcesso e = posto.esegui({"ripristina-tutto", "extra", "--in", dest});
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(e.errori, "");
  Righe r = righe(e.uscita);
  EXPECT_EQ(r.proprie, V{riassunto(5, 0, 1, 0)});
  const V log_atteso = {
      "INFO  ripristinato documenti/dati/binario -> " + dest + "/documenti/dati/binario",
      "INFO  ripristinato documenti/dati/vuoto -> " + dest + "/documenti/dati/vuoto",
      "INFO  ripristinato documenti/lavoro/nota.md -> " + dest + "/documenti/lavoro/nota.md",
      "INFO  ripristinato documenti/leggimi.txt -> " + dest + "/documenti/leggimi.txt",
      "INFO  ripristinato progetti/main.cpp -> " + dest + "/progetti/main.cpp",
  };
  EXPECT_EQ(r.log, log_atteso);
  EXPECT_EQ(albero(dest + "/documenti"), atteso("documenti"));
  EXPECT_EQ(albero(dest + "/progetti"), atteso("progetti"));

  // Again: everything is there already and stays as the user left it.
  prove::scrivi(dest + "/documenti/leggimi.txt", "cambiato a mano");
  e = posto.esegui({"ripristina-tutto", "--in", dest});
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(e.uscita, riassunto(0, 5, 0, 0) + "\n");
  EXPECT_EQ(prove::leggi(dest + "/documenti/leggimi.txt"), "cambiato a mano");

  // The flag before the source takes no value: documenti stays the source,
  // and its files come back over the edit (the other source is left alone).
  prove::scrivi(dest + "/progetti/main.cpp", "anche questo");
  e = posto.esegui({"ripristina", "--sovrascrivi", "documenti", "--in", dest});
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(righe(e.uscita).proprie, V{riassunto(4, 0, 0, 0)});
  EXPECT_EQ(albero(dest + "/documenti"), atteso("documenti"));
  EXPECT_EQ(prove::leggi(dest + "/progetti/main.cpp"), "anche questo");
  e = posto.esegui({"ripristina-tutto", "--sovrascrivi", "--in", dest});
  EXPECT_EQ(righe(e.uscita).proprie, V{riassunto(5, 0, 0, 0)});
  EXPECT_EQ(albero(dest + "/progetti"), atteso("progetti"));
}

TEST_F(BucketCli, RipristinaUnaParte) {
  due_sorgenti();
  struct Caso {
    V argomenti;  // the destination folder is added
    std::string riassunto;
    std::map<std::string, std::string> documenti;
  };
  const Caso casi[] = {
      {{"ripristina", "documenti"}, riassunto(4, 0, 1, 0), atteso("documenti")},
      // A folder, or a file: no links.
      {{"ripristina", "documenti", "lavoro"}, riassunto(1, 0, 0, 0), atteso("documenti", "lavoro", false)},
      {{"ripristina", "documenti", "dati\\vuoto"}, riassunto(1, 0, 0, 0), atteso("documenti", "dati/vuoto", false)},
      {{"ripristina", "documenti", "dati/"}, riassunto(2, 0, 0, 0), atteso("documenti", "dati", false)},
      // An empty path names the whole source but not its links.
      {{"ripristina", "documenti", ""}, riassunto(4, 0, 0, 0), atteso("documenti", "", false)},
      {{"ripristina", "documenti", "manca"}, riassunto(0, 0, 0, 0), {}},
  };
  int n = 0;
  for (const Caso& c : casi) {
    std::string dest = posto.percorso("dest" + std::to_string(n++));
    V argomenti = c.argomenti;
    argomenti.insert(argomenti.end(), {"--in", dest});
    prove::EsitoProcesso e = posto.esegui(argomenti);
    EXPECT_EQ(e.codice, 0) << e.errori;
    EXPECT_EQ(e.errori, "");
    EXPECT_EQ(righe(e.uscita).proprie, V{c.riassunto}) << ::testing::PrintToString(c.argomenti);
    EXPECT_EQ(albero(dest + "/documenti"), c.documenti) << ::testing::PrintToString(c.argomenti);
    EXPECT_FALSE(fs::exists(dest + "/progetti"));
  }

  // To the recorded folder, with no destination.
  prove::EsitoProcesso e = posto.esegui({"ripristina", "progetti"});
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(righe(e.uscita).proprie, V{riassunto(1, 0, 0, 0)});
  EXPECT_EQ(albero(origine("progetti")), atteso("progetti"));

  // --in as the last word: a folder named "true" in the working folder.
  e = posto.esegui({"ripristina-tutto", "--in"});
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(albero(posto.percorso("true/progetti")), atteso("progetti"));
  EXPECT_EQ(albero(posto.percorso("true/documenti")), atteso("documenti"));

  e = posto.esegui({"ripristina", "sconosciuta", "--in", posto.percorso("mai")});
  EXPECT_EQ(e.codice, 1);
  EXPECT_EQ(e.uscita, "");
  EXPECT_EQ(e.errori, "Errore: sorgente sconosciuta: sconosciuta\n");
  EXPECT_FALSE(fs::exists(posto.percorso("mai")));
}

TEST_F(BucketCli, DataEVersione) {
  // a.txt was "uno" until the run of 1 January at 09:00 stored "due", and
  // "due" until the run of 2 January at 09:00 stored "tre". Each version
  // carries the time of the content it holds.
  const int64_t t_uno = ms_di(prove::istante(2025, 12, 31, 8, 0));
  const int64_t t_due = ms_di(prove::istante(2026, 1, 1, 8, 30));
  const int64_t t_tre = ms_di(prove::istante(2026, 1, 2, 8, 0));
  versione("documenti", "a.txt", "2026-01-01T09-00-00Z", "uno", t_uno);
  versione("documenti", "a.txt", "2026-01-02T09-00-00Z", "due", t_due);
  attuale("documenti", "a.txt", "tre", t_tre);
  scrivi_manifest();
  // The PC's clock is in Rome: UTC+1 in January.
  posto.extra["TZ"] = ROMA;
  struct Caso {
    V opzioni;
    std::optional<std::string> contenuto;  // nothing: no file at that time
  };
  const Caso casi[] = {
      {{"--data", "2026-01-01T08:45:00Z"}, "uno"},
      {{"--data", "2026-01-01T10:00:00Z"}, "due"},
      {{"--data", "2026-01-02T10:00:00Z"}, "tre"},
      {{"--data", "2026-01-02T11:00:00+01:00"}, "tre"},
      // Local times: 09:45 in Rome is 08:45 UTC, before the first run.
      {{"--data", "2026-01-01T09:45"}, "uno"},
      {{"--data", "2026-01-01T09:45:00"}, "uno"},
      {{"--data", "2026-01-01T10:15"}, "due"},
      // A plain date is its last second: after the first run.
      {{"--data", "2026-01-01"}, "due"},
      {{"--data=2026-01-02"}, "tre"},
      // Before the file existed.
      {{"--data", "2025-12-30"}, std::nullopt},
      // A version is taken as it is; with a date as well it wins.
      {{"--versione", "2026-01-01T09-00-00Z"}, "uno"},
      {{"--data", "2026-01-02", "--versione", "2026-01-02T09-00-00Z"}, "due"},
      {{"--versione", "2020-01-01T00-00-00Z"}, std::nullopt},
  };
  int n = 0;
  for (const Caso& c : casi) {
    std::string dest = posto.percorso("d" + std::to_string(n++));
    V argomenti = {"ripristina", "documenti", "--in", dest};
    argomenti.insert(argomenti.end(), c.opzioni.begin(), c.opzioni.end());
    prove::EsitoProcesso e = posto.esegui(argomenti);
    std::string che = ::testing::PrintToString(c.opzioni);
    EXPECT_EQ(e.codice, 0) << che << ": " << e.errori;
    EXPECT_EQ(righe(e.uscita).proprie, V{riassunto(c.contenuto ? 1 : 0, 0, 0, 0)}) << che;
    if (c.contenuto) {
      EXPECT_EQ(prove::leggi(dest + "/documenti/a.txt"), *c.contenuto) << che;
    } else {
      EXPECT_FALSE(fs::exists(dest + "/documenti/a.txt")) << che;
    }
  }
}

// Names holding characters that XML 1.0 cannot carry (U+0001, ESC) or that
// a terminal takes for a command (a C1 CSI) are listed and restored like any
// other; on a pipe the program writes their bytes as they are, at a
// terminal it shows them as text.
TEST_F(BucketCli, NomiConCaratteriDiControllo) {
  const V nomi = {"a\x01" "b.txt", "esc\x1b[31mrosso", "c1\xc2\x9b" "2J"};
  const int64_t prima = ms_di(prove::istante(2026, 1, 1, 8, 0));
  for (const std::string& n : nomi) {
    versione("documenti", n, "2026-01-01T09-00-00Z", "vecchio " + n, prima);
    attuale("documenti", n, "nuovo " + n, prima + 3600000);
  }
  scrivi_manifest();

  prove::EsitoProcesso e = posto.esegui({"versioni", "documenti"});
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(e.uscita, "2026-01-01T09-00-00Z  a\x01" "b.txt\n2026-01-01T09-00-00Z  c1\xc2\x9b" "2J\n"
                      "2026-01-01T09-00-00Z  esc\x1b[31mrosso\n");
  e = posto.esegui({"versioni", "documenti", "esc\x1b[31mrosso"});
  EXPECT_EQ(e.uscita, "2026-01-01T09-00-00Z  esc\x1b[31mrosso\n");

  const V modi[] = {{"--versione", "2026-01-01T09-00-00Z"}, {"--data", "2026-01-01T08:30:00Z"}};
  int n = 0;
  for (const V& modo : modi) {
    std::string dest = posto.percorso("d" + std::to_string(n++));
    V argomenti = {"ripristina", "documenti", "--in", dest};
    argomenti.insert(argomenti.end(), modo.begin(), modo.end());
    e = posto.esegui(argomenti);
    EXPECT_EQ(e.codice, 0) << e.errori;
    EXPECT_EQ(righe(e.uscita).proprie, V{riassunto(3, 0, 0, 0)}) << modo[0];
    for (const std::string& nome : nomi) {
      EXPECT_EQ(prove::leggi(dest + "/documenti/" + nome), "vecchio " + nome) << modo[0];
    }
  }

  // Nothing of a name reaches a terminal as a control character.
  auto senza_controlli = [](const std::string& schermo) {
    for (std::size_t i = 0; i < schermo.size(); ++i) {
      auto c = static_cast<unsigned char>(schermo[i]);
      bool a_capo = c == '\r' && i + 1 < schermo.size() && schermo[i + 1] == '\n';
      if ((c < 0x20 && c != '\n' && !a_capo) || c == 0x7f || (c == 0xc2 && i + 1 < schermo.size() &&
                                                               static_cast<unsigned char>(schermo[i + 1]) < 0xa0)) {
        return false;
      }
    }
    return true;
  };
  prove::SuTerminale elenco(prove::PostoCli::programma(), {"versioni", "documenti"}, posto.ambiente(),
                            posto.t.percorso());
  EXPECT_EQ(elenco.fine(), 0);
  EXPECT_EQ(elenco.schermo(), "2026-01-01T09-00-00Z  a\\x01b.txt\r\n2026-01-01T09-00-00Z  c1\\xc2\\x9b2J\r\n"
                              "2026-01-01T09-00-00Z  esc\\x1b[31mrosso\r\n");
  const std::string dest = posto.percorso("al-terminale");
  prove::SuTerminale ripristino(prove::PostoCli::programma(),
                                {"ripristina", "documenti", "--in", dest, "--versione", "2026-01-01T09-00-00Z"},
                                posto.ambiente(), posto.t.percorso());
  EXPECT_EQ(ripristino.fine(), 0);
  EXPECT_TRUE(senza_controlli(ripristino.schermo())) << ripristino.schermo();
  EXPECT_NE(ripristino.schermo().find("INFO  ripristinato documenti/esc\\x1b[31mrosso -> " + dest +
                                      "/documenti/esc\\x1b[31mrosso\r\n"),
            std::string::npos)
      << ripristino.schermo();
  EXPECT_EQ(prove::leggi(dest + "/documenti/esc\x1b[31mrosso"), "vecchio esc\x1b[31mrosso");
}

TEST_F(BucketCli, ErroriPerFileEsconoConDue) {
  attuale("documenti", "buono.txt", "buono", 1000);
  attuale("documenti", "alterato.txt", "contenuto vero", 1000);
  attuale("documenti", "rotto.bin", "x", 1000);
  // What the bucket now holds differs from what the manifest records (the
  // same size, another digest; not a container at all).
  metti(prefisso_ + "attuale/documenti/alterato.txt", prove::sigilla(chiave, "contenuto vera", true), {});
  metti(prefisso_ + "attuale/documenti/rotto.bin", "non un contenitore", {});
  scrivi_manifest();
  const std::string dest = posto.percorso("dest");

  prove::EsitoProcesso e = posto.esegui({"ripristina-tutto", "--in", dest});
  EXPECT_EQ(e.codice, 2);
  Righe r = righe(e.uscita);
  EXPECT_EQ(r.proprie, (V{riassunto(1, 0, 0, 2),
                          "  errore: documenti/alterato.txt: impronta diversa da quella registrata",
                          "  errore: documenti/rotto.bin: non è un file Tarvo (intestazione errata)"}));
  EXPECT_EQ(r.log, V{"INFO  ripristinato documenti/buono.txt -> " + dest + "/documenti/buono.txt"});
  Righe errori = righe(e.errori);
  EXPECT_EQ(errori.proprie, V{});
  EXPECT_EQ(errori.log, (V{"ERR   documenti/alterato.txt: impronta diversa da quella registrata",
                           "ERR   documenti/rotto.bin: non è un file Tarvo (intestazione errata)"}));
  // Only the good file was written; nothing was left half-way.
  EXPECT_EQ(prove::voci(dest + "/documenti"), V{"buono.txt"});

  // Already there, the good file is no error; the others still are.
  e = posto.esegui({"ripristina", "documenti", "--in", dest});
  EXPECT_EQ(e.codice, 2);
  EXPECT_EQ(righe(e.uscita).proprie.at(0), riassunto(0, 1, 0, 2));
}

// A restore stopped at any point (killed: no clean-up runs) leaves
// temporary files that no one holds; the next restore takes them at once.
// A hundred restores are killed at random points, each in the middle of the
// leftovers of those before it; then one restore that must bring back every
// file with no error and leave no temporary file behind.
TEST_F(BucketCli, RipristinoDopoCentoInterrotti) {
  std::map<std::string, std::string> attesi;
  for (int i = 0; i < 24; ++i) {
    std::string rel = fmt::format("cartella-{}/file-{:02}.bin", i % 3, i);
    attesi[rel] = prove::byte_casuali(256 * 1024 + static_cast<std::size_t>(i) * 4099, static_cast<uint64_t>(i));
    attuale("documenti", rel, attesi[rel], 1'700'000'000'000 + i);
  }
  scrivi_manifest();
  const std::string dest = posto.percorso("dest");
  const V argomenti = {"ripristina-tutto", "--sovrascrivi", "--in", dest};
  auto temporanei = [&] {
    std::size_t n = 0;
    if (!fs::exists(dest)) return n;
    for (const auto& e : fs::recursive_directory_iterator(dest)) n += e.path().string().ends_with(".tarvo-temp");
    return n;
  };

  // How long a whole restore takes here (the shortest of three): the kills
  // fall anywhere in it.
  prove::EsitoProcesso e;
  microseconds durata = hours(1);
  for (int i = 0; i < 3; ++i) {
    auto inizio = steady_clock::now();
    e = posto.esegui(argomenti);
    durata = std::min(durata, duration_cast<microseconds>(steady_clock::now() - inizio));
    ASSERT_EQ(e.codice, 0) << e.errori;
  }
  std::mt19937_64 caso(21);
  std::uniform_int_distribution<int64_t> quando(0, durata.count());
  int uccisi = 0, con_avanzi = 0;
  for (int giro = 0; (uccisi < 100 || temporanei() == 0) && giro < 1000; ++giro) {
    e = posto.esegui(argomenti, {}, microseconds(quando(caso)));
    if (e.codice == 137) ++uccisi;
    // The run may have ended before its kill; it never failed.
    ASSERT_TRUE(e.codice == 137 || e.codice == 0) << e.codice << ": " << e.errori;
    if (e.codice == 137 && temporanei() > 0) ++con_avanzi;
  }
  ASSERT_GE(uccisi, 100);
  // The kills did leave temporary files for the next restores to meet.
  EXPECT_GT(con_avanzi, 10);
  ASSERT_GT(temporanei(), 0u);

  e = posto.esegui(argomenti);
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(righe(e.uscita).proprie, V{riassunto(24, 0, 0, 0)});
  EXPECT_EQ(righe(e.errori).log, V{});
  EXPECT_EQ(temporanei(), 0u);
  for (const auto& [rel, contenuto] : attesi) {
    EXPECT_TRUE(prove::leggi(dest + "/documenti/" + rel) == contenuto) << rel;
  }
}

}  // namespace
