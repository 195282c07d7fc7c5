// The client against a local HTTPS server: what goes on the wire, the
// retries, the reading of answers, connection reuse, and what a broken or
// hostile server cannot make it do.

#include "motore/r2/client.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "motore/r2/http.hpp"
#include "motore/r2/operazioni.hpp"
#include "supporto/server_http.hpp"
#include "supporto/supporto.hpp"

namespace motore::r2 {
namespace {

using prove::RichiestaRicevuta;
using prove::RispostaFinta;
using Modo = RispostaFinta::Modo;
using namespace std::chrono_literals;

// The key the clients sign with. It is a recognizable text so that a test can search the headers
// sent for it.
constexpr std::string_view SEGRETO = "segreto-da-non-mostrare";

// Each test runs a real client against a server in the same process, with clock and environment
// variables supplied by a fake platform. The server's handler runs while the test thread waits in
// the client, so the script of answers and the recorded waits are shared between threads and are
// touched only under guardia_.
class ClientLocale : public ::testing::Test {
 protected:
  // Answers with the script in order, then 200 with no body.
  void risposte(std::vector<RispostaFinta> r) {
    std::lock_guard<std::mutex> g(guardia_);
    copione_ = std::move(r);
  }

  // Starts server, fake platform and client, in that order. A test may pass its own handler
  // instead of using the script, and may call this again in a loop once TearDown has cleared the
  // previous round.
  void avvia(std::function<RispostaFinta(const RichiestaRicevuta&)> gestore = nullptr,
             prove::ServerHttp::Trasporto trasporto = prove::ServerHttp::Trasporto::Tls) {
    if (!gestore) {
      gestore = [this](const RichiestaRicevuta&) {
        std::lock_guard<std::mutex> g(guardia_);
        // An exhausted script gives a default answer rather than an error, so tests that look only
        // at the requests need no script.
        if (copione_.empty()) return RispostaFinta{};
        RispostaFinta r = copione_.front();
        copione_.erase(copione_.begin());
        return r;
      };
    }
    // The server comes first because its address is known only once it exists, and the variables
    // set below are made from it.
    server_ = std::make_unique<prove::ServerHttp>(std::move(gestore), trasporto);
    // A fixed clock makes the date header and the signature predictable.
    finta_.ora = prove::istante(2026, 1, 5, 14, 30, 5);
    // The routing sends connections for tarvo.invalid to the local port while URL, Host header and
    // certificate check keep the public name. TARVO_CA makes the client accept the certificate
    // that the test CA issued.
    finta_.variabili["TARVO_CONNETTI_A"] = server_->connetti_a();
    finta_.variabili["TARVO_CA"] = prove::ca_prova();
    sostituto_ = std::make_unique<piattaforma::Sostituto>(finta_);
    // The trailing slash is deliberate input: the Host header and the request paths must come out
    // without it.
    client_ = std::make_unique<ClientR2>(nuovo_client("https://tarvo.invalid/"));
  }

  // A client of the fake platform's present variables, its waits counted.
  ClientR2 nuovo_client(std::string_view endpoint) {
    // The waits are recorded instead of slept. Five attempts would otherwise take 1 + 2 + 4 + 8 =
    // 15 seconds. The callback keeps a pointer to the fixture, so a client made here must not
    // outlive it.
    return ClientR2::nuovo(endpoint, "AKID", SEGRETO, "secchio", [this](std::chrono::milliseconds m) {
      std::lock_guard<std::mutex> g(guardia_);
      attese_.push_back(m);
    });
  }

  void azzera_attese() {
    std::lock_guard<std::mutex> g(guardia_);
    attese_.clear();
  }

  // The client goes first, then the server, whose handler uses guardia_ and copione_: those are
  // declared after server_ and would be destroyed before it if it were still running. Tests with a
  // loop call this by hand after each round; the framework's own call then finds empty pointers
  // and does nothing. Script and recorded waits are not cleared.
  void TearDown() override {
    client_.reset();
    server_.reset();
    sostituto_.reset();
  }

  std::vector<std::chrono::milliseconds> attese() {
    std::lock_guard<std::mutex> g(guardia_);
    return attese_;
  }

  // EXPECT does not stop the test, so a missing request is returned as an empty one. The checks
  // that follow then fail in the ordinary way instead of reading the front of an empty vector.
  RichiestaRicevuta unica() {
    auto r = server_->ricevute();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? RichiestaRicevuta{} : r.front();
  }

