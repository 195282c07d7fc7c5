// The restore's pure parts: which entries a path selects, user metadata,
// numbers, which relative paths may be written, temporary names, the Windows
// junction data, the digesting writer and the ordered runner.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "motore/ripristino/in_ordine.hpp"
#include "motore/ripristino/ripristino.hpp"
#include "supporto/contenitori.hpp"

namespace motore::ripristino {
namespace {

namespace pf = piattaforma;

TEST(FiltraSottoPercorso, PercorsiSelezionati) {
  std::map<std::string, stato::InfoFile> file;
  for (const char* p : {"docs", "docs!", "docs.txt", "docs/a", "docs/sotto/b", "docs2/a", "Docs/a", "e", "/docs/a"}) {
    file[p] = stato::InfoFile{};
  }
  struct Caso {
    std::string percorso;
    std::vector<std::string> attesi;
  };
  const Caso casi[] = {
      {"docs", {"docs", "docs/a", "docs/sotto/b"}},
      {"docs/sotto", {"docs/sotto/b"}},
      {"docs/a", {"docs/a"}},
      {"Docs", {"Docs/a"}},
      {"doc", {}},
      {"/docs", {"/docs/a"}},  // only a manifest path that itself begins with "/"
      {"", {"/docs/a", "Docs/a", "docs", "docs!", "docs.txt", "docs/a", "docs/sotto/b", "docs2/a", "e"}},
  };
  for (const auto& c : casi) {
    std::vector<std::string> trovati;
    for (const VoceFile* v : filtra_sotto_percorso(file, c.percorso)) trovati.push_back(v->first);
    EXPECT_EQ(trovati, c.attesi) << c.percorso;
  }
  // The entries are the map's own, not copies.
  EXPECT_EQ(filtra_sotto_percorso(file, "e").front(), &*file.find("e"));
}

TEST(NormalizzaPercorso, Separatori) {
  const std::pair<const char*, const char*> casi[] = {
      {"docs\\sotto\\", "docs/sotto"}, {"docs///", "docs"}, {"/", ""}, {"\\\\", ""},
      {"/docs", "/docs"},              {"", ""},           {"a\\b/c", "a/b/c"},
  };
  for (const auto& [dato, atteso] : casi) EXPECT_EQ(normalizza_percorso(dato), atteso) << dato;
}

TEST(MetadatiUtente, NomiEValori) {
  r2::Coppie h{{"content-length", "5"},
               {"x-amz-meta-mtime", "1700"},
               {"x-amz-meta-size", "5"},
               {"x-amz-meta-mtime", "1800"},
               {"x-amz-meta-", "vuoto"},
               {"x-amz-meta-nota", "con\ttab e spazi"},
               {"x-amz-meta-strano", "caff\xc3\xa8"},
               {"x-amz-meta-controllo", "a\x01" "b"},
               {"x-amz-metadati", "no"}};
  r2::Coppie attesi{{"mtime", "1700"}, {"size", "5"},   {"mtime", "1800"},
                    {"", "vuoto"},     {"nota", "con\ttab e spazi"}, {"strano", ""}, {"controllo", ""}};
  EXPECT_EQ(metadati_utente(h), attesi);
}

TEST(LeggiIntero, Decimali) {
  const std::pair<const char*, std::optional<int64_t>> casi[] = {
      {"0", 0},
      {"1700000000123", 1700000000123},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"--1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [testo, atteso] : casi) EXPECT_EQ(leggi_intero(testo), atteso) << testo;
}

TEST(PercorsoRelativoSicuro, PosixEWindows) {
  struct Caso {
    std::string_view rel;
    bool posix, windows;
  };
  const Caso casi[] = {
      {"a.txt", true, true},
      {"cartella/sotto/file", true, true},
      {"con spazi/..e.punti../file.", true, true},
      {"a\\b", true, true},  // a name with a backslash on POSIX, two parts on Windows
      {"", false, false},
      {"/etc/passwd", false, false},
      {"../fuori", false, false},
      {"a/../../fuori", false, false},
      {"..", false, false},
      {".", false, false},
      {"./a", false, false},
      {"a/./b", false, false},
      {"a//b", false, false},
      {"a/", false, false},
      {std::string_view("a\0b", 3), false, false},
      {"..\\fuori", true, false},
      {"\\assoluto", true, false},
      {"C:/Windows", true, false},
      {"file:flusso", true, false},
  };
  for (const auto& c : casi) {
    EXPECT_EQ(percorso_relativo_sicuro(c.rel, pf::Forma::Posix), c.posix) << c.rel;
    EXPECT_EQ(percorso_relativo_sicuro(c.rel, pf::Forma::Windows), c.windows) << c.rel;
  }
}

TEST(UnisciRelativo, PezzoPerPezzo) {
  EXPECT_EQ(unisci_relativo("/dest/docs", "a/b/c.txt"), "/dest/docs/a/b/c.txt");
  EXPECT_EQ(unisci_relativo("/dest/docs/", "c.txt"), "/dest/docs/c.txt");
  EXPECT_EQ(unisci_relativo("/", "c.txt"), "/c.txt");
  EXPECT_EQ(unisci_relativo("rel", "c.txt"), "rel/c.txt");
}

TEST(NomeTemporaneoCorto, LunghezzaEConfini) {
  std::string lungo(250, 'n');
  std::string corto = nome_temporaneo_corto(lungo);
  EXPECT_EQ(corto.size(), 250u);
  EXPECT_TRUE(corto.ends_with(".tarvo-temp"));
  EXPECT_TRUE(corto.starts_with(std::string(222, 'n') + "-"));
  EXPECT_EQ(corto.substr(223, 16), prove::impronta(lungo).substr(0, 16));
  // Two long names that differ only at their end get different names.
  EXPECT_NE(nome_temporaneo_corto(std::string(249, 'n') + "a"), nome_temporaneo_corto(std::string(249, 'n') + "b"));
  // Never cut inside a character: of 20 euro signs (three bytes each) at most 32
  // bytes may stay, which would split the eleventh: ten whole ones stay.
  std::string euro;
  for (int i = 0; i < 20; ++i) euro += "\xe2\x82\xac";
  std::string r = nome_temporaneo_corto(euro);
  EXPECT_EQ(r.size(), 58u);
  EXPECT_EQ(r.substr(0, 30), euro.substr(0, 30));
  EXPECT_EQ(r[30], '-');
  // A name shorter than the tail keeps nothing of itself.
  EXPECT_EQ(nome_temporaneo_corto("ab"), "-" + prove::impronta("ab").substr(0, 16) + ".tarvo-temp");
}

std::string utf16(std::u16string_view s) {
  std::string b;
  for (char16_t c : s) {
    b.push_back(static_cast<char>(c & 0xFF));
    b.push_back(static_cast<char>(c >> 8));
  }
  return b;
}

TEST(DatiPuntoDiMontaggio, Byte) {
  auto d = dati_punto_di_montaggio("C:\\x");
  ASSERT_TRUE(d.ok());
  // S = 16 ("\??\C:\x"), P = 8 ("C:\x").
  std::string atteso = std::string("\x03\x00\x00\xA0", 4) + std::string("\x24\x00\x00\x00", 4) +
                       std::string("\x00\x00\x10\x00\x12\x00\x08\x00", 8) + utf16(u"\\??\\C:\\x") +
                       std::string(2, '\0') + utf16(u"C:\\x") + std::string(2, '\0');
  EXPECT_EQ(d.valore(), atteso);
  EXPECT_EQ(d->size(), 16u + 8 + 20);

  // A character outside the BMP takes two code units.
  auto e = dati_punto_di_montaggio("D:\\\xf0\x9f\x98\x80");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->size(), (4 + 5) * 2 + 5 * 2 + 20u);
  EXPECT_EQ(e->substr(16 + 18 + 2, 10), utf16(u"D:\\\U0001F600"));
}

TEST(DatiPuntoDiMontaggio, AlLimiteDelBuffer) {
  std::string bersaglio = "C:\\" + std::string(4086, 'a');  // 4,089 code units
  auto d = dati_punto_di_montaggio(bersaglio);
  ASSERT_TRUE(d.ok()) << d.errore();
  EXPECT_EQ(d->size(), 2u * (4 + 4089) + 2u * 4089 + 20);
  EXPECT_LE(d->size(), 16384u);
  auto troppo = dati_punto_di_montaggio(bersaglio + "a");
  ASSERT_FALSE(troppo.ok());
  EXPECT_EQ(troppo.errore(), "`target` is too long");
}

// A replacement that records each write it is given and can fail.
class SostituzioneRegistrata : public pf::Sostituzione {
 public:
  std::vector<std::size_t> scritture;
  std::string contenuto;
  bool guasta = false;
  pf::Esito<void> scrivi(std::string_view dati) override {
    if (guasta) return motore::fallimento(pf::errore_sistema(28));
    scritture.push_back(dati.size());
    contenuto.append(dati);
    return {};
  }
  pf::Esito<void> conferma() override { return {}; }
};

TEST(ScrittoreConImpronta, BufferDiOttoKiB) {
  SostituzioneRegistrata file;
  ScrittoreConImpronta w(file);
  std::string dati = prove::impronta("seme");
  while (dati.size() < 40000) dati += dati;
  std::size_t pos = 0;
  auto scrivi = [&](std::size_t n) {
    auto r = w.scrivi(std::string_view(dati).substr(pos, n));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.valore(), n);
    pos += n;
  };
  scrivi(5000);
  scrivi(3192);  // exactly fills the buffer
  EXPECT_TRUE(file.scritture.empty());
  scrivi(1);  // no room left: the full buffer goes out first
  EXPECT_EQ(file.scritture, (std::vector<std::size_t>{8192}));
  scrivi(20000);  // at least a buffer's worth: the buffer, then straight through
  EXPECT_EQ(file.scritture, (std::vector<std::size_t>{8192, 1, 20000}));
  scrivi(0);
  scrivi(100);
  ASSERT_TRUE(w.svuota().ok());
  ASSERT_TRUE(w.svuota().ok());
  EXPECT_EQ(file.scritture, (std::vector<std::size_t>{8192, 1, 20000, 100}));
  EXPECT_EQ(file.contenuto, dati.substr(0, pos));
  EXPECT_EQ(std::move(w).impronta(), prove::impronta(dati.substr(0, pos)));
}

TEST(ScrittoreConImpronta, UnErroreNonEntraNellImpronta) {
  SostituzioneRegistrata file;
  ScrittoreConImpronta w(file);
  ASSERT_TRUE(w.scrivi("prima").ok());
  file.guasta = true;
  auto r = w.scrivi(std::string(9000, 'x'));  // needs the buffer out first, which fails
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), pf::testo_errore(28));
  file.guasta = false;
  ASSERT_TRUE(w.svuota().ok());
  EXPECT_EQ(file.contenuto, "prima");
  EXPECT_EQ(std::move(w).impronta(), prove::impronta("prima"));
}

