// The restore against a scripted bucket: planning in the three modes, the
// destination of each file, per-file failures that leave the destination as
// it was, planted paths, temporary files, links, and the order of what is
// reported.

#include "motore/ripristino/ripristino.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "motore/ripristino/bucket_finto.hpp"
#include "motore/ripristino/manifest.hpp"
#include "motore/stato/tempo.hpp"
#include "supporto/contenitori.hpp"

namespace motore::ripristino {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Milliseconds since 1970 of a UTC date.
int64_t ms(int anno, unsigned mese, unsigned giorno, unsigned ore = 0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             prove::istante(anno, mese, giorno, ore).time_since_epoch())
      .count();
}

int64_t mtime_di(const std::string& percorso) {
  auto m = pf::sistema().metadati(percorso);
  EXPECT_TRUE(m.ok()) << percorso;
  if (!m) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(m->modificato.time_since_epoch()).count();
}

uint32_t permessi_di(const std::string& percorso) { return pf::sistema().metadati(percorso)->permessi; }

class Ripristino : public prove_ripristino::BucketFinto {
 protected:
  void SetUp() override {
    BucketFinto::SetUp();
    config_.prefisso = "p/";
    dest_ = cartella_ / "dest";
  }

  // A stored file: its current copy and its manifest entry.
  void file(const std::string& sorgente, const std::string& rel, const std::string& contenuto, int64_t mtime,
            bool compresso = false) {
    stato::IndiceSorgente& s = indice_.sorgenti[sorgente];
    if (s.percorso.empty()) s.percorso = cartella_ / ("origine-" + sorgente);
    s.file[rel] = stato::InfoFile{contenuto.size(), mtime, prove::impronta(contenuto), mtime + 1};
    metti(chiave_attuale(sorgente, rel), prove::sigilla(chiave_, contenuto, compresso),
          prove::metadati_copia(mtime, contenuto.size()));
  }

  // A version with its metadata ("mtime" left out when absent).
  void versione(const std::string& sorgente, const std::string& rel, const std::string& ts,
                const std::string& contenuto, std::optional<std::string> mtime) {
    r2::Coppie metadati;
    if (mtime) metadati.emplace_back("mtime", *mtime);
    metadati.emplace_back("size", std::to_string(contenuto.size()));
    metti(fmt::format("p/versioni/{}/{}@{}", sorgente, rel, ts), prove::sigilla(chiave_, contenuto, true), metadati);
  }

  static std::string chiave_attuale(const std::string& sorgente, const std::string& rel) {
    return fmt::format("p/attuale/{}/{}", sorgente, rel);
  }

  void pubblica() {
    metti("p/manifest.tarvo", cifratura::cifra_buffer(chiave_, testo_manifest("t", "", indice_)));
  }

  Esito<EsitoRipristino> ripristina(RichiestaRipristino r) {
    pubblica();
    return esegui_ripristino(config_, client(), chiave_, r);
  }

  RichiestaRipristino in_dest() const {
    RichiestaRipristino r;
    r.destinazione = dest_;
    return r;
  }

  // The log messages of one level, without their time.
  std::vector<std::string> messaggi(std::string_view livello) const {
    std::vector<std::string> r;
    for (const auto& riga : livello == "INFO" ? finta_.uscita() : finta_.errori()) {
      std::string_view v = riga;
      v.remove_prefix(25);
      if (!v.starts_with(livello)) continue;
      v.remove_prefix(6);
      if (v.ends_with('\n')) v.remove_suffix(1);
      r.emplace_back(v);
    }
    return r;
  }

  // Every temporary file anywhere under the test's folder.
  std::vector<std::string> temporanei_rimasti() const {
    std::vector<std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(cartella_.percorso())) {
      if (e.path().filename().string().ends_with(".tarvo-temp")) r.push_back(e.path().string());
    }
    return r;
  }

  // Every regular file and link under the folder, relative, with its content
  // (a link: "-> target").
  std::map<std::string, std::string> albero(const std::string& radice) const {
    std::map<std::string, std::string> r;
    if (!fs::exists(radice)) return r;
    for (const auto& e : fs::recursive_directory_iterator(radice)) {
      std::string rel = e.path().lexically_relative(radice).string();
      if (e.is_symlink()) {
        r[rel] = "-> " + fs::read_symlink(e.path()).string();
      } else if (e.is_regular_file()) {
        r[rel] = prove::leggi(e.path().string());
      }
    }
    return r;
  }

  config::Config config_;
  cifratura::Chiave chiave_ = prove::chiave_prova();
  stato::Indice indice_;
  std::string dest_;
};

TEST_F(Ripristino, OgniSorgenteNellaSuaSottocartella) {
  file("documenti", "a.txt", "alfa", ms(2025, 1, 2), true);
  file("documenti", "sotto/profondo/b.bin", std::string(100000, '\x07'), ms(2024, 6, 7));
  file("documenti", "vuoto", "", ms(2020, 1, 1));
  file("foto", "c.jpg", "gamma", -1234);
  auto r = ripristina(in_dest());
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, 4u);
  EXPECT_EQ(r->giaPresenti, 0u);
  EXPECT_TRUE(r->errori.empty());
  EXPECT_EQ(albero(dest_), (std::map<std::string, std::string>{{"documenti/a.txt", "alfa"},
                                                               {"documenti/sotto/profondo/b.bin", std::string(100000, '\x07')},
                                                               {"documenti/vuoto", ""},
                                                               {"foto/c.jpg", "gamma"}}));
  EXPECT_EQ(mtime_di(dest_ + "/documenti/a.txt"), ms(2025, 1, 2));
  EXPECT_EQ(mtime_di(dest_ + "/documenti/sotto/profondo/b.bin"), ms(2024, 6, 7));
  EXPECT_EQ(mtime_di(dest_ + "/foto/c.jpg"), -1234);
  EXPECT_EQ(permessi_di(dest_ + "/documenti/a.txt"), 0600u);
  EXPECT_EQ(messaggi("INFO"),
            (std::vector<std::string>{
                "ripristinato documenti/a.txt -> " + dest_ + "/documenti/a.txt",
                "ripristinato documenti/sotto/profondo/b.bin -> " + dest_ + "/documenti/sotto/profondo/b.bin",
                "ripristinato documenti/vuoto -> " + dest_ + "/documenti/vuoto",
                "ripristinato foto/c.jpg -> " + dest_ + "/foto/c.jpg"}));
  EXPECT_TRUE(temporanei_rimasti().empty());
}

