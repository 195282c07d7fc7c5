/*
 * Checks how the index is named, read, written and replaced on disk, using real files in a
 * temporary folder. A fake platform supplies TARVO_STATO, and a Sostituto puts it in place so that
 * carica_indice and salva_indice find their file there. Loading turns a missing or damaged file
 * into an empty index; saving goes through a .nuovo file that a final move puts in place, so the
 * tests compare exact bytes. For failed saves, a platform subclass makes opening, writing or that
 * move fail on demand.
 */
#include "motore/stato/indice.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "supporto/supporto.hpp"

namespace motore::stato {
namespace {

namespace fs = std::filesystem;

// The prefix keeps its ASCII letters and digits and loses everything else. The hyphen before it is
// added just when something is left: "PC-1 \xC3\xA8/" gives indice-PC1.json, and "///---" gives
// indice.json. Different prefixes can share a file, as a-b/ and ab/ do.
TEST(PercorsoIndice, SoloLettereECifreASCII) {
  prove::PiattaformaFinta finta;
  finta.variabili["TARVO_STATO"] = "/s";
  piattaforma::Sostituto sostituto(finta);
  const std::pair<const char*, const char*> casi[] = {
      {"", "/s/indice.json"},
      {"foto/2024/", "/s/indice-foto2024.json"},
      {"PC-1 \xC3\xA8/", "/s/indice-PC1.json"},
      {"a-b/", "/s/indice-ab.json"},
      {"ab/", "/s/indice-ab.json"},
      {"///---", "/s/indice.json"},
      {"\xC3\xA8\xC3\xA0\xE2\x82\xAC", "/s/indice.json"},
      {"..\\..\\x:y", "/s/indice-xy.json"},
      {"Zz09", "/s/indice-Zz09.json"},
  };
  for (const auto& [prefisso, atteso] : casi) EXPECT_EQ(percorso_indice(prefisso), atteso) << prefisso;
}

// An index file in its exact written form: escapes, non-ASCII, a Windows
// path, negative and extreme numbers, optional members left out.
constexpr std::string_view INDICE =
    R"({"sorgenti":{)"
    R"("Zeta":{"percorso":"C:\\Users\\a \"b\"","file":{},"collegamenti":[]},)"
    R"("alfa":{"percorso":"/home/a/caff)"
    "\xC3\xA8"
    R"(","file":{)"
    R"("A.txt":{"size":0,"mtimeMs":-5},)"
    R"("a/\u0001.txt":{"size":3,"mtimeMs":4,"caricatoIl":5},)"
    R"("a/b\tc.txt":{"size":18446744073709551615,"mtimeMs":9223372036854775807,)"
    R"("sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","caricatoIl":-9223372036854775808},)"
    R"("z":{"size":1,"mtimeMs":2,"sha256":""}},)"
    R"("collegamenti":[{"rel":"link","destinazione":"../fuori"},{"rel":"b/j","destinazione":"D:\\x"}]}}})";

class FileIndice : public ::testing::Test {
 protected:
  FileIndice() { finta.variabili["TARVO_STATO"] = cartella / "stato"; }
  std::string file() const { return cartella / "stato/indice-pc.json"; }

  prove::CartellaTemporanea cartella;
  prove::PiattaformaFinta finta;
  // Declared last, so it is destroyed first, while finta still exists. It is built before the
  // constructor body sets TARVO_STATO, which works because it refers to finta rather than to a
  // copy.
  piattaforma::Sostituto sostituto{finta};
};

