/*
 * Exercises the sealing of secrets on Linux: proteggi turns text into a blob and sblocca turns it
 * back, both through a key file in the user's local data folder. The first proteggi makes the
 * folder and the key; sblocca makes neither. Utente stands for one user with a data folder of its
 * own, so two of them do not share a key. The key file and its folder are checked for kind, owner
 * and mode, and the tests spoil these one at a time. Failures carry Windows error texts and codes,
 * compared here word for word.
 */
#include "piattaforma/linux/protezione.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "supporto/supporto.hpp"

namespace piattaforma {
namespace {

namespace fs = std::filesystem;

// DATI_NON_VALIDI answers a damaged blob, CHIAVE_NON_VALIDA a blob that belongs to another key or
// finds none, ACCESSO_NEGATO a key file or folder that is refused.
constexpr const char* DATI_NON_VALIDI = "The data is invalid. (0x8007000D)";
constexpr const char* CHIAVE_NON_VALIDA = "Key not valid for use in specified state. (0x8009000B)";
constexpr const char* ACCESSO_NEGATO = "Access is denied. (0x80070005)";

// A user whose local data folder (where the key file lives) is a folder of
// the test.
struct Utente {
  prove::PiattaformaFinta p;
  std::string dati;
  explicit Utente(std::string cartella) : dati(std::move(cartella)) { p.cartelle[CartellaNota::DatiLocali] = dati; }
  std::string chiave() const { return protezione::percorso_chiave(dati); }
};

mode_t modo(const std::string& percorso) {
  // lstat, so that a link would be reported as itself; the mask 07777 keeps the sticky and set-id
  // bits besides the permissions.
  struct stat st {};
  EXPECT_EQ(::lstat(percorso.c_str(), &st), 0) << percorso;
  return st.st_mode & 07777;
}

TEST(Protezione, AndataERitornoConLaChiaveCreataAlPrimoUso) {
  prove::CartellaTemporanea t;
  Utente u(t / "dati");
  EXPECT_FALSE(fs::exists(u.chiave()));
  const std::string segreto = "{\"secretAccessKey\":\"molto-segreto\"}";
  auto blob = u.p.proteggi(segreto);
  ASSERT_TRUE(blob) << blob.errore().testo;
  EXPECT_EQ(blob->find("molto-segreto"), std::string::npos);
  EXPECT_EQ(fs::file_size(u.chiave()), 32u);
  EXPECT_EQ(modo(u.chiave()), 0600u);
  EXPECT_EQ(modo(fs::path(u.chiave()).parent_path().string()), 0700u);
  EXPECT_EQ(fs::path(u.chiave()).parent_path(), fs::path(t / "dati") / "tarvo-protezione");

  auto chiaro = u.p.sblocca(*blob);
  ASSERT_TRUE(chiaro) << chiaro.errore().testo;
  EXPECT_EQ(*chiaro, segreto);
  // The key stays: a second blob opens, and differs (fresh nonce).
  auto secondo = u.p.proteggi(segreto);
  ASSERT_TRUE(secondo);
  EXPECT_NE(*secondo, *blob);
  EXPECT_EQ(*u.p.sblocca(*secondo), segreto);
  // Empty text still gives a blob, and opening it is a success with an empty string, not an error.
  auto vuoto = u.p.proteggi("");
  ASSERT_TRUE(vuoto);
  EXPECT_EQ(*u.p.sblocca(*vuoto), "");
}

TEST(Protezione, UnAltroUtenteOUnAltraMacchinaNonApronoIlBlob) {
  prove::CartellaTemporanea t;
  Utente a(t / "a");
  Utente b(t / "b");
  auto blob = a.p.proteggi("dati di a");
  ASSERT_TRUE(blob);
  // b has no key file yet, then one of its own.
  auto senza_chiave = b.p.sblocca(*blob);
  ASSERT_FALSE(senza_chiave);
  EXPECT_EQ(senza_chiave.errore().testo, CHIAVE_NON_VALIDA);
  EXPECT_FALSE(fs::exists(b.chiave()));  // opening never creates a key
  // This call gives b its key. The blob of a fails as before, now because the key differs and not
  // because there is none.
  ASSERT_TRUE(b.p.proteggi("dati di b"));
  auto altra_chiave = b.p.sblocca(*blob);
  ASSERT_FALSE(altra_chiave);
  EXPECT_EQ(altra_chiave.errore().testo, CHIAVE_NON_VALIDA);

  // The same key file under another user id or machine id.
  protezione::Materiale m;
  // sigilla and apri take the material as it is, without a key file, so one field can be changed
  // while the rest stays equal.
  m.chiave_file.fill(7);
  m.macchina = "3d1219c7c4c5404aaa1f6d2a48adfda4";
  m.utente = 1000;
  std::array<uint8_t, 12> nonce{};
  std::string sigillato = protezione::sigilla(m, "x", nonce);
  ASSERT_TRUE(protezione::apri(m, sigillato));
  protezione::Materiale altro_utente = m;
  altro_utente.utente = 1001;
  protezione::Materiale altra_macchina = m;
  altra_macchina.macchina = "3d1219c7c4c5404aaa1f6d2a48adfda5";
  for (const auto& diverso : {altro_utente, altra_macchina}) {
    auto r = protezione::apri(diverso, sigillato);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.errore().testo, CHIAVE_NON_VALIDA);
  }
}

TEST(Protezione, BlobRovinati) {
  prove::CartellaTemporanea t;
  Utente u(t / "dati");
  auto blob = u.p.proteggi("contenuto");
  ASSERT_TRUE(blob);
  std::vector<std::string> rovinati = {"", "TVP1", blob->substr(0, blob->size() - 1), "XVP1" + blob->substr(4),
                                       std::string(100, 'a')};
  // The flips start at byte 12. Bytes 4 to 11 are the key's id, and a change there reads as
  // another key: byte 5, flipped below, gives CHIAVE_NON_VALIDA instead.
  for (std::size_t i = 4 + 8; i < blob->size(); ++i) {  // nonce, ciphertext, tag
    std::string b = *blob;
    b[i] ^= 1;
    rovinati.push_back(b);
  }
  for (const std::string& b : rovinati) {
    auto r = u.p.sblocca(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.errore().testo, DATI_NON_VALIDI);
  }
  std::string id_cambiato = *blob;
  id_cambiato[5] ^= 1;
  EXPECT_EQ(u.p.sblocca(id_cambiato).errore().testo, CHIAVE_NON_VALIDA);
}

TEST(Protezione, FileDellaChiaveNonSicuro) {
  prove::CartellaTemporanea t;
  Utente u(t / "dati");
  auto blob = u.p.proteggi("contenuto");
  ASSERT_TRUE(blob);
  std::string k = u.chiave();
  // The owner's rights stay 6 while group or others gain read, write or both; that is enough for a
  // refusal, in sblocca and in proteggi alike.
  for (mode_t m : {0640, 0604, 0660, 0602}) {
    ASSERT_EQ(::chmod(k.c_str(), m), 0);
    EXPECT_EQ(u.p.sblocca(*blob).errore().testo, ACCESSO_NEGATO) << std::oct << m;
    EXPECT_EQ(u.p.proteggi("x").errore().testo, ACCESSO_NEGATO) << std::oct << m;
  }
  ASSERT_EQ(::chmod(k.c_str(), 0600), 0);
  if (::geteuid() == 0) {
    // The gid -1 leaves the group alone. The mode is back to 0600, so the foreign owner is the one
    // reason left to refuse; the key then goes back to root.
    ASSERT_EQ(::chown(k.c_str(), 4242, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(u.p.sblocca(*blob).errore().testo, ACCESSO_NEGATO);
    ASSERT_EQ(::chown(k.c_str(), 0, static_cast<gid_t>(-1)), 0);
  }
  ASSERT_TRUE(u.p.sblocca(*blob));

  // A link or a folder in its place, or a key of the wrong size.
  std::string copia = t / "copia";
  // The rename keeps content, owner and mode, so the link leads to a good key and is refused for
  // being a link.
  fs::rename(k, copia);
  fs::create_symlink(copia, k);
  EXPECT_EQ(u.p.sblocca(*blob).errore().testo, ACCESSO_NEGATO);
  fs::remove(k);
  fs::create_directory(k);
  EXPECT_EQ(u.p.sblocca(*blob).errore().testo, ACCESSO_NEGATO);
  fs::remove(k);
  // One byte short of 32. The chmod that follows keeps a wider mode from answering ACCESSO_NEGATO
  // and hiding the size check.
  prove::scrivi(k, std::string(31, 'k'));
  ASSERT_EQ(::chmod(k.c_str(), 0600), 0);
  EXPECT_EQ(u.p.sblocca(*blob).errore().testo, "Bad Key. (0x80090003)");
  EXPECT_EQ(u.p.proteggi("x").errore().testo, "Bad Key. (0x80090003)");
}

TEST(Protezione, SenzaCartellaDeiDatiLocali) {
  prove::PiattaformaFinta p;
  auto r = p.proteggi("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore().testo, "The system cannot find the path specified. (0x80070003)");
}

TEST(Protezione, PrimoUsoDaPiuThreadInsiemeDaUnaSolaChiave) {
  prove::CartellaTemporanea t;
  Utente u(t / "dati");
  // One slot for each thread, so the writes need no lock. A failed proteggi leaves its slot empty,
  // and the sblocca after the joins reports it.
  std::vector<std::string> blob(8);
  std::vector<std::thread> th;
  for (std::size_t i = 0; i < blob.size(); ++i) {
    th.emplace_back([&, i] {
      auto b = u.p.proteggi("dati " + std::to_string(i));
      if (b) blob[i] = *b;
    });
  }
  for (auto& x : th) x.join();
  // The blobs are opened with the key that ended up on disk. Had two threads sealed with different
  // keys, the blobs of one would answer CHIAVE_NON_VALIDA.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    auto r = u.p.sblocca(blob[i]);
    ASSERT_TRUE(r) << i << ": " << r.errore().testo;
    EXPECT_EQ(*r, "dati " + std::to_string(i));
  }
  // Only the key file is left in its folder.
  std::size_t voci = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(u.chiave()).parent_path())) ++voci;
  EXPECT_EQ(voci, 1u);
}

TEST(Protezione, ErroriDiSistemaNeiCodiciDiWindows) {
  struct Caso {
    int numero;
    const char* testo;
  };
  const Caso casi[] = {
      {EACCES, "Access is denied. (0x80070005)"},
      {EPERM, "Access is denied. (0x80070005)"},
      {EISDIR, "Access is denied. (0x80070005)"},
      {ENOENT, "The system cannot find the file specified. (0x80070002)"},
      {ENOTDIR, "The system cannot find the path specified. (0x80070003)"},
      {EMFILE, "The system cannot open the file. (0x80070004)"},
      {ENOMEM, "Not enough memory resources are available to complete this operation. (0x8007000E)"},
      {EROFS, "The media is write protected. (0x80070013)"},
      {EBUSY, "The process cannot access the file because it is being used by another process. (0x80070020)"},
      {EINVAL, "The parameter is incorrect. (0x80070057)"},
      {ENOSPC, "There is not enough space on the disk. (0x80070070)"},
      {EDQUOT, "There is not enough space on the disk. (0x80070070)"},
      {EEXIST, "Cannot create a file when that file already exists. (0x800700B7)"},
      {ENAMETOOLONG, "The filename or extension is too long. (0x800700CE)"},
      {EFBIG, "The file size exceeds the limit allowed and cannot be saved. (0x800700DF)"},
      {EIO, "The request could not be performed because of an I/O device error. (0x8007045D)"},
      {ELOOP, "The name of the file cannot be resolved by the system. (0x80070781)"},
      // No Windows counterpart: the system's message, as a plain failure.
      {EPROTO, "Protocol error (0x80004005)"},
  };
  for (const Caso& c : casi) {
    auto e = protezione::da_numero(c.numero);
    EXPECT_EQ(e.testo, c.testo) << c.numero;
    // Holds for ENOENT too: an error built here does not pass for a missing entry.
    EXPECT_FALSE(e.mancante);
  }
  // 0x80070005 has its top bit set and is negative as a signed 32-bit number, hence the cast
  // before comparing.
  EXPECT_EQ(static_cast<uint32_t>(protezione::da_numero(EACCES).numero), 0x80070005u);
}

// Opening a FIFO for reading normally waits for a writer, and none comes here: a blocking open of
// the key would hang the test instead of failing it.
TEST(Protezione, UnaFifoAlPostoDellaChiaveNonBlocca) {
  prove::CartellaTemporanea t;
  Utente u(t / "dati");
  auto blob = u.p.proteggi("contenuto");
  ASSERT_TRUE(blob);
  fs::remove(u.chiave());
  ASSERT_EQ(::mkfifo(u.chiave().c_str(), 0600), 0);
  EXPECT_EQ(u.p.sblocca(*blob).errore().testo, ACCESSO_NEGATO);
  EXPECT_EQ(u.p.proteggi("x").errore().testo, ACCESSO_NEGATO);
}

// The key's folder must be this user's alone, as the key is: whoever may
// write in it may delete the key (every secret lost) or put another there.
TEST(Protezione, CartellaDellaChiaveNonSicura) {
  struct Caso {
    const char* nome;
    mode_t modo;
    bool di_altri;
    bool accettata;
  };
  // Write permission for group or others is what decides among the modes. 0755 and 0711 let them
  // read or pass through and are accepted; 0720 and 0702 are not, and the sticky bit of 01777 does
  // not make up for its write bits.
  const Caso casi[] = {
      {"0700", 0700, false, true},   {"0755", 0755, false, true},  {"0711", 0711, false, true},
      {"0777", 0777, false, false},  {"01777", 01777, false, false}, {"0770", 0770, false, false},
      {"0720", 0720, false, false},  {"0702", 0702, false, false},  {"di un altro", 0700, true, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    prove::CartellaTemporanea t;
    Utente u(t / "dati");
    auto blob = u.p.proteggi("contenuto");
    ASSERT_TRUE(blob);
    std::string cartella = fs::path(u.chiave()).parent_path().string();
    ASSERT_EQ(::chmod(cartella.c_str(), c.modo), 0);
    // Only root can give a folder away; the tests run as root.
    if (c.di_altri && ::geteuid() != 0) continue;
    if (c.di_altri) {
      ASSERT_EQ(::chown(cartella.c_str(), 4242, static_cast<gid_t>(-1)), 0);
    }
    if (c.accettata) {
      EXPECT_TRUE(u.p.sblocca(*blob));
      EXPECT_TRUE(u.p.proteggi("x"));
    } else {
      EXPECT_EQ(u.p.sblocca(*blob).errore().testo, ACCESSO_NEGATO);
      EXPECT_EQ(u.p.proteggi("x").errore().testo, ACCESSO_NEGATO);
    }
  }
}

TEST(Protezione, CartellaDellaChiaveCheNonECartella) {
  prove::CartellaTemporanea t;
  Utente u(t / "dati");
  auto blob = u.p.proteggi("contenuto");
  ASSERT_TRUE(blob);
  std::string cartella = fs::path(u.chiave()).parent_path().string();
  // A link to a folder that holds the same key (another user's, say).
  fs::rename(cartella, t / "altrove");
  // The key behind the link is the right one and would open the blob, so the refusal comes from
  // the link alone.
  fs::create_symlink(t / "altrove", cartella);
  EXPECT_EQ(u.p.sblocca(*blob).errore().testo, ACCESSO_NEGATO);
  EXPECT_EQ(u.p.proteggi("x").errore().testo, ACCESSO_NEGATO);
  // A dangling link: no folder and no key are made through it.
  fs::remove(cartella);
  fs::create_symlink(t / "nessuno", cartella);
  EXPECT_EQ(u.p.proteggi("x").errore().testo, ACCESSO_NEGATO);
  EXPECT_FALSE(fs::exists(t / "nessuno"));
  // A file in its place.
  fs::remove(cartella);
  prove::scrivi(cartella, "x");
  EXPECT_EQ(u.p.proteggi("x").errore().testo, ACCESSO_NEGATO);
  EXPECT_EQ(u.p.sblocca(*blob).errore().testo, ACCESSO_NEGATO);
  // Under a file, the path cannot be found.
  Utente sotto(cartella);
  EXPECT_EQ(sotto.p.proteggi("x").errore().testo, "The system cannot find the path specified. (0x80070003)");
}

}  // namespace
}  // namespace piattaforma