TEST_F(Ripristino, AlPostoDOrigine) {
  file("s", "x/y.txt", "ipsilon", ms(2025, 3, 3));
  auto r = ripristina(RichiestaRipristino{});
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, 1u);
  EXPECT_EQ(prove::leggi(cartella_ / "origine-s/x/y.txt"), "ipsilon");
}

TEST_F(Ripristino, CioCheEsisteResta) {
  file("s", "a.txt", "nuovo a", ms(2025, 1, 1));
  file("s", "b.txt", "nuovo b", ms(2025, 1, 1));
  file("s", "c.txt", "nuovo c", ms(2025, 1, 1));
  fs::create_directories(dest_ + "/s");
  prove::scrivi(dest_ + "/s/a.txt", "vecchio a");
  fs::permissions(dest_ + "/s/a.txt", fs::perms(0644));
  fs::create_symlink("non-esiste", dest_ + "/s/b.txt");  // a broken link counts as nothing
  auto r = ripristina(in_dest());
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, 2u);
  EXPECT_EQ(r->giaPresenti, 1u);
  EXPECT_EQ(prove::leggi(dest_ + "/s/a.txt"), "vecchio a");
  EXPECT_EQ(richieste("GET", chiave_attuale("s", "a.txt")), 0u);
  EXPECT_FALSE(fs::is_symlink(dest_ + "/s/b.txt"));
  EXPECT_EQ(prove::leggi(dest_ + "/s/b.txt"), "nuovo b");
  EXPECT_EQ(messaggi("INFO").size(), 2u);

  // Overwritten, it keeps its permissions.
  RichiestaRipristino sovrascrivi = in_dest();
  sovrascrivi.sovrascrivi = true;
  r = ripristina(sovrascrivi);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, 3u);
  EXPECT_EQ(prove::leggi(dest_ + "/s/a.txt"), "nuovo a");
  EXPECT_EQ(permessi_di(dest_ + "/s/a.txt"), 0644u);
  EXPECT_EQ(permessi_di(dest_ + "/s/c.txt"), 0600u);
}

// Each failure leaves the destination as it was and no temporary file, is
// the file's own entry, and the restore goes on with the next file.
TEST_F(Ripristino, UnFileCheFallisceNonToccaNulla) {
  std::string buono = prove::sigilla(chiave_, "contenuto buono", false);
  std::string alterato = buono;
  alterato[20] ^= 0x10;
  struct Caso {
    std::string nome;
    std::string oggetto;  // empty: no object at all
    std::string errore;
  };
  const std::vector<Caso> casi = {
      {"a-non-contenitore", "PK\x03\x04 un archivio zip qualsiasi", "non è un file Tarvo (intestazione errata)"},
      {"b-corto", buono.substr(0, 10), "file cifrato troncato"},
      {"c-senza-tag", buono.substr(0, 16 + 9), "file cifrato troncato"},
      {"d-alterato", alterato, "verifica fallita: chiave sbagliata o file alterato"},
      {"e-altra-chiave", prove::sigilla(prove::chiave_prova(1), "contenuto buono", true),
       "verifica fallita: chiave sbagliata o file alterato"},
      {"f-gzip-finto", prove::sigilla_grezzo(chiave_, "non sono gzip", true),
       "verifica fallita: chiave sbagliata o file alterato"},
      {"g-ultimo-byte", buono.substr(0, buono.size() - 1), "verifica fallita: chiave sbagliata o file alterato"},
      {"h-sparito", "", "R2 404 NoSuchKey: assente"},
  };
  fs::create_directories(dest_ + "/s");
  for (const auto& c : casi) {
    file("s", c.nome, "contenuto buono", ms(2025, 1, 1));
    if (c.oggetto.empty()) {
      togli(chiave_attuale("s", c.nome));
    } else {
      metti(chiave_attuale("s", c.nome), c.oggetto, prove::metadati_copia(ms(2025, 1, 1), 15));
    }
    file("s", c.nome + "-dopo", "il seguente", ms(2025, 1, 1));
    prove::scrivi(dest_ + "/s/" + c.nome, "originale");
  }
  // A digest that differs from the recorded one.
  file("s", "i-impronta", "contenuto vero", ms(2025, 1, 1));
  indice_.sorgenti["s"].file["i-impronta"].sha256 = prove::impronta("altro");
  prove::scrivi(dest_ + "/s/i-impronta", "originale");
  // More content than the recorded size (and no digest to catch it): no
  // more than the recorded size is ever written, and the object is not the
  // content recorded (a copy replaced since the manifest was written).
  file("s", "i-piu-lungo", "contenuto buono", ms(2025, 1, 1));
  indice_.sorgenti["s"].file["i-piu-lungo"].sha256.reset();
  metti(chiave_attuale("s", "i-piu-lungo"), prove::sigilla(chiave_, std::string(3 << 20, 'z'), true));
  prove::scrivi(dest_ + "/s/i-piu-lungo", "originale");
  // A destination that is a folder, and one whose parent is a file.
  file("s", "j-cartella", "x", ms(2025, 1, 1));
  fs::create_directories(dest_ + "/s/j-cartella/dentro");
  file("s", "k-genitore-file/figlio", "x", ms(2025, 1, 1));
  prove::scrivi(dest_ + "/s/k-genitore-file", "sono un file");
  // A download cut short.
  file("s", "l-tagliato", std::string(5000, 'l'), ms(2025, 1, 1));
  copione(chiave_attuale("s", "l-tagliato"),
          prove::RispostaFinta{200, {}, prove::sigilla(chiave_, std::string(5000, 'l'), false),
                               prove::RispostaFinta::Modo::Tronca});
  prove::scrivi(dest_ + "/s/l-tagliato", "originale");

  RichiestaRipristino richiesta = in_dest();
  richiesta.sovrascrivi = true;
  auto r = ripristina(richiesta);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, casi.size());  // every "-dopo"
  std::vector<std::string> attesi;
  for (const auto& c : casi) attesi.push_back("s/" + c.nome + ": " + c.errore);
  attesi.push_back("s/i-impronta: impronta diversa da quella registrata");
  attesi.push_back("s/i-piu-lungo: impronta diversa da quella registrata");
  attesi.push_back("s/j-cartella: " + pf::testo_errore(21));
  attesi.push_back("s/k-genitore-file/figlio: " + pf::testo_errore(17));
  ASSERT_EQ(r->errori.size(), attesi.size() + 1);
  for (std::size_t i = 0; i < attesi.size(); ++i) EXPECT_EQ(r->errori[i], attesi[i]);
  EXPECT_TRUE(r->errori.back().starts_with("s/l-tagliato: rete: ")) << r->errori.back();
  EXPECT_EQ(messaggi("ERR"), r->errori);

  for (const auto& c : casi) {
    EXPECT_EQ(prove::leggi(dest_ + "/s/" + c.nome), "originale") << c.nome;
    EXPECT_EQ(prove::leggi(dest_ + "/s/" + c.nome + "-dopo"), "il seguente") << c.nome;
  }
  EXPECT_EQ(prove::leggi(dest_ + "/s/i-impronta"), "originale");
  EXPECT_EQ(prove::leggi(dest_ + "/s/i-piu-lungo"), "originale");
  EXPECT_EQ(prove::leggi(dest_ + "/s/l-tagliato"), "originale");
  EXPECT_TRUE(fs::is_directory(dest_ + "/s/j-cartella/dentro"));
  EXPECT_EQ(prove::leggi(dest_ + "/s/k-genitore-file"), "sono un file");
  EXPECT_TRUE(temporanei_rimasti().empty()) << temporanei_rimasti().front();
}