  // Tests change the variables here between two clients; a client has to be created after the
  // change to pick it up.
  prove::PiattaformaFinta finta_;
  std::unique_ptr<piattaforma::Sostituto> sostituto_;
  std::unique_ptr<prove::ServerHttp> server_;
  std::unique_ptr<ClientR2> client_;
  std::mutex guardia_;
  std::vector<RispostaFinta> copione_;
  std::vector<std::chrono::milliseconds> attese_;
};

TEST(ClientR2Dati, EndpointEHost) {
  // The endpoint loses only its trailing slashes. The host is what remains after every leading
  // scheme is removed, so a scheme typed twice does not spoil it.
  auto c = ClientR2::nuovo("https://https://abc.r2.cloudflarestorage.com//", "a", "s", "b");
  EXPECT_EQ(c.endpoint(), "https://https://abc.r2.cloudflarestorage.com");
  EXPECT_EQ(c.host(), "abc.r2.cloudflarestorage.com");
  EXPECT_EQ(c.bucket(), "b");
}

TEST_F(ClientLocale, PutConMetadati) {
  avvia();
  ASSERT_TRUE(client_->metti_oggetto("p/a b+\xc3\xbc.txt", "contenuto", {{"mtime", "1000"}, {"size", "42"}}).ok());
  auto r = unica();
  EXPECT_EQ(r.metodo, "PUT");
  // In the path slashes stay, while blank, plus and each byte of the UTF-8 character are
  // percent-encoded.
  EXPECT_EQ(r.bersaglio, "/secchio/p/a%20b%2B%C3%BC.txt");
  EXPECT_EQ(r.corpo, "contenuto");
  EXPECT_EQ(r.intestazione("content-length"), "9");
  EXPECT_EQ(r.intestazione("content-type"), "application/octet-stream");
  EXPECT_EQ(r.intestazione("x-amz-meta-mtime"), "1000");
  EXPECT_EQ(r.intestazione("x-amz-meta-size"), "42");
  EXPECT_EQ(r.intestazione("host"), "tarvo.invalid");
  EXPECT_EQ(r.intestazione("x-amz-date"), "20260105T143005Z");
  EXPECT_EQ(r.intestazione("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_FALSE(r.intestazione("expect"));
  // The header sent is the one signed now for this request.
  Coppie date{{"content-type", "application/octet-stream"}, {"x-amz-meta-mtime", "1000"}, {"x-amz-meta-size", "42"}};
  // The signature is computed again from the same method, host, encoded path and headers. It can
  // match only because the clock stands still and the client signs the very path it sends.
  auto attesa = firma_richiesta(DaFirmare{"PUT", "tarvo.invalid", "/secchio/p/a%20b%2B%C3%BC.txt", "", &date},
                                "AKID", SEGRETO, *finta_.ora);
  EXPECT_EQ(r.intestazione("authorization"), attesa.intestazioni.at("authorization"));
  // The signature is derived from the secret, but the secret itself must not appear in any header.
  for (const auto& [n, v] : r.intestazioni) EXPECT_EQ(v.find(SEGRETO), std::string::npos) << n;
}

TEST_F(ClientLocale, CorpiEMetodi) {
  avvia();
  std::string grande(3 << 20, 'x');
  // Every 4096th byte gets a letter that varies with its offset, so that a lost or displaced block
  // changes the body.
  for (std::size_t i = 0; i < grande.size(); i += 4096) grande[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(client_->metti_oggetto("grande", grande, {}).ok());
  // An empty body is still a body and is announced with length 0, unlike the absent one of the GET
  // below.
  ASSERT_TRUE(client_->metti_oggetto("vuoto", "", {}).ok());
  ASSERT_TRUE(client_->richiesta_firmata("POST", "k", {{"uploads", ""}}, {}, std::nullopt, 60).ok());
  ASSERT_TRUE(client_->richiesta_firmata("GET", "k", {}, {}, std::nullopt, 60).ok());
  ASSERT_TRUE(client_->cancella_oggetto("k").ok());
  ASSERT_TRUE(client_->intestazioni_oggetto("k").ok());
  ASSERT_TRUE(client_->richiesta_firmata("GET", "a/../b/./c", {}, {}, std::nullopt, 60).ok());
  ASSERT_TRUE(client_->richiesta_firmata("GET", std::nullopt, {}, {}, std::nullopt, 60).ok());
  auto r = server_->ricevute();
  // The checks below pick requests by position, so this stops the test if one is missing or was
  // repeated.
  ASSERT_EQ(r.size(), 8u);
  // A large body goes in one request, without waiting for "100 Continue".
  EXPECT_EQ(r[0].corpo, grande);
  EXPECT_FALSE(r[0].intestazione("expect"));
  EXPECT_EQ(r[1].intestazione("content-length"), "0");
  // A POST without body: length 0, no content type of the HTTP client's own.
  EXPECT_EQ(r[2].metodo, "POST");
  // A parameter without a value keeps its equals sign. The signed form of the query is written
  // that way, and what is sent should agree with it.
  EXPECT_EQ(r[2].bersaglio, "/secchio/k?uploads=");
  EXPECT_EQ(r[2].intestazione("content-length"), "0");
  EXPECT_FALSE(r[2].intestazione("content-type"));
  for (int i : {3, 4, 5}) EXPECT_FALSE(r[static_cast<std::size_t>(i)].intestazione("content-length")) << i;
  EXPECT_EQ(r[3].metodo, "GET");
  EXPECT_EQ(r[4].metodo, "DELETE");
  EXPECT_EQ(r[5].metodo, "HEAD");
  // The path goes out as it is: no folding of "/../" or "/./".
  EXPECT_EQ(r[6].bersaglio, "/secchio/a/../b/./c");
  // Without a key the request is for the bucket itself, with no slash after its name.
  EXPECT_EQ(r[7].bersaglio, "/secchio");
}

TEST_F(ClientLocale, IntestazioniInviateComeDate) {
  avvia();
  ASSERT_TRUE(client_
                  ->richiesta_firmata("PUT", "k", {},
                                      {{"X-Amz-Meta-A", " 1 "}, {"x-amz-meta-vuoto", ""}, {"Content-Type", "text/plain"}},
                                      "c", 60)
                  .ok());
  auto r = unica();
  EXPECT_EQ(r.intestazione("content-type"), "text/plain");
  EXPECT_EQ(r.intestazione("x-amz-meta-a"), "1 ");  // the server's reader drops the leading blank only
  // curl drops a header written as a name, a colon and nothing else unless it is told otherwise.
  // This header is among the signed ones, so the server would reject the signature if it did not
  // arrive.
  EXPECT_EQ(r.intestazione("x-amz-meta-vuoto"), "");
  bool minuscolo = false;
  // The names are examined as they were received, to show that the mixed-case ones given by the
  // caller went out in lower case.
  for (const auto& [n, v] : r.intestazioni) minuscolo |= n == "x-amz-meta-a";
  EXPECT_TRUE(minuscolo);
  EXPECT_NE(r.intestazione("authorization")->find("x-amz-meta-vuoto"), std::string::npos);
}

TEST_F(ClientLocale, IntestazioneConACapoRifiutata) {
  avvia();
  // A line break inside a value would end the header and begin another on the wire. The last value
  // is built with an explicit length because it holds a zero byte.
  for (const std::string& v : {std::string("a\r\nx-iniettata: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    azzera_attese();
    auto e = client_->metti_oggetto("k", "c", {{"nota", v}});
    ASSERT_FALSE(e.ok());
    // Status 0 marks a failure that no HTTP answer describes; descrivi then begins with "rete: "
    // instead of "R2" and a number.
    EXPECT_EQ(e.errore().stato, 0);
    EXPECT_TRUE(e.errore().descrivi().starts_with("rete: ")) << e.errore().descrivi();
    EXPECT_TRUE(attese().empty());  // refused by the client itself: asking again cannot help
  }
  EXPECT_TRUE(server_->ricevute().empty());
}

TEST_F(ClientLocale, RiprovaDopo503) {
  RispostaFinta r503{503, {}, "<Error><Code>SlowDown</Code><Message>piano</Message></Error>"};
  // Four refusals followed by a success use up exactly the five attempts allowed.
  risposte({r503, r503, r503, r503, {200, {}, "fatto"}});
  avvia();
  auto r = client_->scarica_oggetto("k");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.valore(), "fatto");
  // There is one wait between two attempts, doubling from a second, and none after the last.
  EXPECT_EQ(attese(), (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms, 8000ms}));
  EXPECT_EQ(server_->ricevute().size(), 5u);
}

TEST_F(ClientLocale, CinqueErroriRestituisconoIlQuinto) {
  std::vector<RispostaFinta> copione;
  // Each answer has a code of its own, so the code in the result tells which attempt it came from.
  // The fifth also changes status, from 500 to 429, both of which are worth retrying.
  for (int i = 1; i <= 5; ++i) copione.push_back({i == 5 ? 429 : 500, {}, "<Code>C" + std::to_string(i) + "</Code>"});
  // A sixth attempt would get this success and make the test fail.
  copione.push_back({200, {}, "mai"});
  risposte(copione);
  avvia();
  auto r = client_->scarica_oggetto("k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore().stato, 429);
  EXPECT_EQ(r.errore().codice, "C5");
  // The body has no Message element, so its whole text takes the place of the message.
  EXPECT_EQ(r.errore().descrivi(), "R2 429 C5: <Code>C5</Code>");
  EXPECT_EQ(server_->ricevute().size(), 5u);
  EXPECT_EQ(attese().size(), 4u);
}

TEST_F(ClientLocale, Errori4xxNonRiprovati) {
  for (int stato : {400, 403, 404, 409}) {
    // The entity is decoded once only: "&amp;lt;" must become "&lt;" and not "<".
    risposte({{stato, {}, "<Error><Code>X</Code><Message>a &amp;lt; b</Message></Error>"}});
    avvia();
    auto r = client_->scarica_oggetto("k");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errore().stato, stato);
    EXPECT_EQ(r.errore().codice, "X");
    EXPECT_EQ(r.errore().messaggio, "a &lt; b");
    EXPECT_EQ(server_->ricevute().size(), 1u);
    EXPECT_TRUE(attese().empty());
    // The next round starts a new server, so that the count of one request holds for each status
    // separately.
    TearDown();
  }
}

TEST_F(ClientLocale, HeadMancante) {
  risposte({{404, {}, "non inviato a una HEAD"}});
  avvia();
  auto r = client_->intestazioni_oggetto("k");
  ASSERT_FALSE(r.ok());
  // An answer to HEAD has no body even for an error, so both code and message stay empty and only
  // the status is left to show.
  EXPECT_EQ(r.errore().descrivi(), "R2 404 : ");
}

TEST_F(ClientLocale, ConnessioneRifiutata) {
  avvia();
  // The entry maps the public name to a local port on which nothing listens. client_ was made with
  // the earlier routing, hence the new client.
  finta_.variabili["TARVO_CONNETTI_A"] = "tarvo.invalid:443:127.0.0.1:" + std::to_string(prove::porta_chiusa());
  auto c = nuovo_client("https://tarvo.invalid");
  auto r = c.metti_oggetto("k", "c", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore().stato, 0);
  EXPECT_EQ(r.errore().codice, "");
  EXPECT_TRUE(r.errore().descrivi().starts_with("rete: ")) << r.errore().descrivi();
  // The missing first letter makes the search succeed for both "Connect" and "connect".
  EXPECT_NE(r.errore().messaggio.find("onnect"), std::string::npos) << r.errore().messaggio;
  // Four waits mean five attempts: a refused connection counts as a passing trouble.
  EXPECT_EQ(attese().size(), 4u);
}

TEST_F(ClientLocale, EndpointSenzaHost) {
  // curl takes the bucket for the host: a failed name lookup, which may
  // succeed later, so it is tried again.
  avvia();
  auto c = nuovo_client("https://");
  auto r = c.cancella_oggetto("k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore().stato, 0);
  EXPECT_TRUE(r.errore().descrivi().starts_with("rete: ")) << r.errore().descrivi();
  EXPECT_EQ(attese().size(), 4u);
}

// Failures that the same request meets again however often it is sent: one
// attempt, no wait, nothing reaches the server.
TEST_F(ClientLocale, FallimentiDefinitiviNonRiprovati) {
  avvia();
  // A second server without TLS is really listening for the http case. If the client followed that
  // scheme, the request would succeed and be noticed.
  prove::ServerHttp in_chiaro([](const RichiestaRicevuta&) { return RispostaFinta{}; },
                              prove::ServerHttp::Trasporto::Chiaro);
  // Kept apart because the loop overwrites the variable in each round.
  const std::string routing_tls = finta_.variabili["TARVO_CONNETTI_A"];
  struct Caso {
    const char* nome;
    std::string endpoint;
    std::string connetti_a;
    std::string ca;
    // An empty text is found in any message, so the case of the missing file only requires a
    // failure of the right kind.
    const char* nel_testo;
  } casi[] = {
      {"URL non valido", "https://tarvo.invalid:porta", routing_tls, prove::ca_prova(), "URL"},
      {"http al posto di https", "http://tarvo.invalid", in_chiaro.connetti_a(), prove::ca_prova(), "http"},
      {"certificato di un'altra CA", "https://tarvo.invalid", routing_tls, prove::ca_estranea(), "certificate"},
      {"file della CA mancante", "https://tarvo.invalid", routing_tls, "/nessuna/ca.pem", ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    azzera_attese();
    finta_.variabili["TARVO_CONNETTI_A"] = c.connetti_a;
    finta_.variabili["TARVO_CA"] = c.ca;
    auto client = nuovo_client(c.endpoint);
    auto r = client.scarica_oggetto("k");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errore().stato, 0);
    EXPECT_TRUE(r.errore().descrivi().starts_with("rete: ")) << r.errore().descrivi();
    EXPECT_NE(r.errore().messaggio.find(c.nel_testo), std::string::npos) << r.errore().messaggio;
    EXPECT_TRUE(attese().empty());
  }
  // The certificate is rejected during the handshake, before a request is sent, so even that case
  // leaves nothing here.
  EXPECT_TRUE(server_->ricevute().empty());
  EXPECT_TRUE(in_chiaro.ricevute().empty());
  // Not even a connection was opened to the plain server: the scheme is refused before curl
  // connects.
  EXPECT_EQ(in_chiaro.connessioni(), 0);
}

// The CA file replaces the system's CAs: curl consults no CA folder beside it.
TEST_F(ClientLocale, TarvoCaAlPostoDelleCaDiSistema) {
  avvia();
  std::vector<std::string> righe;
  http::Regolazioni regole;
  // curl's own diagnostic lines are collected, since they tell which CA file and folder it uses.
  regole.diagnostica = [&](std::string_view riga) { righe.emplace_back(riga); };
  http::Cliente cliente(regole);
  http::Intestazioni nessuna;
  auto t = cliente.invia(http::Richiesta{"GET", "https://tarvo.invalid/x", &nessuna, std::nullopt, 30});
  ASSERT_TRUE(t.ok()) << t.errore().testo;
  bool file = false, cartella = false;
  for (const std::string& riga : righe) {
    std::string_view v = riga;
    while (v.starts_with(" ")) v.remove_prefix(1);
    if (v.starts_with("CAfile: ")) {
      file = true;
      EXPECT_EQ(v.substr(8), prove::ca_prova());
    }
    if (v.starts_with("CApath: ")) {
      cartella = true;
      EXPECT_EQ(v.substr(8), "none");
    }
  }
  // The checks in the loop run only when the lines appear. These two make sure that they did, and
  // that the test has not passed by looking at nothing.
  EXPECT_TRUE(file);
  EXPECT_TRUE(cartella);
}

TEST_F(ClientLocale, RispostaIntestazioni) {
  // One header comes twice, spelled differently. Both values are kept in order under the
  // lower-case name, and a lookup returns the first.
  risposte({{200, {{"ETag", "\"abc\""}, {"X-Amz-Meta-Mtime", "1000"}, {"x-doppia", "uno"}, {"X-Doppia", "due"}}, "x"}});
  avvia();
  auto r = client_->apri_oggetto("k");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.valore().stato(), 200);
  EXPECT_EQ(r.valore().intestazione("etag"), "\"abc\"");
  EXPECT_EQ(r.valore().intestazione("x-amz-meta-mtime"), "1000");
  EXPECT_EQ(r.valore().intestazione("x-doppia"), "uno");
  EXPECT_FALSE(r.valore().intestazione("ETag"));  // names are looked up in lower case
  std::vector<std::string> doppie;
  for (const auto& [n, v] : r.valore().intestazioni()) {
    if (n == "x-doppia") doppie.push_back(v);
  }
  EXPECT_EQ(doppie, (std::vector<std::string>{"uno", "due"}));
}

TEST_F(ClientLocale, CorpoAPezziEConnessioniRiusate) {
  std::string grande(8 << 20, '\0');
  // i * 7 repeats every 256 bytes; adding i / 4096 shifts each block of 4 KiB by one, so
  // neighbouring blocks differ and a swapped or missing one is noticed.
  for (std::size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<char>(i * 7 + i / 4096);
  avvia([&](const RichiestaRicevuta& r) {
    if (r.bersaglio == "/secchio/grande") return RispostaFinta{200, {}, grande};
    return RispostaFinta{};
  });
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(client_->metti_oggetto("k" + std::to_string(i), "x", {}).ok());
  // Ten requests in a row share one connection, each finding the one that the previous request
  // gave back.
  EXPECT_EQ(server_->connessioni(), 1);
  EXPECT_EQ(client_->connessioni_aperte(), 1u);

  auto r = client_->apri_oggetto("grande");
  ASSERT_TRUE(r.ok());
  std::string letto;
  char pezzo[4000];
  while (true) {
    // A result of 0 is the end of the body, while a failure is a result that is not ok; the two
    // must not be confused.
    auto n = r.valore().leggi(pezzo, sizeof pezzo);
    ASSERT_TRUE(n.ok());
    if (n.valore() == 0) break;
    EXPECT_LE(n.valore(), sizeof pezzo);
    letto.append(pezzo, n.valore());
  }
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 8 MiB.
  EXPECT_TRUE(letto == grande);
  auto fine = r.valore().leggi(pezzo, sizeof pezzo);
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(fine.valore(), 0u);
  { auto consumata = std::move(r); }
  // The response was read to its end and then destroyed by the block above, which gives its
  // connection back. This request must find it there.
  ASSERT_TRUE(client_->metti_oggetto("dopo", "x", {}).ok());
  EXPECT_EQ(server_->connessioni(), 1);

  // Dropped halfway: that connection is closed, the next request opens one.
  {
    auto a = client_->apri_oggetto("grande");
    ASSERT_TRUE(a.ok());
    // Only the first 4000 bytes at most of 8 MiB are taken. The rest would still be arriving on
    // that connection, which therefore cannot serve another request.
    ASSERT_TRUE(a.valore().leggi(pezzo, sizeof pezzo).ok());
  }
  ASSERT_TRUE(client_->metti_oggetto("dopo", "x", {}).ok());
  EXPECT_EQ(server_->connessioni(), 2);
  // The count is of connections opened so far, not of those open now: the first has been closed
  // and is still included.
  EXPECT_EQ(client_->connessioni_aperte(), 2u);
}

TEST_F(ClientLocale, PiuFiliUnaConnessioneCiascuno) {
  avvia();
  std::vector<std::thread> fili;
  // Threads only count their failures here, and the test thread judges them after the join.
  std::atomic<int> falliti{0};
  for (int f = 0; f < 4; ++f) {
    fili.emplace_back([&, f] {
      for (int i = 0; i < 25; ++i) {
        if (!client_->metti_oggetto(fmt::format("f{}/{}", f, i), std::string(1000, 'x'), {}).ok()) ++falliti;
      }
    });
  }
  for (auto& f : fili) f.join();
  EXPECT_EQ(falliti.load(), 0);
  EXPECT_EQ(server_->ricevute().size(), 100u);
  // Each thread needs at most one connection at a time, and fewer than four suffice when threads
  // happen not to overlap.
  EXPECT_LE(server_->connessioni(), 4);
  // Both sides count the same connections, which shows that the client's own figure can be relied
  // on.
  EXPECT_EQ(client_->connessioni_aperte(), static_cast<uint64_t>(server_->connessioni()));
}

TEST_F(ClientLocale, CorpoInterrotto) {
  risposte({{200, {}, std::string(100000, 'z'), Modo::Tronca}});
  avvia();
  auto r = client_->scarica_oggetto("k");
  ASSERT_FALSE(r.ok());
  // The status line said 200, yet the failure has status 0, because it is the transfer that failed
  // and not the answer.
  EXPECT_EQ(r.errore().stato, 0);
  EXPECT_TRUE(r.errore().descrivi().starts_with("rete: ")) << r.errore().descrivi();
  EXPECT_EQ(server_->ricevute().size(), 1u);  // a body that fails is not asked again
}

TEST_F(ClientLocale, ChiusaSenzaRispostaERiprovata) {
  // A connection closed before any answer is retried like a 503, here with success after the first
  // wait.
  risposte({{0, {}, "", Modo::Chiudi}, {200, {}, "ok"}});
  avvia();
  auto r = client_->scarica_oggetto("k");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.valore(), "ok");
  EXPECT_EQ(attese(), (std::vector<std::chrono::milliseconds>{1000ms}));
}

TEST_F(ClientLocale, TempoScaduto) {
  avvia([](const RichiestaRicevuta&) { return RispostaFinta{200, {}, "", Modo::Silenzio}; });
  http::Cliente cliente;
  http::Intestazioni nessuna;
  auto inizio = std::chrono::steady_clock::now();
  // The last value is the time limit in seconds. The lower layer is called directly, without the
  // retries of ClientR2, so the limit applies once.
  auto t = cliente.invia(http::Richiesta{"GET", "https://tarvo.invalid/x", &nessuna, std::nullopt, 1});
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.errore().testo.find("imed out"), std::string::npos) << t.errore().testo;
  // definitivo tells the layer above whether another attempt makes sense; after a timeout it may.
  EXPECT_FALSE(t.errore().definitivo);
  // Far above the one second allowed, so that a slow machine does not fail the test, while a limit
  // that is ignored would.
  EXPECT_LT(std::chrono::steady_clock::now() - inizio, 10s);
}

// A server that trickles holds the request no longer than the slow-transfer
// rule allows (here under 1 KiB/s over 300 ms, to keep the test short), whether
// it trickles before the answer begins or inside its body. Time a response
// is held unread is not counted against it.
TEST_F(ClientLocale, TrasferimentoTroppoLento) {
  std::string lungo(10000, 'g');
  std::string normale(1 << 20, 'n');
  avvia([&](const RichiestaRicevuta& r) {
    if (r.bersaglio == "/testa") return RispostaFinta{200, {}, lungo, Modo::GocciaTesta};
    if (r.bersaglio == "/corpo") return RispostaFinta{200, {}, lungo, Modo::Goccia};
    return RispostaFinta{200, {}, normale};
  });
  http::Regolazioni regole;
  // At 1024 bytes per second a window of 300 ms must bring about 307 bytes. The trickling answers
  // stay below that and the ordinary one is well above.
  regole.byte_al_secondo = 1024;
  regole.finestra_lenta = 300ms;
  http::Cliente cliente(regole);
  http::Intestazioni nessuna;
  auto richiesta = [&](const char* url) { return http::Richiesta{"GET", url, &nessuna, std::nullopt, 30}; };
  // Reads until the empty piece that marks the end, and passes on the error of a read that fails.
  auto leggi_tutto = [](http::Trasferimento& t) -> Esito<std::string> {
    std::string letto;
    char pezzo[4096];
    while (true) {
      auto n = t.leggi(pezzo, sizeof pezzo);
      if (!n) return fallimento(std::move(n).errore());
      if (n.valore() == 0) return letto;
      letto.append(pezzo, n.valore());
    }
  };

  // Here the slowness comes before the answer has begun, so invia itself fails. For the next URL
  // invia succeeds and the same error appears later, while the body is read.
  auto testa = cliente.invia(richiesta("https://tarvo.invalid/testa"));
  ASSERT_FALSE(testa.ok());
  EXPECT_NE(testa.errore().testo.find("troppo lento"), std::string::npos) << testa.errore().testo;
  EXPECT_FALSE(testa.errore().definitivo);  // a slow network may be faster next time

  auto corpo = cliente.invia(richiesta("https://tarvo.invalid/corpo"));
  ASSERT_TRUE(corpo.ok()) << corpo.errore().testo;
  auto letto = leggi_tutto(*corpo.valore());
  ASSERT_FALSE(letto.ok());
  EXPECT_NE(letto.errore().find("troppo lento"), std::string::npos) << letto.errore();

  auto tenuta = cliente.invia(richiesta("https://tarvo.invalid/normale"));
  ASSERT_TRUE(tenuta.ok()) << tenuta.errore().testo;
  // The pause is longer than the window. If the clock of the rule ran while nobody was reading,
  // the first read afterwards would find too few bytes and fail.
  std::this_thread::sleep_for(400ms);  // held unread past a whole window
  auto tutto = leggi_tutto(*tenuta.valore());
  ASSERT_TRUE(tutto.ok()) << tutto.errore();
  EXPECT_EQ(tutto.valore().size(), normale.size());
}

TEST_F(ClientLocale, CaricaParte) {
  // Four answers in the order of the calls below: a normal ETag, none, one that is not ASCII and
  // one holding a tab. The second and third both give an empty text and not a failure, so the
  // caller has to check for it.
  risposte({{200, {{"ETag", "\"abc\""}}, ""}, {200, {}, ""}, {200, {{"ETag", "\"\xc3\xa8\""}}, ""},
            {200, {{"ETag", "\"a\tb\""}}, ""}});
  avvia();
  // The quotation marks belong to the ETag and are kept, as the request that completes the upload
  // sends them back.
  EXPECT_EQ(client_->carica_parte("k", "X", 12, "parte").valore(), "\"abc\"");
  EXPECT_EQ(client_->carica_parte("k", "X", 1, "").valore(), "");
  EXPECT_EQ(client_->carica_parte("k", "X", 2, "").valore(), "");
  EXPECT_EQ(client_->carica_parte("k", "X", 3, "").valore(), "\"a\tb\"");
  auto r = server_->ricevute();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].bersaglio, "/secchio/k?partNumber=12&uploadId=X");
  EXPECT_EQ(r[0].corpo, "parte");
}

TEST_F(ClientLocale, Multipart) {
  // One answer for each call below, in order. The fourth has status 200 but holds an error, after
  // an XML declaration and blank lines.
  risposte({{200, {}, "<InitiateMultipartUploadResult><UploadId>2~id/+=</UploadId></InitiateMultipartUploadResult>"},
            {200, {}, "<InitiateMultipartUploadResult></InitiateMultipartUploadResult>"},
            {200, {}, "<CompleteMultipartUploadResult><ETag>\"x-3\"</ETag></CompleteMultipartUploadResult>"},
            {200, {}, "<?xml version=\"1.0\"?>\n\n  <Error><Code>InternalError</Code><Message>tardi</Message></Error>"},
            {204, {}, ""}});
  avvia();
  auto id = client_->avvia_multipart("m", {{"mtime", "5"}});
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.valore(), "2~id/+=");
  auto senza = client_->avvia_multipart("m", {});
  ASSERT_FALSE(senza.ok());
  // The answer was a success without the element needed. The code names that element, and the
  // error is described as one of the network since no error status came with it.
  EXPECT_EQ(senza.errore().codice, "UploadId");
  EXPECT_EQ(senza.errore().descrivi(), "rete: risposta senza UploadId");
  ASSERT_TRUE(client_->completa_multipart("m", "2~id/+=", {"\"a\"", "\"b\"", "\"c\""}).ok());
  auto tardi = client_->completa_multipart("m", "2~id/+=", {"\"a\""});
  ASSERT_FALSE(tardi.ok());
  // S3 may report a failed completion inside a 200 whose status was already sent, so the body
  // decides. The description keeps the status that was received.
  EXPECT_EQ(tardi.errore().descrivi(), "R2 200 InternalError: tardi");
  ASSERT_TRUE(client_->annulla_multipart("m", "2~id/+=").ok());