TEST(EseguiInOrdine, ConsegneInOrdineLavoriInAnticipo) {
  // Job 0 can only end once job 3 has ended: with four threads the jobs run
  // ahead, yet everything is handed over as 0, 1, 2, ...
  std::mutex m;
  std::condition_variable cv;
  bool tre_finito = false;
  std::vector<std::size_t> consegne;
  esegui_in_ordine<std::size_t>(
      20, 4, 64, [](std::size_t) { return false; },
      [&](std::size_t i) {
        std::unique_lock<std::mutex> l(m);
        if (i == 0) cv.wait(l, [&] { return tre_finito; });
        if (i == 3) {
          tre_finito = true;
          cv.notify_all();
        }
        return i * 10;
      },
      [&](std::size_t i, std::size_t& r) {
        EXPECT_EQ(r, i * 10);
        consegne.push_back(i);
      });
  std::vector<std::size_t> attese(20);
  for (std::size_t i = 0; i < 20; ++i) attese[i] = i;
  EXPECT_EQ(consegne, attese);
}

TEST(EseguiInOrdine, UnLavoroDaSoloAspettaIPrecedenti) {
  std::atomic<int> finiti{0};
  std::vector<int> visti_da_solo;
  std::mutex m;
  esegui_in_ordine<int>(
      50, 8, 64, [](std::size_t i) { return i % 10 == 7; },
      [&](std::size_t i) {
        if (i % 10 == 7) {
          std::lock_guard<std::mutex> g(m);
          visti_da_solo.push_back(finiti.load());
          // Every job before it has ended (later ones may have too).
          EXPECT_GE(finiti.load(), static_cast<int>(i));
        }
        finiti.fetch_add(1);
        return static_cast<int>(i);
      },
      [&](std::size_t i, int& r) { EXPECT_EQ(r, static_cast<int>(i)); });
  EXPECT_EQ(visti_da_solo.size(), 5u);
}