TEST_F(Ripristino, DiscoPieno) {
  file("s", "grande", std::string(300000, 'g'), ms(2025, 1, 1));
  file("s", "piccolo", "p", ms(2025, 1, 1));
  fs::create_directories(dest_ + "/s");
  prove::scrivi(dest_ + "/s/grande", "originale");
  finta_.spazio = 100000;
  RichiestaRipristino richiesta = in_dest();
  richiesta.sovrascrivi = true;
  auto r = ripristina(richiesta);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->errori, (std::vector<std::string>{"s/grande: " + pf::testo_errore(28)}));
  EXPECT_EQ(r->ripristinati, 1u);
  EXPECT_EQ(prove::leggi(dest_ + "/s/grande"), "originale");
  EXPECT_EQ(prove::leggi(dest_ + "/s/piccolo"), "p");
  EXPECT_TRUE(temporanei_rimasti().empty());
}

TEST_F(Ripristino, UnaSincroniaFallitaNonSpostaNulla) {
  // Every file waits for the file system's shared flush before its move: a
  // failed flush fails each file that waited for it, with the system's
  // text, and moves none of them.
  for (const char* rel : {"a", "cartella/b", "c"}) file("s", rel, std::string("nuovo ") + rel, ms(2025, 1, 1));
  fs::create_directories(dest_ + "/s");
  prove::scrivi(dest_ + "/s/c", "originale");
  finta_.errore_sincronia = 5;  // EIO
  RichiestaRipristino richiesta = in_dest();
  richiesta.sovrascrivi = true;
  auto r = ripristina(richiesta);
  ASSERT_TRUE(r.ok()) << r.errore();
  std::string eio = pf::testo_errore(5);
  EXPECT_EQ(r->errori, (std::vector<std::string>{"s/a: " + eio, "s/c: " + eio, "s/cartella/b: " + eio}));
  EXPECT_EQ(r->ripristinati, 0u);
  EXPECT_EQ(albero(dest_), (std::map<std::string, std::string>{{"s/c", "originale"}}));
  EXPECT_TRUE(temporanei_rimasti().empty());
  EXPECT_EQ(finta_.mosse_dopo_sincronia, 0);

  // With the flush working, every file is moved after a shared flush.
  finta_.errore_sincronia.reset();
  r = ripristina(richiesta);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_TRUE(r->errori.empty());
  EXPECT_EQ(r->ripristinati, 3u);
  EXPECT_EQ(prove::leggi(dest_ + "/s/c"), "nuovo c");
  EXPECT_EQ(finta_.mosse_dopo_sincronia, 3);
}

TEST_F(Ripristino, PercorsiPiantatiNonEsconoDallaDestinazione) {
  std::string fuori = cartella_ / "fuori.txt";
  file("s", "../fuori.txt", "intruso", ms(2025, 1, 1));
  file("s", "../../fuori.txt", "intruso", ms(2025, 1, 1));
  file("s", fuori, "intruso", ms(2025, 1, 1));  // an absolute path
  file("s", "a//b", "intruso", ms(2025, 1, 1));
  file("s", "./c", "intruso", ms(2025, 1, 1));
  file("s", "d/./e", "intruso", ms(2025, 1, 1));
  file("s", "buono.txt", "ok", ms(2025, 1, 1));
  // A source name that is not one folder.
  file("..", "fuori.txt", "intruso", ms(2025, 1, 1));
  auto r = ripristina(in_dest());
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, 1u);
  const std::string rifiutato = ": percorso rifiutato: assoluto, o con una parte vuota, \".\" o \"..\"";
  EXPECT_EQ(r->errori, (std::vector<std::string>{
                           "sorgente ..: il nome non può fare da cartella di destinazione",
                           "s/../../fuori.txt" + rifiutato,
                           "s/../fuori.txt" + rifiutato,
                           "s/./c" + rifiutato,
                           "s/" + fuori + rifiutato,
                           "s/a//b" + rifiutato,
                           "s/d/./e" + rifiutato,
                       }));
  EXPECT_EQ(albero(cartella_.percorso()), (std::map<std::string, std::string>{{"dest/s/buono.txt", "ok"}}));
  EXPECT_EQ(richieste("GET", chiave_attuale("s", "../fuori.txt")), 0u);

  // A version whose key climbs out.
  metti("p/versioni/s/../../fuori.txt@2026-01-01T00-00-00Z", prove::sigilla(chiave_, "intruso", true));
  RichiestaRipristino v = in_dest();
  v.sorgente = "s";
  v.versione = "2026-01-01T00-00-00Z";
  r = ripristina(v);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->errori, (std::vector<std::string>{"s/../../fuori.txt" + rifiutato}));
  EXPECT_EQ(albero(cartella_.percorso()), (std::map<std::string, std::string>{{"dest/s/buono.txt", "ok"}}));
}