  auto r = server_->ricevute();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].metodo, "POST");
  EXPECT_EQ(r[0].bersaglio, "/secchio/m?uploads=");
  EXPECT_EQ(r[0].intestazione("content-type"), "application/octet-stream");
  EXPECT_EQ(r[0].intestazione("x-amz-meta-mtime"), "5");
  EXPECT_EQ(r[0].intestazione("content-length"), "0");
  // The upload id is the server's own text and is encoded as a query value: the tilde stays, while
  // slash, plus and equals sign are escaped.
  EXPECT_EQ(r[2].bersaglio, "/secchio/m?uploadId=2~id%2F%2B%3D");
  EXPECT_EQ(r[2].intestazione("content-type"), "application/xml");
  // Part numbers are the positions in the list, counted from 1, so the caller must pass the ETags
  // in the order of the parts.
  EXPECT_EQ(r[2].corpo,
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"a\"</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>\"b\"</ETag></Part>"
            "<Part><PartNumber>3</PartNumber><ETag>\"c\"</ETag></Part></CompleteMultipartUpload>");
  EXPECT_EQ(r[4].metodo, "DELETE");
  EXPECT_EQ(r[4].bersaglio, "/secchio/m?uploadId=2~id%2F%2B%3D");
}

TEST_F(ClientLocale, Copia) {
  risposte({{200, {}, "<CopyObjectResult><ETag>abc</ETag></CopyObjectResult>"},
            {200, {}, "<Error><Code>SlowDown</Code><Message>riprova</Message></Error>"},
            {404, {}, "<Error><Code>NoSuchKey</Code><Message>no</Message></Error>"}});
  avvia();
  // Sources known to be small: one CopyObject each, no HeadObject first.
  ASSERT_TRUE(client_->copia_oggetto("p/attuale/s/a b.txt", "p/versioni/s/a b.txt@1", 10).ok());
  auto errore200 = client_->copia_oggetto("a", "b", 0);
  ASSERT_FALSE(errore200.ok());
  // As with a completion, a copy answered with 200 can hold an error. Judged by its status alone,
  // it would be taken for done.
  EXPECT_EQ(errore200.errore().codice, "SlowDown");
  auto mancante = client_->copia_oggetto("a", "b", 1);
  ASSERT_FALSE(mancante.ok());
  EXPECT_EQ(mancante.errore().stato, 404);
  auto r = server_->ricevute();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].metodo, "PUT");
  EXPECT_EQ(r[0].bersaglio, "/secchio/p/versioni/s/a%20b.txt%401");
  // The source is written as bucket and key without a leading slash, with the same
  // percent-encoding as a path.
  EXPECT_EQ(r[0].intestazione("x-amz-copy-source"), "secchio/p/attuale/s/a%20b.txt");
  // A copy is a PUT without content, and still states its length.
  EXPECT_EQ(r[0].intestazione("content-length"), "0");
  EXPECT_EQ(r[0].corpo, "");
}

