// tarvo-cli configura run from outside against the local S3 server: with
// the passphrase in TARVO_FRASE, on a pipe and typed at a terminal.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "integrazione/s3_locale.hpp"
#include "supporto/cli.hpp"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Starts the real program in a folder of its own and compares exit code, output and error text
// literally, then looks at what it left behind: the tarvo-meta.json object in the bucket and
// segreti.dat on disk. The passphrase reaches it through con_frase(), through the input given to
// posto.esegui(), or typed into a SuTerminale. The first successful run under a prefix creates the
// key's object and saves the credentials read from token.txt; later runs in the same test verify
// against that object and can leave out --token. The steps inside a test therefore depend on their
// order.
constexpr const char* FRASE = "una frase di prova abbastanza lunga";
// The prompts have no line end, so on a pipe the next message follows on the same line, and the
// expected outputs are joined that way.
constexpr const char* DOMANDA = "Chiave di cifratura dello tarvo: ";
constexpr const char* CONFERMA = "Ripeti la chiave di cifratura: ";
constexpr const char* NUOVO = "Tarvo nuovo inizializzato nel bucket.\n";
constexpr const char* VERIFICATA = "Chiave verificata sullo tarvo esistente.\n";
constexpr const char* DIVERSA = "Errore: la chiave non corrisponde a quella usata per questo tarvo\n";

// configura tries the credentials with a probe object at the bucket's root
// (where no prefix keeps tests apart); a bucket of these tests' own keeps
// those probes out of the listings other tests check.
constexpr const char* BUCKET = "tarvo-prove-configura";

// Each test gets its own prefix and its own PostoCli, and starts with a configuration that has no
// sources and a token file but no saved secrets.
class Configura : public prove::ConServerS3 {
 protected:
  void SetUp() override {
    ConServerS3::SetUp();
    if (HasFatalFailure()) return;
    // A signed PUT without a key creates the bucket. It outlives the test, so from the second one
    // on the server may answer that it is already ours, which is accepted.
    auto creato = client().richiesta_firmata("PUT", std::nullopt, {}, {}, std::nullopt, 60);
    ASSERT_TRUE(creato || creato.errore().codice == "BucketAlreadyOwnedByYou") << creato.errore().descrivi();
    for (const char* v : {"TARVO_CONNETTI_A", "TARVO_CA"}) posto.extra[v] = std::getenv(v);
    prove::scrivi(posto.config(),
                  R"({"bucket":")" + std::string(BUCKET) + R"(","prefisso":")" + prefisso_ + R"(","sorgenti":[]})");
    // Each label is followed by its value on the next line, and the endpoint stands alone at the
    // end. Tests name the file by a relative path, so the program has to run in this folder.
    prove::scrivi(posto.percorso("token.txt"), "Token value\nxyz\n\nAccess Key ID\n" + s3_->access_key +
                                                   "\nSecret Access Key\n" + s3_->secret_key + "\n\n" +
                                                   s3_->endpoint + "\n");
  }

  // Always uses the server's right credentials, whatever the program under test was given, so
  // checks on the bucket work after a refused run too.
  motore::r2::ClientR2 client() const {
    return motore::r2::ClientR2::nuovo(s3_->endpoint, s3_->access_key, s3_->secret_key, BUCKET);
  }
  bool meta_nel_bucket() const { return client().intestazioni_oggetto(prefisso_ + "tarvo-meta.json").ok(); }

  std::string salvati() const {
    return "Segreti salvati (protetti per questo utente su questo PC) in " + posto.stato("segreti.dat") + "\n";
  }

  prove::EsitoProcesso con_frase(const std::string& frase, const V& argomenti = {"configura"}) {
    posto.extra["TARVO_FRASE"] = frase;
    prove::EsitoProcesso e = posto.esegui(argomenti);
    // Removed again at once: later runs take their environment from posto.extra as well, and with
    // the variable still there they would not ask for the passphrase.
    posto.extra.erase("TARVO_FRASE");
    return e;
  }

  // Started without --token, so an earlier run in the same test must have saved the credentials.
  std::unique_ptr<prove::SuTerminale> su_terminale() const {
    return std::make_unique<prove::SuTerminale>(prove::PostoCli::programma(), V{"configura"}, posto.ambiente(),
                                                posto.t.percorso());
  }

  // Whether any file the program may have written holds the text.
  bool in_qualche_file(const std::string& testo) const {
    // Searches the whole folder, including what the fixture wrote there, so a test must not put
    // the passphrase into a file itself.
    for (const auto& voce : fs::recursive_directory_iterator(posto.t.percorso())) {
      if (voce.is_regular_file() && prove::leggi(voce.path().string()).find(testo) != std::string::npos) return true;
    }
    return false;
  }

  prove::PostoCli posto;
};