TEST_F(Ripristino, CartellaRegistrataNonDiQuestoSistema) {
  file("windows", "a.txt", "a", ms(2025, 1, 1));
  indice_.sorgenti["windows"].percorso = "C:\\Users\\anna\\Documenti";
  file("linux", "b.txt", "b", ms(2025, 1, 1));
  auto r = ripristina(RichiestaRipristino{});
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, 1u);
  EXPECT_EQ(r->errori, (std::vector<std::string>{
                           "sorgente windows: la cartella registrata \"C:\\Users\\anna\\Documenti\" non è un percorso "
                           "assoluto di questo sistema: indica una cartella di destinazione"}));
  EXPECT_EQ(messaggi("ERR"), r->errori);
  EXPECT_EQ(prove::leggi(cartella_ / "origine-linux/b.txt"), "b");
  EXPECT_EQ(albero(cartella_.percorso()).size(), 1u);
}

TEST_F(Ripristino, ChiesteSenzaRisultato) {
  file("s", "docs/a", "a", ms(2025, 1, 1));
  auto sconosciuta = in_dest();
  sconosciuta.sorgente = "manca";
  auto r = ripristina(sconosciuta);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "sorgente sconosciuta: manca");
  // The name comes from the user: quoted, never whole.
  sconosciuta.sorgente = std::string(100000, 'm');
  EXPECT_EQ(ripristina(sconosciuta).errore(), "sorgente sconosciuta: " + std::string(200, 'm') + "\u2026");
  for (const char* p : {"Docs", "/docs", "doc", "docs/a/b"}) {
    auto q = in_dest();
    q.percorso = p;
    r = ripristina(q);
    ASSERT_TRUE(r.ok()) << p;
    EXPECT_EQ(r->ripristinati + r->giaPresenti + r->collegamenti + r->errori.size(), 0u) << p;
  }
  EXPECT_FALSE(fs::exists(dest_));

  indice_.sorgenti.clear();
  r = ripristina(in_dest());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json::scrivi_testo(r.valore()), R"({"ripristinati":0,"giaPresenti":0,"collegamenti":0,"errori":[]})");

  togli("p/manifest.tarvo");
  r = esegui_ripristino(config_, client(), chiave_, in_dest());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "nel bucket non c'è ancora nessun salvataggio");
}

TEST_F(Ripristino, UnaCartellaOUnFile) {
  for (const char* p : {"docs", "docs/a", "docs/sotto/b", "docs2/c", "docs.txt", "altro"}) {
    file("s", p, p, ms(2025, 1, 1));
  }
  auto cartella = in_dest();
  cartella.percorso = "docs\\";
  auto r = ripristina(cartella);
  ASSERT_TRUE(r.ok()) << r.errore();
  // The file "docs" and the folder "docs/" cannot both exist: the folder's
  // files fail behind the file restored first, as one after another would.
  EXPECT_EQ(r->ripristinati, 1u);
  EXPECT_EQ(r->errori, (std::vector<std::string>{"s/docs/a: " + pf::testo_errore(17),
                                                 "s/docs/sotto/b: " + pf::testo_errore(20)}));
  EXPECT_EQ(albero(dest_), (std::map<std::string, std::string>{{"s/docs", "docs"}}));

  fs::remove_all(dest_);
  indice_.sorgenti["s"].file.erase("docs");
  r = ripristina(cartella);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(albero(dest_), (std::map<std::string, std::string>{{"s/docs/a", "docs/a"}, {"s/docs/sotto/b", "docs/sotto/b"}}));

  auto uno = in_dest();
  uno.percorso = "docs2/c";
  fs::remove_all(dest_);
  r = ripristina(uno);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(albero(dest_), (std::map<std::string, std::string>{{"s/docs2/c", "docs2/c"}}));
}

TEST_F(Ripristino, OrdineDeiResoconti) {
  // Many files, every third one failing: the reports keep the jobs' order
  // although the downloads run ahead.
  std::vector<std::string> attesi_err, attesi_info;
  for (int i = 0; i < 60; ++i) {
    std::string rel = fmt::format("f{:02}", i);
    file("s", rel, std::string(static_cast<std::size_t>(i) * 700, 'x'), ms(2025, 1, 1));
    if (i % 3 == 0) {
      metti(chiave_attuale("s", rel), "non sono un contenitore di Tarvo");
      attesi_err.push_back("s/" + rel + ": non è un file Tarvo (intestazione errata)");
    } else {
      attesi_info.push_back("ripristinato s/" + rel + " -> " + dest_ + "/s/" + rel);
    }
  }
  auto r = ripristina(in_dest());
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->errori, attesi_err);
  EXPECT_EQ(messaggi("ERR"), attesi_err);
  EXPECT_EQ(messaggi("INFO"), attesi_info);
  // The downloads ran on the restore's few connections.
  EXPECT_LE(client().connessioni_aperte(), uint64_t{CONNESSIONI_RIPRISTINO});
}