TEST_F(ClientLocale, ElencoSuPiuPagine) {
  risposte({{200, {},
             "<L><IsTruncated>true</IsTruncated><NextContinuationToken>p/b c+d</NextContinuationToken>"
             "<Contents><Key>p/a</Key><Size>1</Size></Contents></L>"},
            {200, {},
             "<L><IsTruncated>false</IsTruncated><NextContinuationToken>ignorato</NextContinuationToken>"
             "<Contents><Key>p/b c+d</Key><Size>2</Size></Contents><Contents><Key>p/e</Key><Size>3</Size></Contents>"
             "</L>"}});
  avvia();
  auto e = client_->elenca_oggetti("p/versioni/s/a b.txt");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.valore(), (std::vector<std::pair<std::string, uint64_t>>{{"p/a", 1}, {"p/b c+d", 2}, {"p/e", 3}}));
  auto r = server_->ricevute();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].bersaglio, "/secchio?encoding-type=url&list-type=2&prefix=p%2Fversioni%2Fs%2Fa%20b.txt");
  EXPECT_EQ(r[1].bersaglio,
            "/secchio?continuation-token=p%2Fb%20c%2Bd&encoding-type=url&list-type=2&prefix=p%2Fversioni%2Fs%2Fa%20b.txt");
}

TEST_F(ClientLocale, ElencoFallitoSenzaRisultatiParziali) {
  // The first page is good and the second is broken XML. The result must be the error alone,
  // without the key already received.
  risposte({{200, {}, "<L><IsTruncated>true</IsTruncated><NextContinuationToken>t</NextContinuationToken>"
                      "<Contents><Key>a</Key></Contents></L>"},
            {200, {}, "<L><Contents></L>"}});
  avvia();
  auto e = client_->elenca_oggetti("");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.errore().codice, "xml");
  EXPECT_TRUE(e.errore().descrivi().starts_with("rete: ")) << e.errore().descrivi();
  // Truncated without a token: the rest cannot be asked for, and what came
  // so far is not the whole listing.
  risposte({{200, {}, "<L><IsTruncated>true</IsTruncated><Contents><Key>a</Key></Contents></L>"}});
  auto fermo = client_->elenca_oggetti("");
  ASSERT_FALSE(fermo.ok());
  EXPECT_EQ(fermo.errore().descrivi(), "rete: elenco interrotto: token di continuazione mancante");
  EXPECT_EQ(server_->ricevute().size(), 3u);
}