TEST_F(FileIndice, AndataERitornoAlByte) {
  fs::create_directories(cartella / "stato");
  prove::scrivi(file(), INDICE);
  Indice indice = carica_indice("pc/");
  ASSERT_EQ(indice.sorgenti.size(), 2u);
  const IndiceSorgente& alfa = indice.sorgenti.at("alfa");
  EXPECT_EQ(alfa.file.at("A.txt").mtimeMs, -5);
  // Going through a double would lose this value: 2^64 - 1 needs 64 significant bits and a double
  // has 53.
  EXPECT_EQ(alfa.file.at("a/b\tc.txt").size, UINT64_MAX);
  EXPECT_EQ(alfa.file.at("a/b\tc.txt").caricatoIl, INT64_MIN);
  EXPECT_FALSE(alfa.file.at("A.txt").sha256.has_value());
  EXPECT_EQ(alfa.file.at("z").sha256, "");
  ASSERT_EQ(alfa.collegamenti.size(), 2u);
  EXPECT_EQ(alfa.collegamenti[1].destinazione, "D:\\x");

  // With the old file gone, the bytes compared next can come just from the save.
  fs::remove(file());
  ASSERT_TRUE(salva_indice("pc", indice));
  EXPECT_EQ(prove::leggi(file()), INDICE);
  EXPECT_FALSE(fs::exists(cartella / "stato/indice-pc.json.nuovo"));
}

// serializza writes members into an object that the caller opens and closes, so the index can
// share it with other members. The expected text is INDICE without its opening brace, placed after
// {"versione":1,.
TEST_F(FileIndice, SerializzaNellOggettoDelChiamante) {
  Indice indice = *json::leggi_testo<Indice>(INDICE);
  std::string fuori;
  json::Scrittore w(fuori);
  w.inizio_oggetto();
  w.chiave("versione");
  w.naturale(1);
  ASSERT_TRUE(Indice::serializza(w, indice));
  w.fine_oggetto();
  EXPECT_EQ(fuori, R"({"versione":1,)" + std::string(INDICE.substr(1)));

  std::string vuoto;
  json::Scrittore v(vuoto);
  v.inizio_oggetto();
  ASSERT_TRUE(Indice::serializza(v, Indice{}));
  v.fine_oggetto();
  EXPECT_EQ(vuoto, R"({"sorgenti":{}})");

  std::string fallito;
  json::Scrittore f(fallito);
  // The callback refuses the text handed to it, and the threshold of 0 makes that happen during
  // serialization. serializza has to return the failure instead of carrying on.
  f.scarica_oltre(0, [](std::string_view) { return false; });
  f.inizio_oggetto();
  EXPECT_FALSE(Indice::serializza(f, indice));
}

TEST_F(FileIndice, FormeVuoteEOrdine) {
  ASSERT_TRUE(salva_indice("pc", Indice{}));  // creates the state folder
  EXPECT_EQ(prove::leggi(file()), R"({"sorgenti":{}})");

  // Accepted variations: unknown members are skipped, a null optional counts as absent, member
  // order is free, and records may be arrays in field order. So ["/z2",{},[["l","d"]]] sets
  // percorso, file and one link, and ["/v"] leaves the last two empty. A repeated map key replaces
  // the earlier value whole: b ends with size 9, and Zeta with /z2.
  prove::scrivi(file(),
                " \n{\"altro\":[1,{\"x\":null}],\"sorgenti\":{"
                "\"alfa\":{\"percorso\":\"/a\",\"extra\":1,\"file\":{"
                "\"b\":{\"mtimeMs\":2,\"size\":1,\"sha256\":null,\"nuovo\":true},"
                "\"B\":{\"size\":3,\"mtimeMs\":4,\"caricatoIl\":null},"
                "\"a\":{\"size\":0,\"mtimeMs\":0},"
                "\"b\":{\"size\":9,\"mtimeMs\":9}}},"
                "\"Zeta\":{\"percorso\":\"/z\"},"
                "\"Zeta\":[\"/z2\",{},[[\"l\",\"d\"]]],"
                "\"vuota\":[\"/v\"]}}\n\r\n\t ");
  Indice indice = carica_indice("pc");
  ASSERT_TRUE(salva_indice("pc", indice));
  // Keys come out in byte order, not in the order read: Zeta before alfa, and B before a before b,
  // because capitals precede small letters in ASCII.
  EXPECT_EQ(prove::leggi(file()),
            R"({"sorgenti":{"Zeta":{"percorso":"/z2","file":{},"collegamenti":[{"rel":"l","destinazione":"d"}]},)"
            R"("alfa":{"percorso":"/a","file":{"B":{"size":3,"mtimeMs":4},"a":{"size":0,"mtimeMs":0},)"
            R"("b":{"size":9,"mtimeMs":9}},"collegamenti":[]},)"
            R"("vuota":{"percorso":"/v","file":{},"collegamenti":[]}}})");

  // No "sorgenti" at all, and the array form of the whole index.
  prove::scrivi(file(), R"({"versione":3})");
  EXPECT_TRUE(carica_indice("pc").sorgenti.empty());
  prove::scrivi(file(), R"([{"s":["/s"]}])");
  EXPECT_EQ(carica_indice("pc").sorgenti.at("s").percorso, "/s");
}

