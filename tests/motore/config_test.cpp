/*
 * Checks how a configuration is parsed, completed with defaults, validated, written back, and kept
 * on disk. The first tests work on plain values: interpreta turns text into a Config,
 * testo_indentato turns it back, valida checks it and espandi_tilde_con resolves paths. The
 * ConfigSuDisco tests then run carica and salva on real files in a temporary folder, with a fake
 * platform supplying known folders, variables and chosen failures. That platform has to be in
 * place before percorso_file, carica or salva is called, because the path comes from it. Error
 * texts are compared whole, so a change of wording or position breaks a test.
 */
#include "motore/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "supporto/supporto.hpp"

namespace motore::config {
namespace {

namespace fs = std::filesystem;
using piattaforma::CartellaNota;

// Holds just the keys without a default: bucket and sorgenti, and nome and percorso inside a
// source. Dropping one of them gives a missing field error.
const char* const MINIMA = R"({"bucket":"b","sorgenti":[{"nome":"doc","percorso":"~/Documenti"}]})";

// The exact written form of MINIMA, with its 18 top-level keys in fixed order. Reals keep a
// decimal part (0.0, 30.0), empty lists are written out, and soloFile is absent because it has no
// value.
const char* const MINIMA_SCRITTA = R"({
  "bucket": "b",
  "prefisso": "",
  "sorgenti": [
    {
      "nome": "doc",
      "percorso": "~/Documenti",
      "escludi": [],
      "attiva": true
    }
  ],
  "esclusi": {
    "cartelle": [],
    "file": []
  },
  "caricamentiInParallelo": 2,
  "sogliaCpu": 75,
  "fileGrandiAttivi": true,
  "maxFileMB": 4096,
  "limiteMBs": 0.0,
  "maxCancellazioniPercento": 30.0,
  "grandiMB": 50,
  "grandiOgniOre": 6,
  "versioniFinoAMB": 50,
  "istantaneaSistema": false,
  "estensioniDaComprimere": [],
  "intervalloMinuti": 60,
  "soloACorrente": true,
  "avvioAutomatico": true
})";

// These are the defaults for keys missing from a file. They are separate from the values in
// PREDEFINITA, which sets maxFileMB to 1000 where a missing key gives 4096.
TEST(Config, UnFileMinimoPrendeIPredefinitiEliScriveTutti) {
  auto c = interpreta(MINIMA);
  ASSERT_TRUE(c) << c.errore();
  EXPECT_EQ(c->prefisso, "");
  EXPECT_EQ(c->caricamentiInParallelo, 2u);
  EXPECT_EQ(c->sogliaCpu, 75u);
  EXPECT_TRUE(c->fileGrandiAttivi);
  EXPECT_EQ(c->maxFileMB, 4096u);
  EXPECT_EQ(c->limiteMBs, 0.0);
  EXPECT_EQ(c->maxCancellazioniPercento, 30.0);
  EXPECT_FALSE(c->istantaneaSistema);
  EXPECT_EQ(c->intervalloMinuti, 60u);
  EXPECT_FALSE(c->sorgenti[0].soloFile.has_value());
  EXPECT_EQ(testo_indentato(*c), MINIMA_SCRITTA);
  // What is written reads back to the same text.
  auto di_nuovo = interpreta(testo_indentato(*c));
  ASSERT_TRUE(di_nuovo);
  EXPECT_EQ(testo_indentato(*di_nuovo), MINIMA_SCRITTA);
}