// An error answer with an endless body: its code and message come from the
// start, the rest is not read on any of the five attempts.
TEST_F(ClientLocale, CorpoDiErroreLettoSoloAllInizio) {
  const uint64_t GIGA = uint64_t{1} << 30;
  // The useful text comes first and filler follows up to 1 GiB, on each of the attempts.
  RispostaFinta enorme{503, {}, "<Error><Code>SlowDown</Code><Message>piano</Message></Error>", Modo::Enorme, GIGA};
  avvia([&](const RichiestaRicevuta&) { return enorme; });
  auto r = client_->scarica_oggetto("k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore().descrivi(), "R2 503 SlowDown: piano");
  EXPECT_EQ(server_->ricevute().size(), 5u);
  // What the server got into the sockets before each attempt was dropped.
  EXPECT_LT(server_->byte_inviati(), uint64_t{64} << 20);
}

// An object store in miniature for copies: sources by key (HEAD gives
// their length and metadata), multipart uploads whose parts are copied from
// ranges of a source, and a fault a case may put on any request.
class CopieFinte {
 public:
  std::map<std::string, std::string> sorgenti;  // key -> content
  // Consulted before anything else; without a value the request gets its normal answer.
  std::function<std::optional<RispostaFinta>(const RichiestaRicevuta&)> guasto;

  RispostaFinta rispondi(const RichiestaRicevuta& r) {
    if (guasto) {
      if (auto g = guasto(r)) return *g;
    }
    // The target must start with the bucket and a slash: substr throws on the bare bucket. Keys
    // are looked up as they appear in the target, still percent-encoded, so the tests use plain
    // names.
    std::string chiave = r.bersaglio.substr(std::string("/secchio/").size());
    chiave = chiave.substr(0, chiave.find('?'));
    if (r.metodo == "HEAD") {
      auto it = sorgenti.find(chiave);
      if (it == sorgenti.end()) return RispostaFinta{404, {}, ""};
      // The content gives the answer its length; the body itself is not sent in reply to HEAD.
      return RispostaFinta{200, {{"x-amz-meta-mtime", "7"}, {"x-amz-meta-size", "90"}}, it->second};
    }
    // The upload's start has "?uploads" and its completion "?uploadId", so the search tells them
    // apart and the completion falls through to the last POST below.
    if (r.metodo == "POST" && r.bersaglio.find("?uploads") != std::string::npos) {
      return RispostaFinta{200, {}, "<InitiateMultipartUploadResult><UploadId>u1</UploadId></InitiateMultipartUploadResult>"};
    }
    if (r.metodo == "PUT" && r.bersaglio.find("partNumber=") != std::string::npos) {
      std::string numero = r.bersaglio.substr(r.bersaglio.find("partNumber=") + 11);
      numero = numero.substr(0, numero.find('&'));
      // The quotation marks are written as entities and the part number is put into the ETag. A
      // test can therefore check both the decoding and the order in the final list.
      return RispostaFinta{200, {}, "<CopyPartResult><ETag>&quot;e" + numero + "&quot;</ETag></CopyPartResult>"};
    }
    // A PUT that reaches this line has no part number and is a copy in one piece, so this test
    // must stay after the one above.
    if (r.metodo == "PUT") return RispostaFinta{200, {}, "<CopyObjectResult/>"};
    if (r.metodo == "POST") return RispostaFinta{200, {}, "<CompleteMultipartUploadResult/>"};
    return RispostaFinta{204, {}, ""};
  }
};

// "METHOD target" of each request, with the copy range of a part copy.
std::vector<std::string> in_breve(const std::vector<RichiestaRicevuta>& ricevute) {
  std::vector<std::string> v;
  for (const auto& r : ricevute) {
    std::string riga = r.metodo + " " + r.bersaglio;
    // Only part copies carry this header; other requests stay at method and target.
    if (auto i = r.intestazione("x-amz-copy-source-range")) riga += " " + *i;
    v.push_back(riga);
  }
  return v;
}

TEST_F(ClientLocale, CopiaAPartiDiUnaSorgenteGrande) {
  CopieFinte s3;
  s3.sorgenti["grande"] = std::string(100, 'x');
  avvia([&](const RichiestaRicevuta& r) { return s3.rispondi(r); });
  // These rules copy whole up to 64 bytes and otherwise in parts of 40, so a source of 100 bytes
  // takes the route meant for very large ones. The waits do nothing here.
  ClientR2 c = ClientR2::nuovo("https://tarvo.invalid", "AKID", SEGRETO, "secchio", [](std::chrono::milliseconds) {},
                               RegoleCopia{64, 40});
  auto fatto = c.copia_oggetto("grande", "copia");
  ASSERT_TRUE(fatto) << fatto.errore().descrivi();
  auto r = server_->ricevute();
  // No size was passed, so HEAD supplies it: 100 is above 64 and gives the ranges 0-39, 40-79 and
  // 80-99, with both ends included.
  EXPECT_EQ(in_breve(r), (std::vector<std::string>{
                             "HEAD /secchio/grande",
                             "POST /secchio/copia?uploads=",
                             "PUT /secchio/copia?partNumber=1&uploadId=u1 bytes=0-39",
                             "PUT /secchio/copia?partNumber=2&uploadId=u1 bytes=40-79",
                             "PUT /secchio/copia?partNumber=3&uploadId=u1 bytes=80-99",
                             "POST /secchio/copia?uploadId=u1",
                         }));
  // The copy keeps the source's metadata, which parts do not carry.
  EXPECT_EQ(r[1].intestazione("x-amz-meta-mtime"), "7");
  EXPECT_EQ(r[1].intestazione("x-amz-meta-size"), "90");
  EXPECT_EQ(r[1].intestazione("content-type"), "application/octet-stream");
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(r[i].intestazione("x-amz-copy-source"), "secchio/grande");
    EXPECT_EQ(r[i].intestazione("content-length"), "0");
  }
  // The completion lists the ETags in part order, with their entities turned back into quotation
  // marks.
  EXPECT_EQ(r[5].corpo, corpo_completamento({"\"e1\"", "\"e2\"", "\"e3\""}));
}

