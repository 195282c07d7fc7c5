/*
 * Puts questions about paths to a real temporary folder and to a fake set of variables. Metadata
 * is that of what a link leads to, so a broken link counts as missing. Making a path absolute
 * works on the text alone and needs no disk. The temporary and system folders follow variables
 * changed in the fake between calls, so the order of those steps matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "piattaforma/piattaforma.hpp"
#include "supporto/supporto.hpp"

namespace piattaforma {
namespace {

namespace fs = std::filesystem;

TEST(Metadati, TipiTempiELink) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  Istante prima = s.adesso() - std::chrono::seconds(5);
  prove::scrivi(t / "f.txt", "12345");
  fs::create_directory(t / "d");
  fs::create_symlink(t / "f.txt", t / "link");
  fs::create_symlink(t / "d", t / "link-d");
  fs::create_symlink(t / "manca", t / "rotto");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // The file is made now but dated 48 hours back; modificato must then lie before prima - 47 h,
  // which leaves about an hour of slack.
  fs::last_write_time(t / "f.txt", fs::file_time_type::clock::now() - std::chrono::hours(48));

  auto f = s.metadati(t / "f.txt");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->tipo, TipoVoce::File);
  EXPECT_EQ(f->dimensione, 5u);
  EXPECT_LT(f->modificato, prima - std::chrono::hours(47));
  // Where the file system keeps a birth time, it is that of the creation, not
  // of the later change of the last-write time.
  if (f->creato) {
    EXPECT_GT(*f->creato, prima);
  }

  auto d = s.metadati(t / "d");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->tipo, TipoVoce::Cartella);
  EXPECT_EQ(d->dispositivo, f->dispositivo);

  auto l = s.metadati(t / "link");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->tipo, TipoVoce::File);
  EXPECT_EQ(l->dimensione, 5u);
  EXPECT_EQ(s.metadati(t / "link-d")->tipo, TipoVoce::Cartella);
  EXPECT_EQ(s.metadati(t / "fifo")->tipo, TipoVoce::Altro);

  auto rotto = s.metadati(t / "rotto");
  ASSERT_FALSE(rotto);
  EXPECT_TRUE(rotto.errore().mancante);
  // The length 2 keeps the NUL in the string. Cut there, the path would be that of f.txt, which
  // exists, so EINVAL shows that the NUL is noticed.
  auto nul = s.metadati(t / "f.txt" + std::string("\0x", 2));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.errore().numero, EINVAL);
  EXPECT_NE(s.metadati("/proc")->dispositivo, s.metadati("/")->dispositivo);
}

TEST(Metadati, CartellaCorrente) {
  auto c = sistema().cartella_corrente();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, fs::current_path().string());
}

TEST(AssolutoLessicale, Casi) {
  struct Caso {
    const char* percorso;
    const char* corrente;
    const char* atteso;
  };
  // A surplus .. stops at the root: ../../.. from /w/x gives /. With an empty corrente a relative
  // path stays relative, and a/.. becomes a single dot. link/../x drops link without asking where
  // it leads.
  const Caso casi[] = {
      {"/a/b", "/w", "/a/b"},
      {"b/c", "/w", "/w/b/c"},
      {"./b/../c/", "/w/x", "/w/x/c"},
      {"../../..", "/w/x", "/"},
      {"/..", "", "/"},
      {"//a///b/.", "", "/a/b"},
      {"/", "/w", "/"},
      {"", "/w", "/w"},
      {"a", "", "a"},
      {"../a", "", "../a"},
      {"a/..", "", "."},
      {"link/../x", "/w", "/w/x"},
      {"a\\b", "/w", "/w/a\\b"},
      {"C:\\x", "/w/", "/w/C:\\x"},
  };
  for (const Caso& c : casi) EXPECT_EQ(assoluto_lessicale(c.percorso, c.corrente), c.atteso) << c.percorso;
}

TEST(CartelleDiSistema, DaVariabili) {
  prove::PiattaformaFinta finta;
  using V = std::vector<std::string>;
  EXPECT_EQ(cartelle_temporanee_e_di_sistema(finta), (V{"/tmp", "/var/tmp", "/proc", "/sys", "/dev"}));
  finta.variabili["TMPDIR"] = "/scratch//me/";
  finta.variabili["XDG_RUNTIME_DIR"] = "/run/user/1000";
  EXPECT_EQ(cartelle_temporanee_e_di_sistema(finta),
            (V{"/scratch/me", "/var/tmp", "/run/user/1000", "/proc", "/sys", "/dev"}));
  // A relative TMPDIR and an empty XDG_RUNTIME_DIR count as unset, which brings back the first
  // list.
  finta.variabili["TMPDIR"] = "relativa";
  finta.variabili["XDG_RUNTIME_DIR"] = "";
  EXPECT_EQ(cartelle_temporanee_e_di_sistema(finta), (V{"/tmp", "/var/tmp", "/proc", "/sys", "/dev"}));
}

}  // namespace
}  // namespace piattaforma