TEST_F(Ripristino, FileTemporanei) {
  file("s", "vecchio-temp", "nuovo", ms(2025, 1, 1));
  file("s", "temp-collegato", "nuovo", ms(2025, 1, 1));
  std::string lungo(250, 'L');
  file("s", lungo, "nome lungo", ms(2025, 1, 1));
  fs::create_directories(dest_ + "/s");
  // Left by a restore that stopped half way, long ago or a moment ago (no
  // writer holds it locked): replaced, then gone.
  prove::scrivi(dest_ + "/s/vecchio-temp.tarvo-temp", "mezzo file");
  fs::last_write_time(dest_ + "/s/vecchio-temp.tarvo-temp", fs::file_time_type::clock::now() - std::chrono::minutes(2));
  file("s", "giovane", "nuovo", ms(2025, 1, 1));
  prove::scrivi(dest_ + "/s/giovane.tarvo-temp", "appena lasciato");
  // Held by another restore at work: left alone, and the error names it.
  file("s", "tenuto", "nuovo", ms(2025, 1, 1));
  const std::string tenuto = dest_ + "/s/tenuto.tarvo-temp";
  prove::scrivi(tenuto, "di un altro");
  auto blocco = pf::sistema().blocca_file(tenuto);
  ASSERT_TRUE(blocco);
  // A link in its place: never written through.
  std::string bersaglio = cartella_ / "da-non-toccare";
  prove::scrivi(bersaglio, "intatto");
  fs::create_symlink(bersaglio, dest_ + "/s/temp-collegato.tarvo-temp");

  auto r = ripristina(in_dest());
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->errori,
            (std::vector<std::string>{"s/tenuto: file temporaneo " + tenuto + ": " + pf::testo_errore(16)}));
  EXPECT_EQ(prove::leggi(tenuto), "di un altro");
  EXPECT_FALSE(fs::exists(dest_ + "/s/tenuto"));
  blocco.valore().reset();
  fs::remove(tenuto);
  EXPECT_EQ(r->ripristinati, 4u);
  EXPECT_EQ(prove::leggi(dest_ + "/s/vecchio-temp"), "nuovo");
  EXPECT_EQ(prove::leggi(dest_ + "/s/giovane"), "nuovo");
  EXPECT_EQ(prove::leggi(dest_ + "/s/temp-collegato"), "nuovo");
  EXPECT_EQ(prove::leggi(bersaglio), "intatto");
  EXPECT_EQ(prove::leggi(dest_ + "/s/" + lungo), "nome lungo");
  EXPECT_TRUE(finta_.temporanei().count(dest_ + "/s/" + nome_temporaneo_corto(lungo)));
  EXPECT_TRUE(temporanei_rimasti().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ + "/s/temp-collegato.tarvo-temp")));
}

TEST_F(Ripristino, Collegamenti) {
  file("s", "f.txt", "f", ms(2025, 1, 1));
  file("s", "blocco", "sono un file", ms(2025, 1, 1));
  auto& c = indice_.sorgenti["s"].collegamenti;
  c = {{"rel", "../altrove/x"},
       {"assoluto", "/mnt/dati"},
       {"sotto/profondo/link", "f.txt"},
       {"f.txt", "/esiste-gia"},
       {"rotto-esistente", "qualcosa"},
       {"blocco/dentro", "x"},
       {"../fuori", "x"}};
  fs::create_directories(dest_ + "/s");
  fs::create_symlink("altro", dest_ + "/s/rotto-esistente");
  auto intera = in_dest();
  intera.interaSorgente = true;
  auto r = ripristina(intera);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->collegamenti, 3u);
  EXPECT_EQ(r->errori, (std::vector<std::string>{
                           "collegamento s/blocco/dentro: " + pf::testo_errore(20),
                           "collegamento s/../fuori: percorso rifiutato: assoluto, o con una parte vuota, \".\" o \"..\""}));
  EXPECT_TRUE(messaggi("ERR").empty());
  auto a = albero(dest_);
  EXPECT_EQ(a["s/rel"], "-> ../altrove/x");
  EXPECT_EQ(a["s/assoluto"], "-> /mnt/dati");
  EXPECT_EQ(a["s/sotto/profondo/link"], "-> f.txt");
  EXPECT_EQ(a["s/rotto-esistente"], "-> altro");
  EXPECT_EQ(a["s/f.txt"], "f");

  // Only a whole source gets its links.
  fs::remove_all(dest_);
  r = ripristina(in_dest());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->collegamenti, 0u);
  intera.percorso = "sotto";
  r = ripristina(intera);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->collegamenti, 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ + "/s/rel")));
}

// A link already in the destination tree (made by an earlier restore of the
// whole source from the recorded links, or the user's own) is never
// crossed: a file or link under it is its own error, and nothing is made or
// looked at where it leads. The destination folder itself may be a link.
TEST_F(Ripristino, UnCollegamentoNellaDestinazioneNonVieneAttraversato) {
  std::string fuori = cartella_ / "fuori";
  fs::create_directories(fuori);
  prove::scrivi(fuori + "/esistente", "del proprietario");
  file("s", "f.txt", "f", ms(2025, 1, 1));
  indice_.sorgenti["s"].collegamenti = {{"dati", fuori}, {"dati/dentro", "altrove"}};
  auto intera = in_dest();
  intera.interaSorgente = true;
  auto r = ripristina(intera);
  ASSERT_TRUE(r.ok()) << r.errore();
  const std::string attraverso = "percorso attraverso un collegamento: " + dest_ + "/s/dati";
  EXPECT_EQ(r->collegamenti, 1u);
  EXPECT_EQ(r->errori, (std::vector<std::string>{"collegamento s/dati/dentro: " + attraverso}));

  // Before it became a link, "dati" was a folder with files.
  file("s", "dati/esistente", "dal bucket", ms(2025, 1, 1));
  file("s", "dati/nuovo/profondo", "dal bucket", ms(2025, 1, 1));
  for (bool sovrascrivi : {true, false}) {
    auto q = in_dest();
    q.sovrascrivi = sovrascrivi;
    r = ripristina(q);
    ASSERT_TRUE(r.ok()) << r.errore();
    EXPECT_EQ(r->ripristinati, sovrascrivi ? 1u : 0u);
    EXPECT_EQ(r->giaPresenti, sovrascrivi ? 0u : 1u);  // f.txt
    EXPECT_EQ(r->errori, (std::vector<std::string>{"s/dati/esistente: " + attraverso,
                                                   "s/dati/nuovo/profondo: " + attraverso}));
    EXPECT_EQ(richieste("GET", chiave_attuale("s", "dati/esistente")), 0u);
  }
  EXPECT_EQ(albero(fuori), (std::map<std::string, std::string>{{"esistente", "del proprietario"}}));
  EXPECT_TRUE(temporanei_rimasti().empty());

  std::string vera = cartella_ / "vera";
  fs::create_directories(vera);
  fs::create_symlink(vera, cartella_ / "scelta");
  RichiestaRipristino scelta;
  scelta.destinazione = cartella_ / "scelta";
  scelta.percorso = "f.txt";
  r = ripristina(scelta);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, 1u);
  EXPECT_EQ(prove::leggi(vera + "/s/f.txt"), "f");
}