TEST_F(ClientLocale, CopiaAPartiCheFallisce) {
  const RispostaFinta GUASTO{500, {}, "<Error><Code>InternalError</Code><Message>guasto</Message></Error>"};
  const RispostaFinta ERRORE_IN_200{200, {}, "<Error><Code>InternalError</Code><Message>tardi</Message></Error>"};
  struct Caso {
    const char* nome;
    std::string metodo;  // the request that meets the fault...
    std::string dove;    // ...when its target holds this
    RispostaFinta risposta;
    std::string errore;
    uint16_t stato;
    bool annullato;  // the multipart upload is aborted at the end
  };
  // The upload must be aborted exactly when it was started. The first two cases fail before there
  // is an id, so no DELETE may follow; the others fail with an upload open, during a part or at
  // its completion.
  const Caso casi[] = {
      {"sorgente sparita", "HEAD", "grande", RispostaFinta{404, {}, ""}, "R2 404 : ", 404, false},
      {"avvio rifiutato", "POST", "uploads",
       RispostaFinta{403, {}, "<Error><Code>AccessDenied</Code><Message>no</Message></Error>"},
       "R2 403 AccessDenied: no", 403, false},
      {"parte che non riesce", "PUT", "partNumber=2", GUASTO, "R2 500 InternalError: guasto", 500, true},
      {"parte con errore in un 200", "PUT", "partNumber=1", ERRORE_IN_200, "R2 200 InternalError: tardi", 200, true},
      {"parte senza ETag", "PUT", "partNumber=3", RispostaFinta{200, {}, "<CopyPartResult/>"},
       "rete: risposta senza ETag", 0, true},
      {"sorgente sparita a metà", "PUT", "partNumber=2",
       RispostaFinta{404, {}, "<Error><Code>NoSuchKey</Code><Message>via</Message></Error>"},
       "R2 404 NoSuchKey: via", 404, true},
      {"completamento con errore in un 200", "POST", "uploadId=", ERRORE_IN_200, "R2 200 InternalError: tardi", 200,
       true},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    CopieFinte s3;
    s3.sorgenti["grande"] = std::string(100, 'x');
    s3.guasto = [&](const RichiestaRicevuta& r) -> std::optional<RispostaFinta> {
      // "uploads" matches only the start, and "uploadId=" with POST only the completion, so each
      // fault strikes a single step. It strikes every repetition of that step too, so retrying the
      // 500 does not get past it.
      if (r.metodo == c.metodo && r.bersaglio.find(c.dove) != std::string::npos) return c.risposta;
      return std::nullopt;
    };
    avvia([&](const RichiestaRicevuta& r) { return s3.rispondi(r); });
    ClientR2 client = ClientR2::nuovo("https://tarvo.invalid", "AKID", SEGRETO, "secchio",
                                      [](std::chrono::milliseconds) {}, RegoleCopia{64, 40});
    auto fatto = client.copia_oggetto("grande", "copia");
    ASSERT_FALSE(fatto);
    // The error returned is the one that stopped the copy, not the outcome of the DELETE sent
    // after it.
    EXPECT_EQ(fatto.errore().descrivi(), c.errore);
    EXPECT_EQ(fatto.errore().stato, c.stato);
    auto r = in_breve(server_->ricevute());
    ASSERT_FALSE(r.empty());
    // The abort has to be the last request as well as the only DELETE: a part sent after it would
    // be lost work.
    EXPECT_EQ(r.back() == "DELETE /secchio/copia?uploadId=u1", c.annullato) << r.back();
    EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const std::string& x) { return x.starts_with("DELETE"); }),
              c.annullato ? 1 : 0);
    TearDown();
  }
}