TEST_F(Configura, FraseDaAmbiente) {
  prove::EsitoProcesso e = con_frase(FRASE, {"configura", "--token", "token.txt"});
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(e.errori, "");
  EXPECT_EQ(e.uscita, NUOVO + salvati());  // no prompt
  EXPECT_TRUE(meta_nel_bucket());
  ASSERT_TRUE(fs::exists(posto.stato("segreti.dat")));

  // Again with the saved credentials.
  e = con_frase(FRASE);
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(e.uscita, VERIFICATA + salvati());

  // Another passphrase, or the same with blanks around it (kept: nothing is
  // trimmed), is refused and the saved secrets stay as they were.
  std::string prima = prove::leggi(posto.stato("segreti.dat"));
  for (const std::string& frase : V{"un'altra frase abbastanza lunga", std::string(" ") + FRASE + " "}) {
    e = con_frase(frase);
    EXPECT_EQ(e.codice, 1);
    EXPECT_EQ(e.uscita, "");
    EXPECT_EQ(e.errori, DIVERSA);
  }
  EXPECT_EQ(prove::leggi(posto.stato("segreti.dat")), prima);
  EXPECT_FALSE(in_qualche_file(FRASE));
}

TEST_F(Configura, FraseCortaOVuota) {
  // "undici car." has 11 characters, one short of the minimum, and an empty variable is refused
  // with the same message.
  for (const std::string& frase : V{"", "undici car.", "           "}) {
    prove::EsitoProcesso e = con_frase(frase, {"configura", "--token", "token.txt"});
    EXPECT_EQ(e.codice, 1);
    EXPECT_EQ(e.errori, "Errore: chiave troppo corta (almeno 12 caratteri)\n");
  }
  EXPECT_FALSE(meta_nel_bucket());
  EXPECT_FALSE(fs::exists(posto.stato("segreti.dat")));
}

TEST_F(Configura, CredenzialiSbagliatePrimaDellaDomanda) {
  prove::scrivi(posto.percorso("sbagliato.txt"), "Access Key ID\n" + s3_->access_key +
                                                     "\nSecret Access Key\nnon-questo\n" + s3_->endpoint + "\n");
  // The passphrase is waiting on the input, so the empty output means that the program stopped
  // before the prompt and not that it lacked an answer.
  prove::EsitoProcesso e = posto.esegui({"configura", "--token", "sbagliato.txt"}, std::string(FRASE) + "\n");
  EXPECT_EQ(e.codice, 1);
  EXPECT_EQ(e.uscita, "");  // asked nothing
  EXPECT_EQ(e.errori,
            "Errore: accesso negato: controlla Access Key, Secret e che il token abbia il permesso Object Read & "
            "Write su questo bucket\n");
  EXPECT_FALSE(meta_nel_bucket());
}

TEST_F(Configura, FraseDaIngresso) {
  // Not a terminal: one prompt, also for a new key; the line end goes.
  prove::EsitoProcesso e = posto.esegui({"configura", "--token", "token.txt"}, std::string(FRASE) + "\r\n");
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(e.errori, "");
  // The parentheses are needed: DOMANDA and NUOVO are both plain pointers, and only adding
  // salvati() first makes a string.
  EXPECT_EQ(e.uscita, DOMANDA + (NUOVO + salvati()));
  // Passing the bare passphrase verifies, so neither the \r nor the \n of the run before became
  // part of the key.
  EXPECT_EQ(con_frase(FRASE).uscita, VERIFICATA + salvati());

  // Input ending without a line end; only the first line is read.
  e = posto.esegui({"configura"}, FRASE);
  EXPECT_EQ(e.uscita, DOMANDA + (VERIFICATA + salvati()));
  e = posto.esegui({"configura"}, std::string(FRASE) + "\naltro\n");
  EXPECT_EQ(e.uscita, DOMANDA + (VERIFICATA + salvati()));

  // Blanks are part of the passphrase; bytes that are not UTF-8 give the
  // empty one.
  for (const auto& [riga, errore] :
       {std::pair<std::string, std::string>{std::string(FRASE) + " \n", DIVERSA},
        {std::string(FRASE) + "\xFF\n", "Errore: chiave troppo corta (almeno 12 caratteri)\n"}}) {
    e = posto.esegui({"configura"}, riga);
    EXPECT_EQ(e.codice, 1);
    // The prompt is there, unlike with wrong credentials: these refusals come after the line has
    // been read.
    EXPECT_EQ(e.uscita, DOMANDA);
    EXPECT_EQ(e.errori, errore);
  }
  EXPECT_FALSE(in_qualche_file(FRASE));
}

TEST_F(Configura, RigaDellaFraseLimitata) {
  // The line end does not count.
  for (const std::string& riga : V{std::string(4097, 'k') + "\n", std::string(4097, 'k') + "\r\n",
                                   std::string(1 << 20, 'k')}) {
    prove::EsitoProcesso e = posto.esegui({"configura", "--token", "token.txt"}, riga);
    EXPECT_EQ(e.codice, 1);
    EXPECT_EQ(e.errori, "Errore: chiave troppo lunga (al massimo 4096 byte)\n");
  }
  // Checked before the accepted run below, which creates the object.
  EXPECT_FALSE(meta_nel_bucket());
  prove::EsitoProcesso e;
  // Exactly at the limit: 4096 bytes of passphrase pass although the line is 4098 bytes long with
  // its end.
  e = posto.esegui({"configura", "--token", "token.txt"}, std::string(4096, 'k') + "\r\n");
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(e.errori, "");
  EXPECT_EQ(e.uscita, DOMANDA + (NUOVO + salvati()));
}