TEST_F(FileIndice, UnDannoOvunqueDaUnIndiceVuoto) {
  fs::create_directories(cartella / "stato");
  // Puts voce under y between sound neighbours: file x before it, a link and source b after it. An
  // empty result therefore means that one bad value cost the whole index, not just its entry.
  auto con_voce = [](std::string_view voce) {
    return R"({"sorgenti":{"a":{"percorso":"/a","file":{"x":{"size":1,"mtimeMs":1},"y":)" + std::string(voce) +
           R"(},"collegamenti":[{"rel":"r","destinazione":"d"}]},"b":{"percorso":"/b"}}})";
  };
  ASSERT_EQ(carica_indice("pc").sorgenti.size(), 0u);  // missing
  prove::scrivi(file(), con_voce(R"({"size":2,"mtimeMs":2})"));
  ASSERT_EQ(carica_indice("pc").sorgenti.size(), 2u);  // the well-formed base case

  // Two numbers sit just past their range: 18446744073709551616 is UINT64_MAX + 1 and
  // 9223372036854775808 is INT64_MAX + 1. 1e3 is refused for its form, although its value is
  // whole. A repeated record field is an error, unlike a repeated map key. The array of five is
  // one longer than the four fields of InfoFile. The cut at 60 bytes falls inside the mtimeMs key
  // of x.
  const std::string danni[] = {
      con_voce(R"({"size":-1,"mtimeMs":2})"),
      con_voce(R"({"size":1.5,"mtimeMs":2})"),
      con_voce(R"({"size":1e3,"mtimeMs":2})"),
      con_voce(R"({"size":18446744073709551616,"mtimeMs":2})"),
      con_voce(R"({"size":2,"mtimeMs":9223372036854775808})"),
      con_voce(R"({"size":2})"),
      con_voce(R"({"size":2,"mtimeMs":2,"size":2})"),
      con_voce(R"({"size":2,"mtimeMs":2,"sha256":5})"),
      con_voce(R"({"size":2,"mtimeMs":2,"caricatoIl":"5"})"),
      con_voce(R"({"size":null,"mtimeMs":2})"),
      con_voce(R"("testo")"),
      con_voce(R"([1])"),
      con_voce(R"([1,2,null,null,5])"),
      R"({"sorgenti":{"a":{"percorso":"/a","collegamenti":[{"rel":"r"}]}}})",
      R"({"sorgenti":{"a":{"file":{}}}})",
      R"({"sorgenti":{"a":{"percorso":"/a","percorso":"/a"}}})",
      R"({"sorgenti":{},"sorgenti":{}})",
      R"({"sorgenti":[]})",
      R"({"sorgenti":{"a":null}})",
      R"({"sorgenti":{}}x)",
      R"({"sorgenti":{}}{})",
      R"({"sorgenti":{"a":{"percorso":"/)"
      "\xFF"
      R"("}}})",
      "\xEF\xBB\xBF{\"sorgenti\":{}}",
      con_voce(R"({"size":2,"mtimeMs":2})").substr(0, 60),
      "",
      "null",
  };
  for (const std::string& t : danni) {
    prove::scrivi(file(), t);
    EXPECT_TRUE(carica_indice("pc").sorgenti.empty()) << t;
  }
  fs::remove(file());
  fs::create_directories(file());  // unreadable: a folder
  EXPECT_TRUE(carica_indice("pc").sorgenti.empty());
}

