#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "piattaforma/piattaforma.hpp"
#include "supporto/supporto.hpp"

namespace piattaforma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Indexes a listing by name for direct lookup. The key is copied before the entry is moved, so the
// stored entry keeps its own name. A repeated name would keep only its first entry, so duplicates
// don't show in the map's size.
std::map<std::string, VoceCartella> per_nome(std::vector<VoceCartella> voci) {
  std::map<std::string, VoceCartella> r;
  for (VoceCartella& v : voci) r.emplace(v.nome, std::move(v));
  return r;
}

TEST(ElencaCartella, OgniVoceDescrittaSenzaSeguireILink) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  prove::scrivi(t / "f.txt", "12345");
  fs::create_directory(t / "d");
  fs::create_symlink(t / "d", t / "link-d");
  fs::create_symlink(t / "manca", t / "rotto");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  std::string strano = "n\xff\xfe.jsonl";  // not UTF-8: listed as the bytes it is
  prove::scrivi(t / strano, "");
  auto file_ora = fs::file_time_type::clock::now();
  // The folder is made three days old while the link to it stays new, so a listing that followed
  // the link would show the old time.
  fs::last_write_time(t / "d", file_ora - 72h);
  // Five seconds of slack, since file timestamps can lag slightly behind the clock read here.
  Istante prima = s.adesso() - 5s;

  auto elenco = s.elenca_cartella(t.percorso());
  ASSERT_TRUE(elenco);
  auto voci = per_nome(std::move(elenco).valore());
  // The count comes before the lookups below because operator[] would quietly insert a default
  // entry for a name that is absent.
  ASSERT_EQ(voci.size(), 6u);
  EXPECT_FALSE(voci.count(".") || voci.count(".."));
  for (const auto& [nome, v] : voci) EXPECT_FALSE(v.errore) << nome;
  EXPECT_EQ(voci["f.txt"].tipo, TipoElemento::File);
  EXPECT_EQ(voci["f.txt"].dimensione, 5u);
  EXPECT_GT(voci["f.txt"].modificato, prima);
  EXPECT_EQ(voci["d"].tipo, TipoElemento::Cartella);
  // The folder's time is about now - 72h and the bound is now - 71h - 5s, leaving almost an hour
  // of margin.
  EXPECT_LT(voci["d"].modificato, prima - 71h);
  // A link is itself, with its own time, whether it leads somewhere or not.
  EXPECT_EQ(voci["link-d"].tipo, TipoElemento::Collegamento);
  EXPECT_GT(voci["link-d"].modificato, prima);
  EXPECT_EQ(voci["rotto"].tipo, TipoElemento::Collegamento);
  EXPECT_EQ(voci["fifo"].tipo, TipoElemento::Altro);
  EXPECT_EQ(voci[strano].tipo, TipoElemento::File);
  EXPECT_NE(voci["f.txt"].inode, voci["d"].inode);
  EXPECT_EQ(voci["f.txt"].dispositivo, voci["d"].dispositivo);

  // The folder itself is followed when it is a link.
  auto attraverso = s.elenca_cartella(t / "link-d");
  ASSERT_TRUE(attraverso);
  EXPECT_TRUE(attraverso->empty());

  auto manca = s.elenca_cartella(t / "manca");
  ASSERT_FALSE(manca);
  EXPECT_TRUE(manca.errore().mancante);
  EXPECT_EQ(s.elenca_cartella(t / "f.txt").errore().numero, ENOTDIR);
  // The explicit length keeps the NUL inside the path. Cut at the NUL it would be "d", a folder
  // that exists, and the call would wrongly succeed.
  EXPECT_EQ(s.elenca_cartella(t / std::string("d\0x", 3)).errore().numero, EINVAL);
}