TEST(EseguiInOrdine, AnticipoLimitato) {
  // No job starts more than `anticipo` places past the oldest result not
  // handed over; the caller holds result 0 back until it has seen enough.
  std::atomic<std::size_t> massimo{0};
  esegui_in_ordine<std::size_t>(
      100, 8, 5, [](std::size_t) { return false; },
      [&](std::size_t i) {
        std::size_t m = massimo.load();
        while (i > m && !massimo.compare_exchange_weak(m, i)) {
        }
        return i;
      },
      [&](std::size_t i, std::size_t&) { EXPECT_LT(massimo.load(), i + 5); });
  EXPECT_EQ(massimo.load(), 99u);
}

// A thread that cannot be started ends nothing: the jobs run on the threads
// that were started, or on the calling thread when none was.
TEST(EseguiInOrdine, FiliCheNonPartono) {
  for (unsigned partiti : {0u, 1u, 3u}) {
    unsigned avviati = 0;
    AvviaFilo avvia = [&](std::function<void()> f) {
      if (avviati == partiti) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++avviati;
      return std::thread(std::move(f));
    };
    std::mutex m;
    std::set<std::thread::id> fili;
    std::vector<std::size_t> consegne;
    esegui_in_ordine<std::size_t>(
        30, 8, 4, [](std::size_t i) { return i % 7 == 3; },
        [&](std::size_t i) {
          std::lock_guard<std::mutex> g(m);
          fili.insert(std::this_thread::get_id());
          return i * 3;
        },
        [&](std::size_t i, std::size_t& r) {
          EXPECT_EQ(r, i * 3);
          consegne.push_back(i);
        },
        avvia);
    std::vector<std::size_t> attese(30);
    for (std::size_t i = 0; i < attese.size(); ++i) attese[i] = i;
    EXPECT_EQ(consegne, attese) << partiti;
    EXPECT_EQ(avviati, partiti);
    if (partiti == 0) {
      EXPECT_EQ(fili, std::set<std::thread::id>{std::this_thread::get_id()});
    } else {
      EXPECT_LE(fili.size(), partiti);
      EXPECT_EQ(fili.count(std::this_thread::get_id()), 0u);
    }
  }
}

TEST(EseguiInOrdine, Vuoto) {
  bool chiamato = false;
  esegui_in_ordine<int>(
      0, 8, 64, [](std::size_t) { return false; }, [&](std::size_t) { chiamato = true; return 0; },
      [&](std::size_t, int&) { chiamato = true; });
  EXPECT_FALSE(chiamato);
}

}  // namespace
}  // namespace motore::ripristino