TEST(IndiceJson, GliErroriNominanoIlRecord) {
  const std::pair<const char*, const char*> casi[] = {
      {R"(5)", "struct Indice"},
      {R"({"sorgenti":{"a":5}})", "struct IndiceSorgente"},
      {R"({"sorgenti":{"a":{"percorso":"/","file":{"x":"y"}}}})", "struct InfoFile"},
      {R"({"sorgenti":{"a":{"percorso":"/","collegamenti":[true]}}})", "struct Collegamento"},
      {R"({"sorgenti":{"a":{"file":{}}}})", "missing field `percorso`"},
      {R"({"sorgenti":{"a":{"percorso":"/","file":{"x":{"size":1,"mtimeMs":1,"mtimeMs":1}}}}})",
       "duplicate field `mtimeMs`"},
  };
  for (const auto& [testo, atteso] : casi) {
    auto r = json::leggi_testo<Indice>(testo);
    ASSERT_FALSE(r) << testo;
    EXPECT_NE(r.errore().find(atteso), std::string::npos) << r.errore();
    EXPECT_NE(r.errore().find(" at line 1 column "), std::string::npos) << r.errore();
  }
}

// A large index crosses many read and write pieces.
Indice grande(int sorgenti, int file) {
  Indice indice;
  for (int s = 0; s < sorgenti; ++s) {
    IndiceSorgente& sorgente = indice.sorgenti["sorgente-" + std::to_string(s)];
    sorgente.percorso = "/home/utente/sorgente \"" + std::to_string(s) + "\"";
    for (int i = 0; i < file; ++i) {
      InfoFile& f = sorgente.file["cartella/sotto/file-" + std::to_string(i) + ".txt"];
      f.size = static_cast<uint64_t>(i) * 1000;
      f.mtimeMs = 1700000000000 + i;
      // The two optionals vary independently: i = 0 has caricatoIl alone, 1 has sha256 alone, 2
      // has both and 3 has neither. The fill character stays within a to f, so the text remains
      // hexadecimal.
      if (i % 3 != 0) f.sha256 = std::string(64, static_cast<char>('a' + i % 6));
      if (i % 2 == 0) f.caricatoIl = 1700000000500 + i;
    }
    sorgente.collegamenti.push_back({"link-" + std::to_string(s), "C:\\dest\\" + std::to_string(s)});
  }
  return indice;
}

TEST_F(FileIndice, GrandeIndiceInPezzi) {
  Indice indice = grande(3, 4000);
  ASSERT_TRUE(salva_indice("pc", indice));
  std::string testo = prove::leggi(file());
  ASSERT_GT(testo.size(), 10u * 64 * 1024);
  // Saving in pieces has to give the same bytes as building the text in one string.
  EXPECT_EQ(testo, json::scrivi_testo(indice));
  Indice letto = carica_indice("pc");
  EXPECT_EQ(json::scrivi_testo(letto), testo);
}

// The real system whose replacement writes fail after a number of bytes, or
// whose final move fails.
class SostituzioneCheCede : public piattaforma::Sostituzione {
 public:
  SostituzioneCheCede(std::unique_ptr<piattaforma::Sostituzione> vera, std::size_t resta, bool conferma_fallisce)
      : vera_(std::move(vera)), resta_(resta), conferma_fallisce_(conferma_fallisce) {}
  piattaforma::Esito<void> scrivi(std::string_view dati) override {
    // A piece that exceeds what is left is refused whole, and resta_ stays as it was. With 100
    // left, a write of 60 passes and leaves 40, and a second write of 60 fails.
    if (dati.size() > resta_) return motore::fallimento(piattaforma::errore_sistema(28));
    resta_ -= dati.size();
    return vera_->scrivi(dati);
  }
  piattaforma::Esito<void> conferma() override {
    if (conferma_fallisce_) return motore::fallimento(piattaforma::errore_sistema(13));
    return vera_->conferma();
  }

