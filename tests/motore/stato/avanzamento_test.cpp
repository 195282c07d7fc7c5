#include "motore/stato/avanzamento.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <thread>

#include "motore/json/record.hpp"

namespace motore::stato {
namespace {

// A whole record as the start and the end of a backup leave it.
Avanzamento azzerato(std::string fase, std::optional<std::string> iniziato = std::nullopt) {
  Avanzamento a;
  a.fase = std::move(fase);
  a.iniziato = std::move(iniziato);
  return a;
}

TEST(Avanzamento, FormaJsonVuota) {
  // What the desktop page gets before any run: every key, iniziato null.
  EXPECT_EQ(testo_json(Avanzamento{}),
            R"({"fase":"","sorgente":"","fileCorrenti":[],"fatti":0,"daFare":0,"byteFatti":0,"byteDaFare":0,)"
            R"("iniziato":null})");
}

TEST(Avanzamento, FormaJsonPiena) {
  Avanzamento a;
  a.fase = "attesa-corrente";
  a.sorgente = "doc";
  a.fileCorrenti = {"doc/a \"b\".txt", "doc/caff\xC3\xA8\\x\n"};
  a.fatti = 3;
  a.daFare = 18446744073709551615u;
  a.byteFatti = 1024;
  a.byteDaFare = 0;
  a.iniziato = "2026-05-01T12:00:00.250+00:00";
  constexpr std::string_view ATTESO =
      R"({"fase":"attesa-corrente","sorgente":"doc","fileCorrenti":["doc/a \"b\".txt","doc/caff)"
      "\xC3\xA8"
      R"(\\x\n"],"fatti":3,"daFare":18446744073709551615,"byteFatti":1024,"byteDaFare":0,)"
      R"("iniziato":"2026-05-01T12:00:00.250+00:00"})";
  EXPECT_EQ(testo_json(a), ATTESO);

  // The same text reads back to the same record, null as absent.
  auto letto = json::leggi_testo<Avanzamento>(ATTESO);
  ASSERT_TRUE(letto) << letto.errore();
  EXPECT_EQ(*letto, a);
  auto vuoto = json::leggi_testo<Avanzamento>(testo_json(Avanzamento{}));
  ASSERT_TRUE(vuoto) << vuoto.errore();
  EXPECT_EQ(*vuoto, Avanzamento{});
}

// One backup of two sources told step by step, with the record after each.
TEST(StatoCondiviso, GliScrittoriDiUnSalvataggio) {
  auto s = std::make_shared<StatoCondiviso>();
  EXPECT_FALSE(s->pausa.load());
  EXPECT_FALSE(s->uscita.load());
  EXPECT_EQ(s->leggi(), Avanzamento{});

  struct Passo {
    const char* cosa;
    std::function<void(StatoCondiviso&)> fai;
    std::function<void(Avanzamento&)> atteso;  // changes from the previous record
  };
  const std::string INIZIO = "2026-05-01T12:00:00+00:00";
  const Passo passi[] = {
      {"inizio", [&](StatoCondiviso& x) { x.inizia_salvataggio(INIZIO); },
       [&](Avanzamento& a) {
         a.fase = "scansione";
         a.iniziato = INIZIO;
       }},
      {"sorgente doc", [](StatoCondiviso& x) { x.inizia_sorgente("doc"); }, [](Avanzamento& a) { a.sorgente = "doc"; }},
      {"in coda", [](StatoCondiviso& x) { x.aggiungi_da_fare(3, 300); },
       [](Avanzamento& a) {
         a.daFare = 3;
         a.byteDaFare = 300;
       }},
      {"caricamento", [](StatoCondiviso& x) { x.imposta_fase(FASE_CARICAMENTO); },
       [](Avanzamento& a) { a.fase = "caricamento"; }},
      {"due file iniziati",
       [](StatoCondiviso& x) {
         x.inizia_file("doc/a");
         x.inizia_file("doc/b");
       },
       [](Avanzamento& a) {
         a.fileCorrenti = {"doc/a", "doc/b"};
       }},
      {"invariato, mai elencato", [](StatoCondiviso& x) { x.conta_invariato(100); },
       [](Avanzamento& a) {
         a.fatti = 1;
         a.byteFatti = 100;
       }},
      {"a finito", [](StatoCondiviso& x) { x.finisci_file("doc/a", 120); },
       [](Avanzamento& a) {
         a.fileCorrenti = {"doc/b"};
         a.fatti = 2;
         a.byteFatti = 220;
       }},
      {"b finito", [](StatoCondiviso& x) { x.finisci_file("doc/b", 80); },
       [](Avanzamento& a) {
         a.fileCorrenti = {};
         a.fatti = 3;
         a.byteFatti = 300;
       }},
      // Between two sources fatti may equal daFare while the run goes on.
      {"sorgente foto", [](StatoCondiviso& x) { x.inizia_sorgente("foto"); },
       [](Avanzamento& a) {
         a.fase = "scansione";
         a.sorgente = "foto";
       }},
      {"niente in coda", [](StatoCondiviso& x) { x.aggiungi_da_fare(0, 0); }, [](Avanzamento&) {}},
      {"attesa", [](StatoCondiviso& x) { x.imposta_fase(FASE_ATTESA_CPU); },
       [](Avanzamento& a) { a.fase = "attesa-cpu"; }},
      {"fine", [](StatoCondiviso& x) { x.concludi_salvataggio(); }, [](Avanzamento& a) { a = azzerato("inattivo"); }},
  };
  Avanzamento atteso;
  for (const Passo& p : passi) {
    p.fai(*s);
    p.atteso(atteso);
    EXPECT_EQ(s->leggi(), atteso) << p.cosa << ": " << testo_json(s->leggi());
  }
  EXPECT_EQ(testo_json(s->leggi()),
            R"({"fase":"inattivo","sorgente":"","fileCorrenti":[],"fatti":0,"daFare":0,"byteFatti":0,)"
            R"("byteDaFare":0,"iniziato":null})");

  // The next backup starts from a clean record again.
  s->inizia_salvataggio("2026-05-01T13:00:00+00:00");
  EXPECT_EQ(s->leggi(), azzerato("scansione", "2026-05-01T13:00:00+00:00"));
}