TEST(Config, ErroriDiLettura) {
  struct Caso {
    std::string testo;
    std::string errore;
  };
  const std::string s = R"("sorgenti":[])";
  const std::vector<Caso> casi = {
      {"{}", "configurazione non valida: missing field `bucket` at line 1 column 2"},
      {R"({"bucket":"b"})", "configurazione non valida: missing field `sorgenti` at line 1 column 14"},
      {R"({"Bucket":"b",)" + s + "}", "configurazione non valida: missing field `bucket` at line 1 column 28"},
      {R"({"bucket":"b",)" + s + R"(,"maxFileMB":5,"maxFileMB":5})",
       "configurazione non valida: duplicate field `maxFileMB` at line 1 column 54"},
      {R"({"bucket":"b",)" + s + R"(,"maxFileMB":1000.0})",
       "configurazione non valida: invalid type: floating point `1000.0`, expected u64 at line 1 column 46"},
      {R"({"bucket":"b",)" + s + R"(,"grandiMB":-1})",
       "configurazione non valida: invalid value: integer `-1`, expected u64 at line 1 column 41"},
      {R"({"bucket":"b",)" + s + R"(,"sogliaCpu":5000000000})",
       "configurazione non valida: invalid value: integer `5000000000`, expected u32 at line 1 column 50"},
      {R"({"bucket":"b","sorgenti":{}})",
       "configurazione non valida: invalid type: map, expected a sequence at line 1 column 26"},
      {R"({"bucket":"b","sorgenti":[{"percorso":"x"}]})",
       "configurazione non valida: missing field `nome` at line 1 column 42"},
      {R"({"bucket":"b","sorgenti":[{"nome":"a"}]})",
       "configurazione non valida: missing field `percorso` at line 1 column 38"},
      {R"({"bucket":"b","sorgenti":["a"]})",
       "configurazione non valida: invalid type: string \"a\", expected struct Sorgente at line 1 column 29"},
      {R"({"bucket":"b",)" + s + R"(,"esclusi":null})",
       "configurazione non valida: invalid type: null, expected struct Esclusi at line 1 column 42"},
      {R"({"bucket":"b",)" + s + R"(,"avvioAutomatico":"si"})",
       "configurazione non valida: invalid type: string \"si\", expected a boolean at line 1 column 50"},
      {"[]", "configurazione non valida: invalid length 0, expected struct Config with 18 elements at line 1 column 2"},
      {R"(["b",""])",
       "configurazione non valida: invalid length 2, expected struct Config with 18 elements at line 1 column 8"},
      {"\xEF\xBB\xBF" + std::string(MINIMA), "configurazione non valida: expected value at line 1 column 1"},
      {"", "configurazione non valida: EOF while parsing a value at line 1 column 0"},
      {"  \n\t", "configurazione non valida: EOF while parsing a value at line 2 column 1"},
      {"\"b\"", "configurazione non valida: invalid type: string \"b\", expected struct Config at line 1 column 3"},
  };
  for (const Caso& c : casi) {
    auto r = interpreta(c.testo);
    ASSERT_FALSE(r) << c.testo;
    EXPECT_EQ(r.errore(), c.errore) << c.testo;
  }
}

TEST(Config, ChiaviIgnorateENumeriReali) {
  // The unknown key x appears twice with different types, yet raises no duplicate error: only
  // known keys are tracked. The integer 2 is accepted for a real field.
  auto c = interpreta(R"({"bucket":"b","sorgenti":[],"x":1,"x":{"y":[]},"limiteMBs":2,"maxCancellazioniPercento":12.5})");
  ASSERT_TRUE(c) << c.errore();
  EXPECT_EQ(c->limiteMBs, 2.0);
  std::string scritto = testo_indentato(*c);
  EXPECT_NE(scritto.find("\"limiteMBs\": 2.0,"), std::string::npos);
  EXPECT_NE(scritto.find("\"maxCancellazioniPercento\": 12.5,"), std::string::npos);
  // Unknown keys are not kept in the Config, so writing it back drops them.
  EXPECT_EQ(scritto.find("\"x\""), std::string::npos);
}

TEST(Config, SoloFileNulloOVuoto) {
  // null counts as no value, while [] is a value that happens to be empty. The two must stay
  // distinct when written: the first source loses the key, the second keeps "soloFile":[].
  auto c = interpreta(R"({"bucket":"b","sorgenti":[{"nome":"a","percorso":"p","soloFile":null},)"
                      R"({"nome":"b","percorso":"q","soloFile":[]}]})");
  ASSERT_TRUE(c) << c.errore();
  EXPECT_FALSE(c->sorgenti[0].soloFile.has_value());
  ASSERT_TRUE(c->sorgenti[1].soloFile.has_value());
  std::string scritto = json::scrivi_testo(*c);
  EXPECT_NE(scritto.find(R"({"nome":"a","percorso":"p","escludi":[],"attiva":true})"), std::string::npos);
  EXPECT_NE(scritto.find(R"({"nome":"b","percorso":"q","escludi":[],"soloFile":[],"attiva":true})"), std::string::npos);
}