// The folder of a source inside a destination folder is the restore's own
// to make, not a choice of the user's: a link planted there (to a folder
// of the user's, say) is refused like any link below it, for the files,
// the links and the look before the download, overwrite on or off. Only
// the destination folder itself is followed.
TEST_F(Ripristino, UnCollegamentoAlPostoDellaSorgenteNonVieneAttraversato) {
  std::string fuori = cartella_ / "fuori";
  fs::create_directories(fuori + "/sotto");
  prove::scrivi(fuori + "/esistente.txt", "del proprietario");
  file("s", "esistente.txt", "dal bucket", ms(2025, 1, 1));
  file("s", "nuovo.txt", "dal bucket", ms(2025, 1, 1));
  file("s", "sotto/profondo.txt", "dal bucket", ms(2025, 1, 1));
  indice_.sorgenti["s"].collegamenti = {{"scorciatoia", "/altrove"}};
  fs::create_directories(dest_);
  fs::create_symlink(fuori, dest_ + "/s");
  const std::string attraverso = "percorso attraverso un collegamento: " + dest_ + "/s";
  for (bool sovrascrivi : {false, true}) {
    SCOPED_TRACE(sovrascrivi ? "sovrascrivi" : "senza sovrascrivere");
    auto q = in_dest();
    q.interaSorgente = true;
    q.sovrascrivi = sovrascrivi;
    auto r = ripristina(q);
    ASSERT_TRUE(r.ok()) << r.errore();
    EXPECT_EQ(r->ripristinati, 0u);
    EXPECT_EQ(r->giaPresenti, 0u);
    EXPECT_EQ(r->collegamenti, 0u);
    EXPECT_EQ(r->errori, (std::vector<std::string>{"s/esistente.txt: " + attraverso, "s/nuovo.txt: " + attraverso,
                                                   "s/sotto/profondo.txt: " + attraverso,
                                                   "collegamento s/scorciatoia: " + attraverso}));
    EXPECT_EQ(richieste("GET", chiave_attuale("s", "nuovo.txt")), 0u);
  }
  EXPECT_EQ(albero(fuori), (std::map<std::string, std::string>{{"esistente.txt", "del proprietario"}}));
  EXPECT_TRUE(fs::is_directory(fuori + "/sotto"));

  // The destination folder itself may be a link, and the source's folder
  // is then made inside what it leads to.
  fs::remove(dest_ + "/s");
  std::string vera = cartella_ / "vera";
  fs::create_directories(vera);
  fs::remove(dest_);
  fs::create_symlink(vera, dest_);
  auto r = ripristina(in_dest());
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_TRUE(r->errori.empty()) << r->errori.front();
  EXPECT_EQ(r->ripristinati, 3u);
  EXPECT_EQ(prove::leggi(vera + "/s/sotto/profondo.txt"), "dal bucket");
  EXPECT_EQ(permessi_di(vera + "/s"), 0700u);
}

// A current copy replaced since the manifest was written (a backup running
// beside the restore, or one stopped before it wrote its manifest) is a
// changed file, whether it grew past the recorded size or not: never a
// wrong key or tampering.
TEST_F(Ripristino, UnaCopiaCambiataDopoIlManifest) {
  file("s", "cambiato", "beta", ms(2025, 1, 1));
  file("s", "cresciuto", "alfa", ms(2025, 1, 1));
  file("s", "cresciuto-gzip", "gamma", ms(2025, 1, 1), true);
  metti(chiave_attuale("s", "cambiato"), prove::sigilla(chiave_, "BETA", false));
  metti(chiave_attuale("s", "cresciuto"), prove::sigilla(chiave_, "alfa e ancora", false));
  metti(chiave_attuale("s", "cresciuto-gzip"), prove::sigilla(chiave_, std::string(100000, 'g'), true));
  auto r = ripristina(in_dest());
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->errori, (std::vector<std::string>{"s/cambiato: impronta diversa da quella registrata",
                                                 "s/cresciuto: impronta diversa da quella registrata",
                                                 "s/cresciuto-gzip: impronta diversa da quella registrata"}));
  EXPECT_FALSE(fs::exists(dest_ + "/s/cresciuto"));
  EXPECT_TRUE(temporanei_rimasti().empty());
}

// Overwrite off: a file that appears at the destination while its object is
// being downloaded stays, and counts as already there.
TEST_F(Ripristino, UnFileApparsoDuranteLoScaricamentoResta) {
  file("s", "a", "dal bucket", ms(2025, 1, 1));
  file("s", "b", "dal bucket", ms(2025, 1, 1));
  finta_.a_temporaneo_aperto = [&](const std::string& destinazione) {
    if (destinazione == dest_ + "/s/a") prove::scrivi(destinazione, "lavoro dell'utente");
  };
  auto r = ripristina(in_dest());
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_TRUE(r->errori.empty()) << r->errori.front();
  EXPECT_EQ(r->ripristinati, 1u);
  EXPECT_EQ(r->giaPresenti, 1u);
  EXPECT_EQ(prove::leggi(dest_ + "/s/a"), "lavoro dell'utente");
  EXPECT_EQ(prove::leggi(dest_ + "/s/b"), "dal bucket");
  EXPECT_EQ(messaggi("INFO"), (std::vector<std::string>{"ripristinato s/b -> " + dest_ + "/s/b"}));
  EXPECT_TRUE(temporanei_rimasti().empty());
}