TEST(ElencaCartella, CartellaGrandeLettaInPiuBlocchi) {
  // Entries far beyond what the system hands out in one read.
  prove::CartellaTemporanea t;
  std::set<std::string> attesi;
  for (int i = 0; i < 3000; ++i) {
    // Padding of 0 to 199 characters varies the entry sizes. The longest name, for i = 2999, is 9
    // + 199 = 208 bytes, below the usual limit of 255.
    std::string nome = "voce-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 200), 'x');
    prove::scrivi(t / nome, "");
    attesi.insert(nome);
  }
  auto elenco = sistema().elenca_cartella(t.percorso());
  ASSERT_TRUE(elenco);
  std::set<std::string> trovati;
  for (const VoceCartella& v : *elenco) {
    EXPECT_FALSE(v.errore) << v.nome;
    EXPECT_EQ(v.tipo, TipoElemento::File) << v.nome;
    trovati.insert(v.nome);
  }
  // Compares the raw listing, because an entry returned twice would vanish in the set.
  EXPECT_EQ(elenco->size(), attesi.size());
  EXPECT_EQ(trovati, attesi);
}

TEST(ElencaCartella, IdentitaComeIMetadati) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  fs::create_directory(t / "d");
  fs::create_symlink(t / "d", t / "link-d");
  auto voci = per_nome(std::move(s.elenca_cartella(t.percorso())).valore());
  // The listing and the metadata name a folder alike, so a walk can tell a
  // folder it has met already; a link followed gives its target's identity.
  for (const char* nome : {"d", "link-d"}) {
    auto m = s.metadati(t / nome);
    ASSERT_TRUE(m) << nome;
    EXPECT_EQ(m->dispositivo, voci["d"].dispositivo) << nome;
    EXPECT_EQ(m->inode, voci["d"].inode) << nome;
  }
  // The listing gives the link's own inode, unlike the metadata call above.
  EXPECT_NE(voci["link-d"].inode, voci["d"].inode);
}

TEST(LeggiCollegamento, IlTestoComeSta) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  prove::scrivi(t / "f", "x");
  fs::create_symlink("../relativo/f", t / "rel");
  fs::create_symlink(t / "f", t / "ass");
  fs::create_symlink("manca", t / "rotto");
  // The target is 301 bytes and not UTF-8. It is stored as text and never resolved, so it may
  // exceed the length of a file name.
  fs::create_symlink(std::string(300, 'a') + "\xff", t / "lungo");
  EXPECT_EQ(*s.leggi_collegamento(t / "rel"), "../relativo/f");
  EXPECT_EQ(*s.leggi_collegamento(t / "ass"), t / "f");
  EXPECT_EQ(*s.leggi_collegamento(t / "rotto"), "manca");
  EXPECT_EQ(*s.leggi_collegamento(t / "lungo"), std::string(300, 'a') + "\xff");
  EXPECT_EQ(s.leggi_collegamento(t / "f").errore().numero, EINVAL);
  EXPECT_TRUE(s.leggi_collegamento(t / "nessuno").errore().mancante);
  EXPECT_EQ(s.leggi_collegamento(t / std::string("rel\0x", 5)).errore().numero, EINVAL);
}

TEST(ErroriDiPercorso, AssenteONomeNonValido) {
  // ENOTDIR counts as absent too: nothing can exist beneath a plain file. EACCES and ELOOP leave
  // the question open, so they don't.
  EXPECT_TRUE(percorso_assente(errore_sistema(ENOENT)));
  EXPECT_TRUE(percorso_assente(errore_sistema(ENOTDIR)));
  EXPECT_FALSE(percorso_assente(errore_sistema(EACCES)));
  EXPECT_FALSE(percorso_assente(errore_sistema(ELOOP)));
  EXPECT_EQ(errore_nome_non_valido().numero, EILSEQ);
  EXPECT_EQ(errore_nome_non_valido().testo, "Invalid or incomplete multibyte or wide character (os error 84)");
}

TEST(ProgrammaCorrente, IlFileInEsecuzione) {
  auto p = sistema().programma_corrente();
  ASSERT_TRUE(p);
  EXPECT_TRUE(e_assoluto(*p));
  // Tied to the name of the test executable: renaming that program breaks this check.
  EXPECT_EQ(nome_file(*p), "prove_motore");
  EXPECT_EQ(sistema().metadati(*p)->tipo, TipoVoce::File);
}