TEST(Config, FormaPerPosizioneConTreElementi) {
  // Array elements fill the fields in their written order: bucket, prefisso, sorgenti. The inner
  // array does the same with nome and percorso, and the fields after the last element take their
  // defaults.
  auto c = interpreta(R"(["b","",[["s","~/x"]]])");
  ASSERT_TRUE(c) << c.errore();
  EXPECT_EQ(c->bucket, "b");
  ASSERT_EQ(c->sorgenti.size(), 1u);
  EXPECT_EQ(c->sorgenti[0].percorso, "~/x");
  EXPECT_TRUE(c->sorgenti[0].attiva);
  EXPECT_EQ(c->maxFileMB, 4096u);
}

TEST(Config, LaPredefinitaDaSola) {
  // The built-in text has to parse as it stands, before carica removes any source. Sources are
  // checked by index and lists by length, so reordering or extending PREDEFINITA requires changing
  // the numbers below.
  auto c = interpreta(PREDEFINITA);
  ASSERT_TRUE(c) << c.errore();
  EXPECT_EQ(c->prefisso, "");
  EXPECT_TRUE(c->estensioniDaComprimere.empty());
  EXPECT_EQ(c->maxFileMB, 1000u);
  EXPECT_FALSE(c->fileGrandiAttivi);
  EXPECT_TRUE(c->istantaneaSistema);
  EXPECT_EQ(c->limiteMBs, 0.0);
  ASSERT_EQ(c->sorgenti.size(), 8u);
  EXPECT_EQ(c->sorgenti[1].soloFile, (std::vector<std::string>{".claude.json", ".gitconfig", ".npmrc", ".wslconfig"}));
  EXPECT_EQ(c->sorgenti[2].escludi.size(), 12u);
  EXPECT_EQ(c->sorgenti[6].escludi.size(), 22u);
  EXPECT_EQ(c->esclusi.cartelle.size(), 7u);
  EXPECT_EQ(c->esclusi.file.size(), 17u);
  EXPECT_EQ(c->sorgenti[7].nome, "sistema");
}

TEST(Config, NomiDelleSorgenti) {
  // Builds a Config with one source per name, in the given order. The order matters because valida
  // reports the first problem it meets.
  auto con = [](std::vector<std::string> nomi) {
    Config c;
    for (auto& n : nomi) {
      Sorgente s;
      s.nome = n;
      s.percorso = "p";
      c.sorgenti.push_back(s);
    }
    return c;
  };
  struct Caso {
    std::vector<std::string> nomi;
    std::string errore;
  };
  // Dots, underscores and hyphens are allowed inside a name but not as its first character, and
  // non-ASCII letters are refused. Duplicates are compared with case, so Foo and foo can coexist.
  // With foo, foo, -x the duplicate is reported, because it is met before the bad name. In the cut
  // case, the hyphen and 199 letters make up the 200 characters kept before the ellipsis.
  const std::vector<Caso> casi = {
      {{"A.b_c-1"}, ""},
      {{"Foo", "foo"}, ""},
      {{"0"}, ""},
      {{"-a"}, "config: nome sorgente non valido: -a"},
      {{".a"}, "config: nome sorgente non valido: .a"},
      {{"_a"}, "config: nome sorgente non valido: _a"},
      {{"a b"}, "config: nome sorgente non valido: a b"},
      {{"a/b"}, "config: nome sorgente non valido: a/b"},
      {{"\xC3\xA8"}, "config: nome sorgente non valido: \xC3\xA8"},
      {{"\xE2\x84\xAA"}, "config: nome sorgente non valido: \xE2\x84\xAA"},  // the Kelvin sign is not a letter k
      {{""}, "config: nome sorgente non valido: "},
      {{"foo", "foo"}, "config: sorgente doppia: foo"},
      {{"-x", "foo", "foo"}, "config: nome sorgente non valido: -x"},
      {{"foo", "foo", "-x"}, "config: sorgente doppia: foo"},
      // A huge name is quoted cut after 200 characters.
      {{"-" + std::string(1'000'000, 'n')},
       "config: nome sorgente non valido: -" + std::string(199, 'n') + "\xE2\x80\xA6"},
      {{std::string(300, 'd'), std::string(300, 'd')},
       "config: sorgente doppia: " + std::string(200, 'd') + "\xE2\x80\xA6"},
  };
  for (const Caso& caso : casi) {
    Config c = con(caso.nomi);
    // Zero is the value valida corrects, so it shows whether the Config was touched: 1 after
    // success, still 0 after an error.
    c.caricamentiInParallelo = 0;
    auto r = valida(c);
    if (caso.errore.empty()) {
      EXPECT_TRUE(r) << caso.nomi[0];
      EXPECT_EQ(c.caricamentiInParallelo, 1u);
    } else {
      ASSERT_FALSE(r) << caso.nomi[0];
      EXPECT_EQ(r.errore(), caso.errore);
      EXPECT_EQ(c.caricamentiInParallelo, 0u);  // a failed check changes nothing
    }
  }
}