// Before its tag is known good, a version writes no more than its stored
// size less the container's frame (what it holds uncompressed); its size
// metadata narrows that and never widens it, since anyone who can write to
// the bucket can set it. So a forgery that inflates cannot fill the disk.
// An authentic one that holds more (compressed text, or a file that grew
// while it was stored) is read once more and restored whole.
TEST_F(Ripristino, UnaVersioneNonScriveOltreLaSuaDimensionePrimaDelTag) {
  const std::string ts = "2026-01-15T00-00-00Z";
  auto chiave_v = [&](const std::string& rel, const std::string& quando) {
    return fmt::format("p/versioni/s/{}@{}", rel, quando);
  };
  const std::string cresciuto = "cresciuto mentre veniva salvato";
  const std::string lungo(50000, 'z');
  const std::string testo(40000, 't');
  metti(chiave_v("cresciuto", ts), prove::sigilla(chiave_, cresciuto, true), {{"mtime", "1"}, {"size", "9"}});
  metti(chiave_v("senza-size", ts), prove::sigilla(chiave_, lungo, true), {{"mtime", "1"}});
  metti(chiave_v("senza-size-piano", ts), prove::sigilla(chiave_, "piano", false), {{"mtime", "1"}});
  metti(chiave_v("testo-compresso", ts), prove::sigilla(chiave_, testo, true),
        {{"mtime", "1"}, {"size", std::to_string(testo.size())}});
  std::string bomba = prove::sigilla(chiave_, std::string(8 << 20, '\0'), true);
  bomba.back() ^= 1;
  metti(chiave_v("bomba", ts), bomba, {{"mtime", "1"}, {"size", "100"}});
  file("s", "altro", "x", ms(2025, 1, 1));
  const std::size_t spazio = 1 << 20;
  finta_.spazio = spazio;
  auto v = in_dest();
  v.versione = ts;
  auto r = ripristina(v);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->errori, (std::vector<std::string>{"s/bomba: verifica fallita: chiave sbagliata o file alterato"}));
  EXPECT_EQ(albero(dest_ + "/s"),
            (std::map<std::string, std::string>{{"cresciuto", cresciuto},
                                                {"senza-size", lungo},
                                                {"senza-size-piano", "piano"},
                                                {"testo-compresso", testo}}));
  // The disk got the restored files and nothing of the forgery.
  EXPECT_EQ(*finta_.spazio, spazio - cresciuto.size() - lungo.size() - 5 - testo.size());
  EXPECT_EQ(richieste("GET", chiave_v("cresciuto", ts)), 2u);
  EXPECT_EQ(richieste("GET", chiave_v("senza-size", ts)), 2u);
  EXPECT_EQ(richieste("GET", chiave_v("senza-size-piano", ts)), 1u);
  EXPECT_EQ(richieste("GET", chiave_v("testo-compresso", ts)), 2u);
  EXPECT_EQ(richieste("GET", chiave_v("bomba", ts)), 1u);
  EXPECT_TRUE(temporanei_rimasti().empty());

  // The same forgery claiming a huge size in its metadata: still no more
  // than its stored size reaches the disk before the tag fails.
  const std::string altro_ts = "2026-01-16T00-00-00Z";
  metti(chiave_v("bomba-gonfiata", altro_ts), bomba, {{"mtime", "1"}, {"size", "100000000000"}});
  finta_.spazio = spazio;
  v.versione = altro_ts;
  r = ripristina(v);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->errori,
            (std::vector<std::string>{"s/bomba-gonfiata: verifica fallita: chiave sbagliata o file alterato"}));
  EXPECT_LE(spazio - *finta_.spazio, bomba.size() - 32);
  EXPECT_FALSE(fs::exists(dest_ + "/s/bomba-gonfiata"));
  EXPECT_TRUE(temporanei_rimasti().empty());
}

// A download may take longer the larger its object, so a large one on a
// slow line is never cut while it moves. Scaled down here: one second, plus
// one for every 8 bytes.
TEST_F(Ripristino, IlTempoDelloScaricamentoCresceConLOggetto) {
  std::string contenuto(24, 'l');
  file("s", "lento", contenuto, ms(2025, 1, 1));
  // 56 bytes at one every 20 ms: more than the one second alone.
  copione(chiave_attuale("s", "lento"),
          prove::RispostaFinta{200, {}, prove::sigilla(chiave_, contenuto, false), prove::RispostaFinta::Modo::Goccia});
  pubblica();
  auto r = dettaglio::esegui_ripristino(config_, client(), chiave_, in_dest(), r2::TempoScaricamento{1, 8});
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_TRUE(r->errori.empty()) << r->errori.front();
  EXPECT_EQ(prove::leggi(dest_ + "/s/lento"), contenuto);

  // Within the second alone, the same object is cut.
  auto breve = client().apri_oggetto(chiave_attuale("s", "lento"), 1);
  ASSERT_TRUE(breve.ok()) << breve.errore().descrivi();
  char pezzo[64];
  std::optional<std::string> errore;
  while (!errore) {
    auto n = breve.valore().leggi(pezzo, sizeof pezzo);
    if (!n) errore = n.errore().descrivi();
    else if (*n == 0) break;
  }
  EXPECT_TRUE(errore) << "read whole within one second";
}

class RipristinoAllaData : public Ripristino {
 protected:
  // D = 2026-01-10T00:00:00Z.
  pf::Istante D = prove::istante(2026, 1, 10);
  int64_t D_ms = ms(2026, 1, 10);
};