TEST_F(Configura, IlTerminaleDiProvaMostraCioCheSiDigita) {
  // Without this, a passphrase missing from the screen would prove nothing.
  prove::SuTerminale s("/bin/sh", {"-c", "read x; echo \"letto:$x\""}, posto.ambiente(), posto.t.percorso());
  // Enter sends \r from a keyboard; the terminal turns it into the line end that read waits for.
  s.digita("visibile\r");
  EXPECT_EQ(s.fine(), 0);
  EXPECT_NE(s.schermo().find("visibile\r\n"), std::string::npos) << s.schermo();
  EXPECT_NE(s.schermo().find("letto:visibile"), std::string::npos);
}

TEST_F(Configura, SuTerminaleSenzaEco) {
  {
    // A new key: asked twice, never echoed.
    auto s = std::make_unique<prove::SuTerminale>(prove::PostoCli::programma(), V{"configura", "--token", "token.txt"},
                                                  posto.ambiente(), posto.t.percorso());
    // Waiting for the prompt comes first: text typed while the echo is still on would be shown by
    // the terminal itself.
    ASSERT_TRUE(s->attendi(DOMANDA)) << s->schermo();
    EXPECT_FALSE(s->eco_attiva());
    s->digita(std::string(FRASE) + "\r");
    ASSERT_TRUE(s->attendi(CONFERMA)) << s->schermo();
    EXPECT_FALSE(s->eco_attiva());
    s->digita(std::string(FRASE) + "\r");
    EXPECT_EQ(s->fine(), 0) << s->schermo();
    // The program has ended by now, so this checks that it put the terminal back as it found it.
    EXPECT_TRUE(s->eco_attiva());
    EXPECT_NE(s->schermo().find("Tarvo nuovo inizializzato nel bucket."), std::string::npos) << s->schermo();
    EXPECT_EQ(s->schermo().find(FRASE), std::string::npos) << s->schermo();
  }
  {
    // The key exists now: asked once.
    auto s = su_terminale();
    ASSERT_TRUE(s->attendi(DOMANDA)) << s->schermo();
    s->digita(std::string(FRASE) + "\r");
    EXPECT_EQ(s->fine(), 0) << s->schermo();
    EXPECT_NE(s->schermo().find("Chiave verificata sullo tarvo esistente."), std::string::npos) << s->schermo();
    EXPECT_EQ(s->schermo().find(CONFERMA), std::string::npos);
    EXPECT_EQ(s->schermo().find(FRASE), std::string::npos) << s->schermo();
  }
  EXPECT_FALSE(in_qualche_file(FRASE));
}

TEST_F(Configura, DueRisposteDiverseRifiutano) {
  auto s = std::make_unique<prove::SuTerminale>(prove::PostoCli::programma(), V{"configura", "--token", "token.txt"},
                                                posto.ambiente(), posto.t.percorso());
  ASSERT_TRUE(s->attendi(DOMANDA)) << s->schermo();
  s->digita(std::string(FRASE) + "\r");
  ASSERT_TRUE(s->attendi(CONFERMA)) << s->schermo();
  // Differs from the first answer only in the case of its last letter, so the comparison has to be
  // exact.
  s->digita("una frase di prova abbastanza lungA\r");
  EXPECT_EQ(s->fine(), 1);
  EXPECT_NE(s->schermo().find("Errore: le due chiavi inserite non coincidono\r\n"), std::string::npos) << s->schermo();
  // Looks for the stretch the two answers share, which would reveal either of them on the screen.
  EXPECT_EQ(s->schermo().find("abbastanza lung"), std::string::npos) << s->schermo();
  // Nothing may be stored, in the bucket or on disk, until the second answer has matched the
  // first.
  EXPECT_FALSE(meta_nel_bucket());
  EXPECT_FALSE(fs::exists(posto.stato("segreti.dat")));
}

TEST_F(Configura, InterruzioneRimetteLEco) {
  auto s = std::make_unique<prove::SuTerminale>(prove::PostoCli::programma(), V{"configura", "--token", "token.txt"},
                                                posto.ambiente(), posto.t.percorso());
  ASSERT_TRUE(s->attendi(DOMANDA)) << s->schermo();
  EXPECT_FALSE(s->eco_attiva());
  s->digita("una fr\x03");  // Ctrl-C halfway through
  // The shell's convention for a program ended by a signal: 128 plus the number of SIGINT, so 130.
  EXPECT_EQ(s->fine(), 128 + 2);
  // The interruption arrives while the echo is off; if it stayed off, the user's shell would no
  // longer show what is typed.
  EXPECT_TRUE(s->eco_attiva());
  EXPECT_EQ(s->schermo().find("una fr"), std::string::npos) << s->schermo();
  EXPECT_FALSE(meta_nel_bucket());
}

}  // namespace