TEST(Config, EspansioneDellaTilde) {
  using piattaforma::Forma;
  struct Caso {
    std::string percorso;
    // nullopt stands for a profile folder that is not known. The tilde and its separator are then
    // dropped, so ~/x becomes the relative path x and a lone ~ becomes empty.
    std::optional<std::string> profilo;
    // The path rules are an argument rather than taken from the host, so both sets of rows run on
    // any machine.
    Forma forma;
    std::string atteso;
  };
  const std::vector<Caso> casi = {
      {"~", "C:\\Users\\a", Forma::Windows, "C:\\Users\\a"},
      {"~/.ssh", "C:\\Users\\a", Forma::Windows, "C:\\Users\\a\\.ssh"},
      {"~\\.ssh", "C:\\Users\\a", Forma::Windows, "C:\\Users\\a\\.ssh"},
      {"~/AppData/Local/x", "C:\\Users\\a", Forma::Windows, "C:\\Users\\a\\AppData/Local/x"},
      {"~/x", "C:\\", Forma::Windows, "C:\\x"},
      {"~alice\\x", "C:\\Users\\a", Forma::Windows, "~alice\\x"},
      {"C:\\x\\~", "C:\\Users\\a", Forma::Windows, "C:\\x\\~"},
      {"", "C:\\Users\\a", Forma::Windows, ""},
      {"~", std::nullopt, Forma::Windows, ""},
      {"~/x", std::nullopt, Forma::Windows, "x"},
      {"~", "/home/a", Forma::Posix, "/home/a"},
      {"~/.ssh", "/home/a", Forma::Posix, "/home/a/.ssh"},
      {"~/.ssh", "/", Forma::Posix, "/.ssh"},
      {"~\\.ssh", "/home/a", Forma::Posix, "~\\.ssh"},
      {"~alice/x", "/home/a", Forma::Posix, "~alice/x"},
      {"/x/~/y", "/home/a", Forma::Posix, "/x/~/y"},
      {"~/x", std::nullopt, Forma::Posix, "x"},
  };
  for (const Caso& c : casi) EXPECT_EQ(espandi_tilde_con(c.percorso, c.profilo, c.forma), c.atteso) << c.percorso;
}

// The real file system, but no temporary file of a replacement can be made.
struct SenzaTemporanei : prove::PiattaformaFinta {
  // Only the opening of a replacement fails; reads and the other calls still reach the inherited
  // platform. salva therefore stops before it has a temporary file to write.
  piattaforma::Esito<std::unique_ptr<piattaforma::Sostituzione>> apri_sostituzione(const std::string&,
                                                                                  const std::string&,
                                                                                  piattaforma::OpzioniFile) override {
    return motore::fallimento(piattaforma::errore_sistema(EISDIR));
  }
};

// Gives each test its own temporary folder and a platform whose known folders point into it.
class ConfigSuDisco : public ::testing::Test {
 protected:
  // Creates the home folder but not the roaming one, so a first load also has to create the
  // folders above its file. Documenti is registered inside the home without being created.
  ConfigSuDisco() {
    finta.cartelle[CartellaNota::Profilo] = casa();
    finta.cartelle[CartellaNota::DatiRoaming] = cartella / "roaming";
    finta.cartelle[CartellaNota::Documenti] = casa() + "/Documenti";
    fs::create_directories(casa());
  }
  std::string casa() const { return cartella / "casa"; }

  prove::CartellaTemporanea cartella;
  prove::PiattaformaFinta finta;
  // Declared after finta because it refers to it, and so destroyed before it. Tests go on changing
  // finta after this point, and the functions under test see those changes.
  piattaforma::Sostituto sostituto{finta};
};