// The size the caller expects spares the HeadObject when it is clearly
// small enough; otherwise the store's own figure decides.
TEST_F(ClientLocale, QuandoLaCopiaChiedeLaDimensione) {
  struct Caso {
    std::optional<uint64_t> attesa;
    std::size_t vera;  // the source's size in the store
    std::vector<std::string> richieste;
  };
  const std::string COPIA = "PUT /secchio/copia";
  const std::vector<std::string> A_PARTI = {
      "HEAD /secchio/s",
      "POST /secchio/copia?uploads=",
      "PUT /secchio/copia?partNumber=1&uploadId=u1 bytes=0-3999",
      "PUT /secchio/copia?partNumber=2&uploadId=u1 bytes=4000-6400",
      "POST /secchio/copia?uploadId=u1",
  };
  // With a limit of 6400 the expected size spares the HEAD up to 6300, and from 6301 on the store
  // is asked. A true size of exactly 6400 is still copied whole, while 6401 is split into 4000 and
  // 2401 bytes. In the third row the source has outgrown the limit, but nobody looks.
  const Caso casi[] = {
      {10, 10, {COPIA}},
      {6300, 6300, {COPIA}},  // within the margin a container may add
      {6300, 6401, {COPIA}},  // the caller's figure is trusted
      {6301, 6400, {"HEAD /secchio/s", COPIA}},
      {std::nullopt, 10, {"HEAD /secchio/s", COPIA}},
      {std::nullopt, 6401, A_PARTI},
      {6401, 6401, A_PARTI},
      {1, 0, {COPIA}},
  };
  for (const Caso& c : casi) {
    // An unknown size is shown as 0, in the trace only.
    SCOPED_TRACE(fmt::format("{} attesi, {} veri", c.attesa.value_or(0), c.vera));
    CopieFinte s3;
    s3.sorgenti["s"] = std::string(c.vera, 'x');
    avvia([&](const RichiestaRicevuta& r) { return s3.rispondi(r); });
    ClientR2 client = ClientR2::nuovo("https://tarvo.invalid", "AKID", SEGRETO, "secchio",
                                      [](std::chrono::milliseconds) {}, RegoleCopia{6400, 4000});
    auto fatto = client.copia_oggetto("s", "copia", c.attesa);
    EXPECT_TRUE(fatto) << fatto.errore().descrivi();
    EXPECT_EQ(in_breve(server_->ricevute()), c.richieste);
    TearDown();
  }
}

// Whatever is read whole stops at its cap: nothing past it is held, and the
// failure says what was refused.
TEST_F(ClientLocale, LettureIntereLimitate) {
  const uint64_t MIB = uint64_t{1} << 20;
  RispostaFinta risposta;
  avvia([&](const RichiestaRicevuta&) {
    // One server serves all the cases, so the answer changes under the same lock with which the
    // loop below sets it.
    std::lock_guard<std::mutex> g(guardia_);
    return risposta;
  });
  // a_pezzi chooses between a body sent in chunks, whose size is discovered only by reading, and
  // one whose length is announced in the headers. The limits have to hold for both.
  auto enorme = [](uint64_t lunghezza, bool a_pezzi, std::string inizio = "") {
    RispostaFinta r{200, {}, std::move(inizio), Modo::Enorme, lunghezza};
    r.a_pezzi = a_pezzi;
    return r;
  };
  using Operazione = std::function<std::optional<ErroreR2>(const ClientR2&)>;
  auto scarica = [](uint64_t massimo) -> Operazione {
    // massimo is captured by value because the operation runs long after scarica has returned.
    return [massimo](const ClientR2& c) -> std::optional<ErroreR2> {
      auto r = c.scarica_oggetto("p/grande", massimo);
      if (r) return std::nullopt;
      return r.errore();
    };
  };
  // Reduces results of different types to their error alone, so that one table can hold different
  // operations.
  auto esito = [](auto r) -> std::optional<ErroreR2> {
    if (r) return std::nullopt;
    return r.errore();
  };
  struct Caso {
    const char* nome;
    RispostaFinta risposta;
    Operazione operazione;
    const char* errore;  // nullptr: success
  } casi[] = {
      {"oggetto dichiarato oltre il limite di serie", enorme(2 * 1024 * MIB, false),
       [&](const ClientR2& c) { return esito(c.scarica_oggetto("p/grande")); },
       "rete: oggetto p/grande più grande di 268435456 byte: non scaricato"},
      {"oggetto a pezzi oltre il limite", enorme(64 * MIB, true), scarica(MIB),
       "rete: oggetto p/grande più grande di 1048576 byte: non scaricato"},
      {"oggetto di esattamente il limite", enorme(MIB, true), scarica(MIB), nullptr},
      {"un byte oltre il limite", enorme(MIB + 1, false), scarica(MIB),
       "rete: oggetto p/grande più grande di 1048576 byte: non scaricato"},
      {"limite zero, oggetto vuoto", RispostaFinta{200, {}, ""}, scarica(0), nullptr},
      {"pagina dell'elenco enorme", enorme(1024 * MIB, true, "<ListBucketResult>"),
       [&](const ClientR2& c) { return esito(c.elenca_oggetti("p/")); },
       "rete: risposta più grande di 16777216 byte: non letta"},
      // Small answers of success are judged by their start.
      {"copia con risposta enorme", enorme(1024 * MIB, false, "<CopyObjectResult>"),
       [&](const ClientR2& c) { return esito(c.copia_oggetto("a", "b")); }, nullptr},
      {"copia con errore in testa a una risposta enorme",
       enorme(1024 * MIB, true, "<Error><Code>InternalError</Code><Message>tardi</Message></Error>"),
       [&](const ClientR2& c) { return esito(c.copia_oggetto("a", "b")); }, "R2 200 InternalError: tardi"},
      {"avvio multipart con risposta enorme", enorme(1024 * MIB, true, "<UploadId>id-1</UploadId>"),
       [&](const ClientR2& c) { return esito(c.avvia_multipart("m", {})); }, nullptr},
  };
  for (Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    {
      std::lock_guard<std::mutex> g(guardia_);
      // Set before the operation starts and under the lock, since the server may read it as soon
      // as a request arrives.
      risposta = c.risposta;
    }
    // The server's counter keeps growing from case to case, so only the difference belongs to this
    // one.
    uint64_t prima = server_->byte_inviati();
    auto errore = c.operazione(*client_);
    if (c.errore == nullptr) {
      EXPECT_FALSE(errore) << errore->descrivi();
    } else {
      ASSERT_TRUE(errore);
      EXPECT_EQ(errore->descrivi(), c.errore);
      // In this table the failures without a status are exactly those of size, and they carry a
      // code by which callers can tell them from network trouble. The error reported inside a 200
      // keeps its status and has another code.
      EXPECT_EQ(errore->stato == 0, errore->codice == CODICE_DIMENSIONE) << errore->codice;
    }
    // Room for the 16 MiB page of a listing plus what the sockets hold. The first object has a
    // limit of 256 MiB, so staying below 32 shows that it is refused on its declared length,
    // before its body is read.
    EXPECT_LT(server_->byte_inviati() - prima, 32 * MIB);
  }
}