TEST_F(RipristinoAllaData, LaPrimaVersioneDopoLaData) {
  // a: T1 < D < T2 < T3, T2 written before D: T2 comes back with its time.
  file("s", "a", "a attuale", ms(2026, 1, 20));
  versione("s", "a", "2026-01-05T00-00-00Z", "a T1", std::to_string(ms(2026, 1, 1)));
  versione("s", "a", "2026-01-15T00-00-00Z", "a T2", std::to_string(D_ms - 1));
  versione("s", "a", "2026-01-18T00-00-00Z", "a T3", std::to_string(ms(2026, 1, 16)));
  // b: the first version after D was written after D: b did not exist in
  // this content at D; neither T3 nor the current copy comes back.
  file("s", "b", "b attuale", ms(2026, 1, 20));
  versione("s", "b", "2026-01-15T00-00-00Z", "b T2", std::to_string(D_ms + 1));
  versione("s", "b", "2026-01-18T00-00-00Z", "b T3", std::to_string(ms(2026, 1, 1)));
  // c: a version stamped exactly at D is not chosen; the next one is.
  file("s", "c", "c attuale", ms(2026, 1, 20));
  versione("s", "c", "2026-01-10T00-00-00Z", "c alla data", std::to_string(ms(2026, 1, 1)));
  versione("s", "c", "2026-01-12T00-00-00Z", "c dopo", std::to_string(D_ms));
  // d: no version after D, written by then: its current copy. e: written
  // after D, no version: nothing.
  file("s", "d", "d attuale", D_ms);
  versione("s", "d", "2026-01-01T00-00-00Z", "d vecchia", std::to_string(ms(2025, 12, 1)));
  file("s", "e", "e attuale", D_ms + 1);
  // f: deleted after D, not in the manifest: its deletion's version.
  versione("s", "f", "2026-01-11T00-00-00Z", "f cancellato", std::to_string(ms(2026, 1, 2)));
  // g: a stamp not in the compact form is passed over (the current copy
  // then decides); h: no readable mtime leaves the path out.
  file("s", "g", "g attuale", ms(2026, 1, 1));
  versione("s", "g", "2026-01-15", "g strana", std::to_string(ms(2026, 1, 1)));
  file("s", "h", "h attuale", ms(2026, 1, 1));
  versione("s", "h", "2026-01-15T00-00-00Z", "h senza", std::nullopt);
  file("s", "i", "i attuale", ms(2026, 1, 1));
  versione("s", "i", "2026-01-15T00-00-00Z", "i illeggibile", "12 34");

  auto richiesta = in_dest();
  richiesta.data = D;
  auto r = ripristina(richiesta);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_TRUE(r->errori.empty()) << r->errori.front();
  EXPECT_EQ(albero(dest_ + "/s"), (std::map<std::string, std::string>{
                                      {"a", "a T2"}, {"c", "c dopo"}, {"d", "d attuale"}, {"f", "f cancellato"}, {"g", "g attuale"}}));
  EXPECT_EQ(mtime_di(dest_ + "/s/a"), D_ms - 1);
  EXPECT_EQ(mtime_di(dest_ + "/s/c"), D_ms);
  EXPECT_EQ(mtime_di(dest_ + "/s/d"), D_ms);
  EXPECT_EQ(mtime_di(dest_ + "/s/f"), ms(2026, 1, 2));
  EXPECT_EQ(richieste("GET", chiave_attuale("s", "b")), 0u);
  EXPECT_EQ(richieste("GET", "p/versioni/s/b@2026-01-18T00-00-00Z"), 0u);
  EXPECT_EQ(richieste("HEAD", "p/versioni/s/b@2026-01-18T00-00-00Z"), 0u);
  EXPECT_EQ(richieste("HEAD", "p/versioni/s/a@2026-01-15T00-00-00Z"), 1u);
  EXPECT_EQ(richieste("HEAD", chiave_attuale("s", "d")), 0u);

  // Both given: the version mode, the date has no effect.
  auto entrambe = in_dest();
  entrambe.data = D;
  entrambe.versione = "2026-01-18T00-00-00Z";
  entrambe.sovrascrivi = true;
  fs::remove_all(dest_);
  r = ripristina(entrambe);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(albero(dest_ + "/s"), (std::map<std::string, std::string>{{"a", "a T3"}, {"b", "b T3"}}));
  // Their times come from the object's metadata.
  EXPECT_EQ(mtime_di(dest_ + "/s/a"), ms(2026, 1, 16));
}

TEST_F(RipristinoAllaData, VersioneSparitaEUnErroreDelFile) {
  file("s", "a", "a attuale", ms(2026, 1, 20));
  versione("s", "a", "2026-01-15T00-00-00Z", "a T2", std::to_string(ms(2026, 1, 1)));
  file("s", "b", "b attuale", ms(2026, 1, 20));
  versione("s", "b", "2026-01-15T00-00-00Z", "b T2", std::to_string(ms(2026, 1, 1)));
  copione("p/versioni/s/a@2026-01-15T00-00-00Z", prove::RispostaFinta{404, {}, ""});
  auto richiesta = in_dest();
  richiesta.data = D;
  auto r = ripristina(richiesta);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->errori, (std::vector<std::string>{"s/a: versione sparita dal bucket (R2 404 : )"}));
  EXPECT_EQ(albero(dest_ + "/s"), (std::map<std::string, std::string>{{"b", "b T2"}}));

  // Any other failure of a HeadObject ends the call.
  copione("p/versioni/s/b@2026-01-15T00-00-00Z",
          prove::RispostaFinta{403, {}, "<Error><Code>AccessDenied</Code><Message>no</Message></Error>"});
  r = ripristina(richiesta);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "R2 403 : ");
}

TEST_F(Ripristino, VersioneScelta) {
  file("s", "a", "a attuale", ms(2026, 1, 20));
  versione("s", "a", "2026-01-15T00-00-00Z", "a scelta", std::to_string(ms(2026, 1, 3)));
  versione("s", "b", "2026-01-15T00-00-00Z", "b scelta", std::nullopt);
  versione("s", "c", "2026-01-15T00-00-00Z", "c scelta", "non un numero");
  versione("s", "a", "2026-01-16T00-00-00Z", "a altra", std::to_string(ms(2026, 1, 3)));
  versione("s", "d", "2026-01-15T00-00-00Z-bis", "d quasi", std::to_string(ms(2026, 1, 3)));
  auto richiesta = in_dest();
  richiesta.versione = "2026-01-15T00-00-00Z";
  auto prima = std::chrono::system_clock::now() - std::chrono::minutes(5);
  auto r = ripristina(richiesta);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(albero(dest_ + "/s"),
            (std::map<std::string, std::string>{{"a", "a scelta"}, {"b", "b scelta"}, {"c", "c scelta"}}));
  EXPECT_EQ(mtime_di(dest_ + "/s/a"), ms(2026, 1, 3));
  // Without a readable time the file keeps the time of its writing.
  int64_t dopo_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(prima.time_since_epoch()).count();
  EXPECT_GT(mtime_di(dest_ + "/s/b"), dopo_ms);
  EXPECT_GT(mtime_di(dest_ + "/s/c"), dopo_ms);
  for (const auto& q : ricevute()) EXPECT_NE(q.metodo, "HEAD") << q.bersaglio;
}

TEST_F(Ripristino, ElencoFallitoDellaSecondaSorgente) {
  versione("a", "x", "2026-01-15T00-00-00Z", "x scelta", std::to_string(ms(2026, 1, 3)));
  versione("b", "y", "2026-01-15T00-00-00Z", "y scelta", std::to_string(ms(2026, 1, 3)));
  file("a", "x", "x", ms(2026, 1, 1));
  file("b", "y", "y", ms(2026, 1, 1));
  copione_elenco(prove::RispostaFinta{500, {}, "<Error><Code>InternalError</Code><Message>giù</Message></Error>"},
                 "p/versioni/b/");
  auto richiesta = in_dest();
  richiesta.versione = "2026-01-15T00-00-00Z";
  auto r = ripristina(richiesta);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "R2 500 InternalError: giù");
  // What the first source wrote stays.
  EXPECT_EQ(albero(dest_), (std::map<std::string, std::string>{{"a/x", "x scelta"}}));
}

}  // namespace
}  // namespace motore::ripristino