// The program's file changed under the running program: the path given is
// the one a new start would use (the start-at-login entry is written with
// it), never the system's name of a replaced file.
TEST(ProgrammaCorrente, DopoCheIlFileECambiato) {
  const struct {
    const char* nome;     // the copy of the program started
    const char* azione;   // what it does to its own file first
    const char* accanto;  // another file put beside it, or nullptr
    const char* atteso;   // the path it is told
  } casi[] = {
      {"tarvo", "niente", nullptr, "tarvo"},
      // An upgrade: the new file under the old name is the program now.
      {"tarvo", "sostituisci", nullptr, "tarvo"},
      {"nome con spazi", "sostituisci", nullptr, "nome con spazi"},
      // Nothing under the old name: the system's text as it is.
      {"tarvo", "cancella", nullptr, "tarvo (deleted)"},
      // A name that really ends so names the running file itself.
      {"tarvo (deleted)", "niente", "tarvo", "tarvo (deleted)"},
      {"tarvo (deleted)", "niente", nullptr, "tarvo (deleted)"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(std::string(c.nome) + " " + c.azione);
    prove::CartellaTemporanea t;
    const std::string programma = t / c.nome;
    fs::copy_file(PROGRAMMA_CORRENTE, programma);
    if (c.accanto != nullptr) prove::scrivi(t / c.accanto, "");
    Comando comando;
    comando.programma = programma;
    comando.argomenti = {c.azione};
    comando.uscita = t / "uscita";
    auto fine = sistema().esegui_processo(comando);
    ASSERT_TRUE(fine);
    ASSERT_EQ(fine->codice, 0) << fine->errore;
    EXPECT_EQ(prove::leggi(t / "uscita"), t / c.atteso);
  }
}

TEST(SeguiCollegamenti, CatenaFinoAlFileVero) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  fs::create_directories(t / "vero");
  prove::scrivi(t / "vero/settings.json", "{}");
  fs::create_symlink("vero/settings.json", t / "relativo");  // relative to the link's folder
  fs::create_symlink(t / "relativo", t / "assoluto");
  fs::create_symlink("manca.json", t / "vero/rotto");
  fs::create_symlink("giro-b", t / "giro-a");
  fs::create_symlink("giro-a", t / "giro-b");

  // Two hops: "assoluto" leads to "relativo", whose text is then joined to the folder holding it.
  EXPECT_EQ(*s.segui_collegamenti(t / "assoluto"), t / "vero/settings.json");
  EXPECT_EQ(*s.segui_collegamenti(t / "vero/settings.json"), t / "vero/settings.json");
  EXPECT_EQ(*s.segui_collegamenti(t / "nessuno.json"), t / "nessuno.json");
  // A dangling link leads to the file that would be created.
  EXPECT_EQ(*s.segui_collegamenti(t / "vero/rotto"), t / "vero/manca.json");
  auto giro = s.segui_collegamenti(t / "giro-a");
  ASSERT_FALSE(giro);
  EXPECT_EQ(giro.errore().numero, ELOOP);
  // A missing final name is accepted above, but a file used as a folder is an error.
  EXPECT_EQ(s.segui_collegamenti(t / "vero/settings.json/x").errore().numero, ENOTDIR);
}

TEST(FileInLettura, PosizionaELeggeDaLi) {
  prove::CartellaTemporanea t;
  prove::scrivi(t / "f", "0123456789");
  auto f = sistema().apri_in_lettura(t / "f");
  ASSERT_TRUE(f);
  char buf[16];
  ASSERT_TRUE(f.valore()->posiziona(6));
  // From offset 6 of 10 bytes only 4 remain, so the read is shorter than the buffer.
  EXPECT_EQ(*f.valore()->leggi(buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  ASSERT_TRUE(f.valore()->posiziona(2));
  EXPECT_EQ(*f.valore()->leggi(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "234");
  // Moving past the end succeeds; the read that follows reports the end with 0 bytes.
  ASSERT_TRUE(f.valore()->posiziona(100));
  EXPECT_EQ(*f.valore()->leggi(buf, sizeof buf), 0u);
}

TEST(Metadati, Permessi) {
  prove::CartellaTemporanea t;
  prove::scrivi(t / "f", "x");
  // Set with chmod because the umask could strip bits from a mode given at creation. The result
  // must hold the permission bits alone, without the file type.
  ASSERT_EQ(::chmod((t / "f").c_str(), 0640), 0);
  EXPECT_EQ(sistema().metadati(t / "f")->permessi, 0640u);
}

}  // namespace
}  // namespace piattaforma