// A listing that would never end or would end short: truncated pages whose
// token is missing, empty or came before. The server gives up after 50 pages so that a client that
// loops still ends.
TEST_F(ClientLocale, ElencoSenzaFineInterrotto) {
  // Every page claims to be truncated, so only the token can bring the listing to an end.
  auto pagina = [](const char* gettone) {
    return fmt::format("<L><IsTruncated>true</IsTruncated><NextContinuationToken>{}</NextContinuationToken>"
                       "<Contents><Key>k</Key><Size>1</Size></Contents></L>",
                       gettone);
  };
  struct Caso {
    const char* nome;
    // With the tokens "a" and "b" in turn, the third answer brings "a" again. Comparing with the
    // previous token alone would miss it, so all those received must be remembered.
    std::vector<std::string> pagine;  // in turn, over and over
    const char* errore;
    std::size_t richieste;
  } casi[] = {
      {"token ripetuto", {pagina("t1")}, "rete: elenco interrotto: token di continuazione già ricevuto", 2},
      {"token in giro", {pagina("a"), pagina("b")}, "rete: elenco interrotto: token di continuazione già ricevuto", 3},
      // An undefined reference makes the text empty; an element with no text
      // at all is no token, which cannot be followed either.
      {"token vuoto", {pagina("&nessuno;")}, "rete: elenco interrotto: token di continuazione vuoto", 1},
      {"token senza testo", {pagina("")}, "rete: elenco interrotto: token di continuazione mancante", 1},
      {"token assente",
       {"<L><IsTruncated>true</IsTruncated><Contents><Key>k</Key><Size>1</Size></Contents></L>"},
       "rete: elenco interrotto: token di continuazione mancante",
       1},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // Atomic because the handler counts on the server's side while the test thread waits.
    std::atomic<std::size_t> n{0};
    avvia([&](const RichiestaRicevuta&) {
      std::size_t i = n++;
      // A 404 is not retried, so a client that follows the tokens for ever ends here, with an
      // error that does not match the expected one.
      if (i >= 50) return RispostaFinta{404, {}, "<Error><Code>Basta</Code></Error>"};
      return RispostaFinta{200, {}, c.pagine[i % c.pagine.size()]};
    });
    auto e = client_->elenca_oggetti("");
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.errore().descrivi(), c.errore);
    EXPECT_EQ(server_->ricevute().size(), c.richieste);
    TearDown();
  }
}

TEST(Operazioni, TempiEParti) {
  // A request has 180 seconds, and 60 more for each whole part size in its body: one byte short of
  // a part adds nothing, and 40 MiB add two steps.
  EXPECT_EQ(secondi_per_corpo(0), 180u);
  EXPECT_EQ(secondi_per_corpo(DIMENSIONE_PARTE - 1), 180u);
  EXPECT_EQ(secondi_per_corpo(DIMENSIONE_PARTE), 240u);
  EXPECT_EQ(secondi_per_corpo(40ull << 20), 300u);
  const uint64_t P = DIMENSIONE_PARTE;
  struct {
    std::vector<uint64_t> parti;
    bool conformi;
  } casi[] = {{{P, P, P}, true},     {{P, P, 1}, true},         {{5}, true},      {{0}, true},
              {{}, false},           {{P, P - 1, 1}, false},    {{P, P + 1}, false}, {{P + 1}, false},
              {{P, 0}, false},       {{P - 1, P - 1}, false}};
  for (const auto& c : casi) EXPECT_EQ(parti_conformi(c.parti), c.conformi) << c.parti.size();

  // A download's time grows with its object: an hour, plus a second for
  // every 16 KiB, never wrapping.
  EXPECT_EQ(secondi_per_scaricamento(0), 3600u);
  EXPECT_EQ(secondi_per_scaricamento(16 * 1024 - 1), 3600u);
  EXPECT_EQ(secondi_per_scaricamento(16 * 1024), 3601u);
  EXPECT_EQ(secondi_per_scaricamento(50ull << 30), 3600u + (50ull << 30) / (16 * 1024));
  // The sum would pass the largest value and wrap to a tiny time limit; it stops at the maximum
  // instead.
  EXPECT_EQ(secondi_per_scaricamento(UINT64_MAX, TempoScaricamento{UINT64_MAX - 1, 1}), UINT64_MAX);
  // The rule's values are the base time and the bytes per second: 1 + 100 / 8 gives 13, with the
  // remainder dropped.
  EXPECT_EQ(secondi_per_scaricamento(100, TempoScaricamento{1, 8}), 13u);
}

TEST(Operazioni, IntervalliDiUnaCopiaAParti) {
  using Intervalli = std::vector<std::pair<uint64_t, uint64_t>>;
  const uint64_t GIB = uint64_t{1} << 30;
  // Ranges include both ends, as the copy header does, so an empty source has no range that could
  // describe it, and one byte is {0, 0}.
  EXPECT_EQ(intervalli_copia(0, 10), Intervalli{});
  EXPECT_EQ(intervalli_copia(1, 10), (Intervalli{{0, 0}}));
  EXPECT_EQ(intervalli_copia(10, 10), (Intervalli{{0, 9}}));
  EXPECT_EQ(intervalli_copia(25, 10), (Intervalli{{0, 9}, {10, 19}, {20, 24}}));
  // Never more than 10,000 parts: larger ones then.
  auto molti = intervalli_copia(20001, 1);
  // Parts of one byte would be 20001, and parts of two 10001, still one too many. Three bytes give
  // 20001 / 3 = 6667 parts.
  ASSERT_EQ(molti.size(), 6667u);
  EXPECT_EQ(molti[0], (std::pair<uint64_t, uint64_t>{0, 2}));
  EXPECT_EQ(molti.back(), (std::pair<uint64_t, uint64_t>{19998, 20000}));
  // Never larger than the 5 GiB a part copy may take.
  auto grandi = intervalli_copia(11 * GIB, 8 * GIB);
  // The 8 GiB asked for are reduced to 5, so 11 GiB become parts of 5, 5 and 1.
  EXPECT_EQ(grandi, (Intervalli{{0, 5 * GIB - 1}, {5 * GIB, 10 * GIB - 1}, {10 * GIB, 11 * GIB - 1}}));
  // The defaults on a file of 5 GiB and one byte.
  EXPECT_EQ(intervalli_copia(COPIA_INTERA_MASSIMA + 1, PARTE_COPIA).size(), 6u);
}

}  // namespace
}  // namespace motore::r2