TEST_F(ConfigSuDisco, IlPrimoCaricamentoTieneSoloLeSorgentiEsistenti) {
  // Of the eight sources in PREDEFINITA four remain. The one named sistema stays even though this
  // test creates no folder for it.
  fs::create_directories(casa() + "/.claude");
  fs::create_directories(casa() + "/.ssh");
  EXPECT_EQ(percorso_file(), cartella / "roaming/Tarvo/tarvo.config.json");
  auto c = carica();
  ASSERT_TRUE(c) << c.errore();
  std::vector<std::string> nomi;
  for (auto& s : c->sorgenti) nomi.push_back(s.nome);
  EXPECT_EQ(nomi, (std::vector<std::string>{"claude-code", "home-file", "ssh", "sistema"}));
  // The documents folder lies inside the profile, so the path is stored with a tilde instead of
  // the full home path.
  EXPECT_EQ(c->sorgenti[3].percorso, "~/Documenti/tarvo-sistema");
  EXPECT_EQ(c->maxFileMB, 1000u);
  EXPECT_FALSE(c->fileGrandiAttivi);
  EXPECT_TRUE(c->istantaneaSistema);
  EXPECT_EQ(c->prefisso, "");
  // The file holds exactly the record's written form, and nothing is left beside it.
  std::string file = prove::leggi(percorso_file());
  // Compares bytes rather than parsed values, so what carica returns and what it saved cannot
  // drift apart.
  EXPECT_EQ(file, testo_indentato(*c));
  EXPECT_FALSE(fs::exists(percorso_file() + ".nuovo"));
  // A second load reads the same file and does not make it again.
  fs::remove_all(casa() + "/.ssh");
  auto di_nuovo = carica();
  ASSERT_TRUE(di_nuovo);
  EXPECT_EQ(di_nuovo->sorgenti.size(), 4u);
}

// Another process saves its configuration between this one's finding no
// file and its making the default one.
struct SalvataggioNelFrattempo : prove::PiattaformaFinta {
  std::string suo;
  // Limits the intrusion to the first missing-file answer; later reads pass through unchanged.
  bool salvato = false;
  // Does the real read first, and writes the other configuration only after that read has failed.
  // The failure is still returned, so carica acts on an answer that is already out of date, which
  // is the race under test.
  piattaforma::Esito<std::string> leggi_file(const std::string& percorso) override {
    auto r = PiattaformaFinta::leggi_file(percorso);
    if (!salvato && !r && r.errore().mancante) {
      salvato = true;
      fs::create_directories(fs::path(percorso).parent_path());
      prove::scrivi(percorso, suo);
    }
    return r;
  }
};

TEST_F(ConfigSuDisco, IlPrimoCaricamentoNonSostituisceUnFileApparsoNelFrattempo) {
  SalvataggioNelFrattempo altro;
  // altro takes the place of finta as the platform, so it needs the same folders for percorso_file
  // to give the same path.
  altro.cartelle = finta.cartelle;
  altro.suo = MINIMA_SCRITTA;
  piattaforma::Sostituto s(altro);
  auto c = carica();
  ASSERT_TRUE(c) << c.errore();
  // The bucket comes from the other process's file, so carica has to return what is on disk, not
  // the default it was about to save.
  EXPECT_EQ(c->bucket, "b");
  EXPECT_EQ(prove::leggi(percorso_file()), MINIMA_SCRITTA);
  // The lost attempt must also leave no temporary file in the folder.
  EXPECT_EQ(prove::voci(cartella / "roaming/Tarvo"), std::vector<std::string>{"tarvo.config.json"});
}

TEST_F(ConfigSuDisco, DocumentiFuoriDalProfiloERiconosciutiComeSono) {
  // A documents folder outside the profile cannot be written with a tilde, so the full path is
  // kept. With no known folder, the fallback is Documents under the tilde.
  finta.cartelle[CartellaNota::Documenti] = "/srv/documenti";
  EXPECT_EQ(percorso_istantanea(), "/srv/documenti/tarvo-sistema");
  finta.cartelle.erase(CartellaNota::Documenti);
  EXPECT_EQ(percorso_istantanea(), "~/Documents/tarvo-sistema");
}