 private:
  std::unique_ptr<piattaforma::Sostituzione> vera_;
  std::size_t resta_;
  bool conferma_fallisce_;
};

class PiattaformaCheCede : public prove::PiattaformaFinta {
 public:
  // These switches are read when a replacement is opened, so changing them affects the next save.
  // resta is copied into each wrapper and is not used up from one save to the next.
  std::size_t resta = SIZE_MAX;
  bool conferma_fallisce = false;
  bool apertura_fallisce = false;
  piattaforma::Esito<std::unique_ptr<piattaforma::Sostituzione>> apri_sostituzione(
      const std::string& percorso, const std::string& temporaneo, piattaforma::OpzioniFile opzioni) override {
    if (apertura_fallisce) return motore::fallimento(piattaforma::errore_sistema(30));
    // The qualified name calls the base implementation directly; an unqualified call would enter
    // this override again.
    auto vera = Piattaforma::apri_sostituzione(percorso, temporaneo, opzioni);
    if (!vera) return vera;
    return std::unique_ptr<piattaforma::Sostituzione>(
        std::make_unique<SostituzioneCheCede>(std::move(vera).valore(), resta, conferma_fallisce));
  }
};

TEST(SalvaIndice, UnSalvataggioFallitoLasciaIlPrecedente) {
  prove::CartellaTemporanea cartella;
  PiattaformaCheCede finta;
  finta.variabili["TARVO_STATO"] = cartella / "stato";
  piattaforma::Sostituto sostituto(finta);
  std::string file = cartella / "stato/indice-pc.json";

  Indice precedente = grande(1, 10);
  ASSERT_TRUE(salva_indice("pc", precedente));
  std::string prima = prove::leggi(file);
  // With over 60 bytes for each of its 6000 entries, this text is longer than 360000 bytes, so the
  // limit of 102400 below stops it partway.
  Indice nuovo = grande(2, 3000);

  finta.resta = 100 * 1024;  // fails in the middle of the text
  auto r = salva_indice("pc", nuovo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), piattaforma::testo_errore(28));
  EXPECT_EQ(prove::leggi(file), prima);
  EXPECT_FALSE(fs::exists(file + ".nuovo"));

  // The limit is lifted so that the full text gets written and the failure comes from the final
  // move alone.
  finta.resta = SIZE_MAX;
  finta.conferma_fallisce = true;
  EXPECT_FALSE(salva_indice("pc", nuovo));
  EXPECT_EQ(prove::leggi(file), prima);
  EXPECT_FALSE(fs::exists(file + ".nuovo"));

  finta.conferma_fallisce = false;
  finta.apertura_fallisce = true;
  EXPECT_FALSE(salva_indice("pc", nuovo));
  EXPECT_EQ(prove::leggi(file), prima);
  EXPECT_EQ(json::scrivi_testo(carica_indice("pc")), prima);

  finta.apertura_fallisce = false;
  // The same index is saved once the switches are off, which shows that the failures left nothing
  // behind that blocks a later save.
  ASSERT_TRUE(salva_indice("pc", nuovo));
  EXPECT_EQ(prove::leggi(file), json::scrivi_testo(nuovo));
}

TEST(SalvaIndice, CartellaDiStatoImpossibile) {
  prove::CartellaTemporanea cartella;
  prove::PiattaformaFinta finta;
  finta.variabili["TARVO_STATO"] = cartella / "stato";
  piattaforma::Sostituto sostituto(finta);
  // A regular file occupies the path of the state folder, so the folder can't be created. Saving
  // reports that without touching the file, and loading gives an empty index.
  prove::scrivi(cartella / "stato", "un file");
  EXPECT_FALSE(salva_indice("pc", grande(1, 3)));
  EXPECT_EQ(prove::leggi(cartella / "stato"), "un file");
  EXPECT_TRUE(carica_indice("pc").sorgenti.empty());
}

}  // namespace
}  // namespace motore::stato
