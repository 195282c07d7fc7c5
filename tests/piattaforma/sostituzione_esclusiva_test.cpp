// What a restore asks of the file system: a replacement whose temporary
// sibling is always a new file, the time given to it, the kinds of entries
// without following links, links made with their exact text.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "piattaforma/piattaforma.hpp"
#include "supporto/supporto.hpp"

namespace piattaforma {
namespace {

namespace fs = std::filesystem;

OpzioniFile esclusiva() {
  OpzioniFile o;
  o.nome_esatto = true;
  o.sincronizza_cartella = false;
  return o;
}

Esito<void> sostituisci(const std::string& f, const std::string& tmp, std::string_view dati, OpzioniFile o) {
  return sistema().sostituisci_file(f, tmp, dati, o);
}

TEST(SostituzioneEsclusiva, IlTemporaneoENuovo) {
  prove::CartellaTemporanea t;
  std::string f = t / "f", tmp = t / "f.tarvo-temp";

  // A sibling left behind, with a second name: that other name keeps its
  // content (the old file is unlinked, never emptied in place).
  prove::scrivi(tmp, "avanzo");
  fs::create_hard_link(tmp, t / "altro-nome");
  ASSERT_TRUE(sostituisci(f, tmp, "nuovo", esclusiva()));
  EXPECT_EQ(prove::leggi(f), "nuovo");
  EXPECT_EQ(prove::leggi(t / "altro-nome"), "avanzo");
  EXPECT_FALSE(fs::exists(tmp));

  // A link in its place is removed, its target untouched.
  prove::scrivi(t / "bersaglio", "intatto");
  fs::create_symlink(t / "bersaglio", tmp);
  ASSERT_TRUE(sostituisci(f, tmp, "ancora", esclusiva()));
  EXPECT_EQ(prove::leggi(t / "bersaglio"), "intatto");
  EXPECT_EQ(prove::leggi(f), "ancora");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));

  // A folder in its place is an error; the target stays.
  fs::create_directory(tmp);
  auto r = sostituisci(f, tmp, "mai", esclusiva());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore().testo, testo_errore(21));
  EXPECT_EQ(prove::leggi(f), "ancora");
  EXPECT_TRUE(fs::is_directory(tmp));

  // One that a live writer holds is left alone.
  {
    auto vivo = sistema().apri_sostituzione(t / "primo", tmp + "2", esclusiva());
    ASSERT_TRUE(vivo);
    ASSERT_TRUE(vivo.valore()->scrivi("in corso"));
    auto altro = sistema().apri_sostituzione(f, tmp + "2", esclusiva());
    ASSERT_FALSE(altro);
    EXPECT_EQ(altro.errore().testo, testo_errore(16));
    ASSERT_TRUE(vivo.valore()->conferma());
    EXPECT_EQ(prove::leggi(t / "primo"), "in corso");
  }

  // New files are private; a given mode is kept exactly.
  fs::remove(f);
  ASSERT_TRUE(sostituisci(f, t / "g.tarvo-temp", "x", esclusiva()));
  EXPECT_EQ(sistema().metadati(f)->permessi, 0600u);
  OpzioniFile modo = esclusiva();
  modo.modo = 0754;
  ASSERT_TRUE(sostituisci(f, t / "g.tarvo-temp", "y", modo));
  EXPECT_EQ(sistema().metadati(f)->permessi, 0754u);

  // A move over a folder fails and leaves no temporary file.
  fs::create_directories(t / "cartella/dentro");
  auto s = sistema().apri_sostituzione(t / "cartella", t / "cartella.tarvo-temp", esclusiva());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s.valore()->scrivi("contenuto"));
  auto c = s.valore()->conferma();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.errore().testo, testo_errore(21));
  s.valore().reset();
  EXPECT_FALSE(fs::exists(t / "cartella.tarvo-temp"));
  EXPECT_TRUE(fs::is_directory(t / "cartella/dentro"));
}

TEST(SostituzioneEsclusiva, NomeTroppoLungo) {
  prove::CartellaTemporanea t;
  std::string nome(250, 'n');
  auto r = sistema().apri_sostituzione(t / nome, t / (nome + ".tarvo-temp"), esclusiva());
  ASSERT_FALSE(r);
  EXPECT_TRUE(nome_troppo_lungo(r.errore()));
  EXPECT_FALSE(nome_troppo_lungo(errore_sistema(2)));
}

TEST(SostituzioneEsclusiva, TempoDiModifica) {
  prove::CartellaTemporanea t;
  std::string f = t / "f";
  using namespace std::chrono;
  for (Istante quando : {prove::istante(2024, 2, 29, 12, 30, 45, 123'000'000), Istante{milliseconds{-1500}},
                         Istante{nanoseconds{0}}}) {
    auto s = sistema().apri_sostituzione(f, f + ".tarvo-temp", esclusiva());
    ASSERT_TRUE(s);
    ASSERT_TRUE(s.valore()->scrivi("dati"));
    ASSERT_TRUE(s.valore()->imposta_modificato(quando));
    ASSERT_TRUE(s.valore()->conferma());
    EXPECT_EQ(sistema().metadati(f)->modificato, quando);
  }
}

TEST(TipoElemento, SenzaSeguireICollegamenti) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  prove::scrivi(t / "file", "x");
  fs::create_directory(t / "cartella");
  fs::create_symlink("non-esiste", t / "rotto");
  fs::create_symlink("cartella", t / "alla-cartella");
  EXPECT_EQ(*s.tipo_elemento(t / "file"), TipoElemento::File);
  EXPECT_EQ(*s.tipo_elemento(t / "cartella"), TipoElemento::Cartella);
  EXPECT_EQ(*s.tipo_elemento(t / "rotto"), TipoElemento::Collegamento);
  EXPECT_EQ(*s.tipo_elemento(t / "alla-cartella"), TipoElemento::Collegamento);
  auto mancante = s.tipo_elemento(t / "niente");
  ASSERT_FALSE(mancante);
  EXPECT_TRUE(mancante.errore().mancante);
  auto sotto_file = s.tipo_elemento(t / "file/dentro");
  ASSERT_FALSE(sotto_file);
  EXPECT_FALSE(sotto_file.errore().mancante);
  EXPECT_EQ(s.tipo_elemento(std::string("a\0b", 3)).errore().numero, 22);
}

TEST(CreaCollegamento, TestoEsatto) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  ASSERT_TRUE(s.crea_collegamento(t / "relativo", "../su/giu"));
  ASSERT_TRUE(s.crea_collegamento(t / "assoluto", "/mnt/dati"));
  EXPECT_EQ(fs::read_symlink(t / "relativo"), "../su/giu");
  EXPECT_EQ(fs::read_symlink(t / "assoluto"), "/mnt/dati");
  auto doppio = s.crea_collegamento(t / "relativo", "altro");
  ASSERT_FALSE(doppio);
  EXPECT_EQ(doppio.errore().testo, testo_errore(17));
  EXPECT_EQ(fs::read_symlink(t / "relativo"), "../su/giu");
  EXPECT_EQ(s.crea_collegamento(t / "nul", std::string("a\0b", 3)).errore().numero, 22);
}

}  // namespace
}  // namespace piattaforma