// The variable names the file itself, used exactly as given, even without an extension. Its two
// missing parent folders are created by the first load.
TEST_F(ConfigSuDisco, TarvoConfigInUnaCartellaCheNonEsiste) {
  std::string percorso = cartella / "altrove/sotto/mia";
  finta.variabili["TARVO_CONFIG"] = percorso;
  EXPECT_EQ(percorso_file(), percorso);
  auto c = carica();
  ASSERT_TRUE(c) << c.errore();
  EXPECT_TRUE(fs::is_regular_file(percorso));
  // A save whose temporary file cannot be made fails without touching the
  // file.
  std::string prima = prove::leggi(percorso);
  SenzaTemporanei guasta;
  // Copies the variables so that salva aims at the same file. Otherwise the unchanged content
  // checked below would prove nothing.
  guasta.variabili = finta.variabili;
  c->bucket = "cambiato";
  {
    // Installed for this block only. When s is destroyed finta is the platform again, and the same
    // salva then succeeds.
    piattaforma::Sostituto s(guasta);
    auto r = salva(*c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.errore(), "Is a directory (os error 21)");
  }
  EXPECT_EQ(prove::leggi(percorso), prima);
  ASSERT_TRUE(salva(*c));
  EXPECT_EQ(carica()->bucket, "cambiato");
}

// Only a missing file leads to a default being written. A file that exists but cannot be used
// gives an error and stays as it was, so a damaged configuration is never replaced by the default.
TEST_F(ConfigSuDisco, UnFileVuotoONonTestoNonVieneSostituito) {
  std::string percorso = cartella / "c.json";
  finta.variabili["TARVO_CONFIG"] = percorso;
  prove::scrivi(percorso, " \n");
  auto vuoto = carica();
  ASSERT_FALSE(vuoto);
  EXPECT_EQ(vuoto.errore(), "configurazione non valida: EOF while parsing a value at line 2 column 0");
  EXPECT_EQ(prove::leggi(percorso), " \n");

  // The byte FF cannot occur in UTF-8. This error starts with the path, unlike the parse error
  // above.
  prove::scrivi(percorso, "{\"bucket\":\"\xFF\",\"sorgenti\":[]}");
  auto non_testo = carica();
  ASSERT_FALSE(non_testo);
  EXPECT_EQ(non_testo.errore(), percorso + ": il file non è testo UTF-8 valido");

  fs::remove(percorso);
  // A folder at that path makes the read fail with a different error from a missing file, so
  // carica must not try to create the default.
  fs::create_directories(percorso);  // exists, cannot be read as a file
  auto cartella_al_posto = carica();
  ASSERT_FALSE(cartella_al_posto);
  EXPECT_EQ(cartella_al_posto.errore(), percorso + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(percorso));
}

TEST_F(ConfigSuDisco, CaricamentiInParalleloZeroSiLeggeUno) {
  std::string percorso = cartella / "c.json";
  finta.variabili["TARVO_CONFIG"] = percorso;
  prove::scrivi(percorso, R"({"bucket":"b","sorgenti":[],"caricamentiInParallelo":0})");
  auto c = carica();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->caricamentiInParallelo, 1u);
  // The correction to 1 is made in memory only; loading does not rewrite the file.
  EXPECT_NE(prove::leggi(percorso).find("\"caricamentiInParallelo\":0"), std::string::npos);
}

TEST_F(ConfigSuDisco, LaCartellaNonSiPuoCreare) {
  // A regular file stands where a parent folder is needed, so creating the folders fails with
  // ENOTDIR, error 20.
  prove::scrivi(cartella / "file", "x");
  finta.variabili["TARVO_CONFIG"] = cartella / "file/sotto/c.json";
  auto c = carica();
  ASSERT_FALSE(c);
  // The message is joined onto the folder as if it were part of the file name, which yields the
  // path followed by the error text.
  EXPECT_EQ(c.errore(), cartella / "file/sotto/c.json: Not a directory (os error 20)");
}

TEST_F(ConfigSuDisco, SenzaCartellaRoamingIlPercorsoERelativo) {
  // With neither the variable nor a roaming folder, nothing is left to put in front, so the path
  // is relative to the working directory.
  finta.cartelle.erase(CartellaNota::DatiRoaming);
  EXPECT_EQ(percorso_file(), "Tarvo/tarvo.config.json");
}

}  // namespace
}  // namespace motore::config