TEST(StatoCondiviso, FileCorrentiEContatori) {
  StatoCondiviso s;
  // Two threads never store the same file, but a name may repeat across
  // sources' entries: only one entry leaves per finished file.
  s.inizia_file("doc/x");
  s.inizia_file("doc/y");
  s.inizia_file("doc/x");
  s.finisci_file("doc/x", 1);
  EXPECT_EQ(s.leggi().fileCorrenti, (std::vector<std::string>{"doc/y", "doc/x"}));
  // A file cut short before it was listed still counts as done.
  s.finisci_file("doc/mai", 5);
  EXPECT_EQ(s.leggi().fatti, 2u);
  EXPECT_EQ(s.leggi().byteFatti, 6u);
  // Sums stop at the largest value.
  s.aggiungi_da_fare(UINT64_MAX, UINT64_MAX);
  s.aggiungi_da_fare(1, 1);
  EXPECT_EQ(s.leggi().daFare, UINT64_MAX);
  EXPECT_EQ(s.leggi().byteDaFare, UINT64_MAX);
}

TEST(StatoCondiviso, UnoScrittoreCheFallisceRompeIlRecordSenzaFermareNessuno) {
  StatoCondiviso s;
  s.inizia_salvataggio("2026-05-01T12:00:00+00:00");
  s.inizia_file("doc/a");
  ASSERT_EQ(s.leggi().fileCorrenti.size(), 1u);

  // A writer fails half way through its update.
  s.aggiorna([](Avanzamento& a) {
    a.fatti = 7;
    throw std::bad_alloc();
  });
  // Readers see the empty record, writers are skipped, nothing is thrown.
  EXPECT_EQ(s.leggi(), Avanzamento{});
  s.inizia_sorgente("foto");
  s.finisci_file("doc/a", 10);
  s.concludi_salvataggio();
  EXPECT_EQ(s.leggi(), Avanzamento{});
  // The flags stay usable.
  s.pausa = true;
  EXPECT_TRUE(s.pausa.load());
}

TEST(StatoCondiviso, ScrittoriELettoriInsieme) {
  StatoCondiviso s;
  s.inizia_salvataggio("2026-05-01T12:00:00+00:00");
  constexpr int THREAD = 4;
  constexpr int FILE_PER_THREAD = 200;
  s.aggiungi_da_fare(THREAD * FILE_PER_THREAD, THREAD * FILE_PER_THREAD * 10);
  std::atomic<bool> fine{false};
  std::thread lettore([&] {
    while (!fine.load()) {
      Avanzamento a = s.leggi();
      // Every copy is whole: no file is counted before it leaves the list.
      EXPECT_LE(a.fatti + a.fileCorrenti.size(), a.daFare);
      EXPECT_EQ(a.byteFatti, a.fatti * 10);
    }
  });
  std::vector<std::thread> scrittori;
  for (int t = 0; t < THREAD; ++t) {
    scrittori.emplace_back([&s, t] {
      for (int i = 0; i < FILE_PER_THREAD; ++i) {
        std::string nome = "doc/" + std::to_string(t) + "-" + std::to_string(i);
        s.imposta_fase(FASE_CARICAMENTO);
        s.inizia_file(nome);
        s.finisci_file(nome, 10);
      }
    });
  }
  for (auto& t : scrittori) t.join();
  fine = true;
  lettore.join();
  Avanzamento a = s.leggi();
  EXPECT_EQ(a.fatti, THREAD * FILE_PER_THREAD);
  EXPECT_EQ(a.byteFatti, THREAD * FILE_PER_THREAD * 10);
  EXPECT_TRUE(a.fileCorrenti.empty());
}

}  // namespace
}  // namespace motore::stato
