/*
 * Checks, mainly with tables of input and expected output, the functions that compare paths, place
 * them in folders, join them and pull them out of command and patch texts. The structural
 * functions take a Forma argument, so Windows rules can be tested on a Posix build. Two notions of
 * equality appear: the Windows comparison form lowers the case of the whole path, while
 * stesso_percorso ignores case in the drive letter alone. Extraction works on text and needs no
 * file to exist.
 */
#include "motore/ai/percorsi.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "supporto/supporto.hpp"

namespace motore::ai {
namespace {

using V = std::vector<std::string>;

// The macro checks nothing, so c must be a valid code point. Four bytes are enough for any of
// them, and the explicit length keeps U+0000 as a one-byte string.
std::string utf8(UChar32 c) {
  char buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  return std::string(buf, static_cast<std::size_t>(n));
}

// ---- comparison form ------------------------------------------------------------

TEST(FormaDiConfronto, Windows) {
  // Slashes become backslashes, case is lowered and trailing separators go, even at a drive root,
  // where only c: is left. Lowering can change the length, as İ shows, and it is not case folding:
  // capital sharp s becomes ß, not ss.
  struct Caso {
    const char* percorso;
    const char* forma;
  };
  const Caso casi[] = {
      {"C:\\Dati\\x.txt", "c:\\dati\\x.txt"},
      {"c:/dati/x.txt", "c:\\dati\\x.txt"},
      {"C:\\DATI\\X.TXT\\", "c:\\dati\\x.txt"},
      {"C:\\", "c:"},
      {"C:/", "c:"},
      {"a\\\\", "a"},
      {"\\\\", ""},
      {"", ""},
      {"\\\\Srv\\Cond\\", "\\\\srv\\cond"},
      {"D:\\ÀÉ\\Ω", "d:\\àé\\ω"},
      {"X:\\\xC4\xB0", "x:\\i\xCC\x87"},     // İ becomes two characters
      {"X:\\\xE1\xBA\x9E", "x:\\\xC3\x9F"},  // capital sharp s
  };
  for (const Caso& c : casi) EXPECT_EQ(normalizza_percorso(c.percorso, Forma::Windows), c.forma) << c.percorso;
}

// Case and backslashes are kept, since both are meaningful in Posix names. Trailing slashes go,
// but the root keeps one: /// gives /, where stripping them all would give the empty path.
TEST(FormaDiConfronto, Posix) {
  struct Caso {
    const char* percorso;
    const char* forma;
  };
  const Caso casi[] = {
      {"/home/Me/", "/home/Me"}, {"/home/Me//", "/home/Me"}, {"/", "/"},      {"///", "/"}, {"", ""},
      {"a\\b\\", "a\\b\\"},      {"C:\\X", "C:\\X"},         {"rel/", "rel"},
  };
  for (const Caso& c : casi) EXPECT_EQ(normalizza_percorso(c.percorso, Forma::Posix), c.forma) << c.percorso;
  // The running build uses the Posix form.
  EXPECT_EQ(normalizza_percorso("/Home/X/"), "/Home/X");
}

// The match must end at a separator: C:\dati2\x.txt starts with C:\dati, but the next character is
// 2, so it is outside. A folder is inside itself. An empty folder holds the empty path and paths
// that begin with a separator.
TEST(Contenimento, Windows) {
  struct Caso {
    const char* percorso;
    const char* cartella;
    bool dentro;
  };
  const Caso casi[] = {
      {"C:\\dati\\x.txt", "C:\\dati", true},
      {"C:\\dati2\\x.txt", "C:\\dati", false},
      {"C:\\dati", "C:\\dati", true},
      {"c:/DATI/", "C:\\dati", true},
      {"C:\\x\\y", "C:\\", true},
      {"C:", "C:\\", true},
      {"D:\\x", "C:\\", false},
      {"", "", true},
      {"\\x", "", true},
      {"/x", "\\\\", true},
      {"x", "", false},
      {"C:\\x", "", false},
      {"C:\\dati\\x", "c:\\DATI\\", true},
      {"C:\\datix", "C:\\dati\\", false},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(dentro_cartella(c.percorso, c.cartella, Forma::Windows), c.dentro) << c.percorso << " in " << c.cartella;
  }
}

// The root keeps its slash in this form, so /x/y is inside / though no second slash follows.
// Unlike on Windows, an empty folder holds only the empty path, not /x.
TEST(Contenimento, Posix) {
  struct Caso {
    const char* percorso;
    const char* cartella;
    bool dentro;
  };
  const Caso casi[] = {
      {"/a/b", "/a", true},   {"/a2", "/a", false},      {"/a", "/a/", true}, {"/a/", "/a", true},
      {"/x/y", "/", true},    {"/", "/", true},          {"/", "//", true},   {"x", "/", false},
      {"", "", true},         {"/x", "", false},         {"x", "", false},    {"/A/x", "/a", false},
      {"/a\\b", "/a", false}, {"/a/b", "/a/b/c", false},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(dentro_cartella(c.percorso, c.cartella, Forma::Posix), c.dentro) << c.percorso << " in " << c.cartella;
  }
  EXPECT_FALSE(dentro_cartella("/A/b", "/a"));
  EXPECT_TRUE(dentro_cartella("/a/b", "/a/"));
}

// Seven sources give five paths. A soloFile list removes a source, even when the list is empty;
// being inactive does not. A tilde is expanded alone or before a slash, so ~x stays as written.
TEST(PercorsiSorgenti, SoloLeCartelleIntere) {
  prove::PiattaformaFinta finta;
  piattaforma::Sostituto s(finta);
  finta.cartelle[piattaforma::CartellaNota::Profilo] = "/home/me";
  auto sorgente = [](std::string percorso, std::optional<V> solo, bool attiva) {
    config::Sorgente s;
    s.nome = "s";
    s.percorso = std::move(percorso);
    s.soloFile = std::move(solo);
    s.attiva = attiva;
    return s;
  };
  std::vector<config::Sorgente> sorgenti = {
      sorgente("/dati", std::nullopt, true),
      sorgente("/spenta", std::nullopt, false),
      sorgente("/elenco", V{}, true),
      sorgente("/elenco2", V{"a.txt"}, true),
      sorgente("~/.claude", std::nullopt, true),
      sorgente("~", std::nullopt, true),
      sorgente("~x", std::nullopt, true),
  };
  EXPECT_EQ(percorsi_sorgenti(sorgenti), (V{"/dati", "/spenta", "/home/me/.claude", "/home/me", "~x"}));
}

// ---- path structure -------------------------------------------------------------

TEST(StrutturaWindows, AssolutiEUnioni) {
  // A drive needs a separator after it: C:x is relative to the current folder of that drive. A
  // network path needs both server and share. A root without a drive, as in \x, is not enough.
  struct Caso {
    const char* percorso;
    bool assoluto;
  };
  const Caso casi[] = {
      {"C:\\x", true},
      {"c:/x", true},
      {"C:", false},
      {"C:x", false},
      {"\\x", false},
      {"/x", false},
      {"x", false},
      {"", false},
      {"\\\\srv\\cond\\x", true},
      {"//srv/cond", true},
      {"\\\\srv", false},
      {"\\\\?\\C:\\x", true},
      {"\\\\?\\qualcosa", true},
      {"\\\\.\\COM1", true},
  };
  for (const Caso& c : casi) EXPECT_EQ(e_assoluto(c.percorso, Forma::Windows), c.assoluto) << c.percorso;

  // A name with a root but no drive takes the drive or share of the folder: C:\proj with \tmp\x
  // gives C:\tmp\x. A name with its own drive, even D:x, replaces the folder. No separator is
  // added after a bare C:, where it would turn a drive-relative path into an absolute one.
  struct Unione {
    const char* cartella;
    const char* nome;
    const char* atteso;
  };
  const Unione unioni[] = {
      {"C:\\proj", "src/a.txt", "C:\\proj\\src/a.txt"},
      {"C:\\proj\\", "a", "C:\\proj\\a"},
      {"C:\\proj/", "a", "C:\\proj/a"},
      {"", "a", "a"},
      {"C:", "a", "C:a"},
      {"C:\\proj", "\\tmp\\x", "C:\\tmp\\x"},
      {"C:\\proj", "/tmp/x", "C:/tmp/x"},
      {"\\\\srv\\cond\\p", "\\x", "\\\\srv\\cond\\x"},
      {"", "\\tmp\\x", "\\tmp\\x"},
      {"C:\\proj", "D:x", "D:x"},
      {"C:\\proj", "D:\\x", "D:\\x"},
      {"C:\\proj", "\\\\srv\\cond\\y", "\\\\srv\\cond\\y"},
  };
  for (const Unione& u : unioni) EXPECT_EQ(unisci(u.cartella, u.nome, Forma::Windows), u.atteso) << u.nome;
  EXPECT_EQ(unisci("/w", "a", Forma::Posix), "/w/a");
  EXPECT_EQ(unisci("/w/", "a", Forma::Posix), "/w/a");
  EXPECT_EQ(unisci("", "a", Forma::Posix), "a");
  EXPECT_EQ(unisci("/w", "/a", Forma::Posix), "/a");
  EXPECT_EQ(unisci("/w", "C:\\a", Forma::Posix), "/w/C:\\a");
}

TEST(Struttura, ComponentiEUguaglianza) {
  EXPECT_EQ(componenti("C:\\Users\\me/x", Forma::Windows), (V{"C:", "\\", "Users", "me", "x"}));
  EXPECT_EQ(componenti("\\\\srv\\cond\\a", Forma::Windows), (V{"\\\\srv\\cond", "\\", "a"}));
  EXPECT_EQ(componenti("\\\\?\\C:\\a/b", Forma::Windows), (V{"\\\\?\\C:", "\\", "a/b"}));
  EXPECT_EQ(componenti("/home//me/./x/", Forma::Posix), (V{"/", "home", "me", "x"}));
  EXPECT_EQ(componenti("a\\b", Forma::Posix), (V{"a\\b"}));
  EXPECT_EQ(componenti("/", Forma::Posix), (V{"/"}));

  EXPECT_TRUE(stesso_percorso("C:\\Users\\me", "c:\\Users\\me\\", Forma::Windows));
  EXPECT_TRUE(stesso_percorso("C:\\Users\\me", "C:/Users/me", Forma::Windows));
  EXPECT_FALSE(stesso_percorso("C:\\Users\\me", "C:\\users\\me", Forma::Windows));
  EXPECT_FALSE(stesso_percorso("C:\\Users", "D:\\Users", Forma::Windows));
  EXPECT_TRUE(stesso_percorso("/home/me", "/home//me/", Forma::Posix));
  EXPECT_FALSE(stesso_percorso("/home/me", "/home/Me", Forma::Posix));
  EXPECT_FALSE(stesso_percorso("/home/me", "/home", Forma::Posix));
}

// ---- drive paths in command texts ----------------------------------------------------

TEST(PercorsiWindows, IlModelloEQuelloConvenuto) {
  // The agreed pattern, with the engine's ASCII \s written out as the Unicode
  // White_Space class.
  const std::string convenuto =
      R"x("([A-Za-z]:[\\/][^"\r\n]+)"|'([A-Za-z]:[\\/][^'\r\n]+)'|(?:^|[\s=>(])([A-Za-z]:[\\/][^\s"'<>|;&)]+)|(?:^|[\s=>(])/([a-z])/([^\s"'<>|;&)]+))x";
  ASSERT_EQ(convenuto.size(), 138u);
  std::string modello(modello_percorsi_windows());
  const std::string spazi =
      R"x(\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})x";
  // Each spelled-out list of spaces shrinks to \s, which does not contain the list, so the loop
  // ends when none is left.
  for (std::size_t i; (i = modello.find(spazi)) != std::string::npos;) modello.replace(i, spazi.size(), "\\s");
  EXPECT_EQ(modello, convenuto);
}

TEST(PercorsiWindows, Casi) {
  // A bare path must stand at the start of the text or after white space, =, > or (. A semicolon
  // is not among these, so the first case yields only C:\a.txt. Quotes allow spaces but must close
  // on the same line. The form /c/work needs a lower-case letter and comes out as C:/work.
  struct Caso {
    const char* testo;
    V attesi;
  };
  const Caso casi[] = {
      {"del C:\\a.txt;C:\\b.txt", {"C:\\a.txt"}},
      {"type \"C:\\Program Files\\x.txt\"", {"C:\\Program Files\\x.txt"}},
      {"type C:\\Program Files\\x.txt", {"C:\\Program"}},
      {"type \"C:\\senza chiusura\nresto", {}},
      {"echo hi>D:\\out.txt", {"D:\\out.txt"}},
      {"tool --out=D:\\out.txt", {"D:\\out.txt"}},
      {"cd /c/work && ls", {"C:/work"}},
      {"cd /C/work", {}},
      {"cd /c", {}},
      {"cd /c/", {}},
      {"x/c/work", {}},
      {"copy C:\\a C:\\a", {"C:\\a", "C:\\a"}},
      {"C:\\inizio.txt resto", {"C:\\inizio.txt"}},
      {"nessun percorso qui", {}},
      {"", {}},
      {"'C:\\con \"doppi\" dentro' e \"D:/con 'singoli'\"", {"C:\\con \"doppi\" dentro", "D:/con 'singoli'"}},
      {"(C:\\a) [C:\\b]", {"C:\\a"}},
      {"cat C:\\a|more <C:\\b &C:\\c", {"C:\\a"}},
      {"aC:\\x", {}},
      {"1:\\x C:x", {}},
      // The next search starts right after a quoted path; that place is not
      // the start of the text.
      {"\"C:\\a\"C:\\b", {"C:\\a"}},
      {"x\nC:\\riga2", {"C:\\riga2"}},
      {"é C:\\à\\ü.txt", {"C:\\à\\ü.txt"}},
  };
  for (const Caso& c : casi) EXPECT_EQ(percorsi_windows_da_testo(c.testo), c.attesi) << c.testo;
}

TEST(PercorsiWindows, SpaziUnicode) {
  // White space is exactly the White_Space property, both before a bare path
  // and where it ends.
  for (UChar32 c = 0; c < 0x3100; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    std::string ch = utf8(c);
    bool spazio = u_isUWhiteSpace(c);
    bool inizia = spazio || c == '=' || c == '>' || c == '(';
    EXPECT_EQ(percorsi_windows_da_testo("x" + ch + "C:\\a").size(), inizia ? 1u : 0u) << "U+" << std::hex << c;
    // The c < 0x80 test comes before the cast to char: without it U+0122 would be cut to 0x22 and
    // taken for a quote.
    bool ferma = spazio || (c > 0 && c < 0x80 &&
                            std::string_view("\"'<>|;&)").find(static_cast<char>(c)) != std::string_view::npos);
    V trovati = percorsi_windows_da_testo("C:\\a" + ch + "b");
    ASSERT_EQ(trovati.size(), 1u) << "U+" << std::hex << c;
    EXPECT_EQ(trovati[0], ferma ? std::string("C:\\a") : "C:\\a" + ch + "b") << "U+" << std::hex << c;
  }
  // No white space lies beyond the loop above, so its range covers the whole property.
  for (UChar32 c = 0x3100; c <= 0x10FFFF; ++c) EXPECT_FALSE(u_isUWhiteSpace(c)) << "U+" << std::hex << c;
  // The literal is split after \x80 because the C that follows would be read as another hex digit.
  EXPECT_EQ(percorsi_windows_da_testo("a\xE3\x80\x80"
                                      "C:\\x\xE2\x80\xA8"
                                      "resto"),
            V{"C:\\x"});
  EXPECT_EQ(percorsi_windows_da_testo("a\xC2\xA0/d/x\xC2\x85"), V{"D:/x"});
}

// A 4 MiB path must be matched whole, not cut short. Without its closing quote it is not found,
// since a quote cannot introduce a bare path.
TEST(PercorsiWindows, TestiEnormi) {
  std::string lungo = "C:\\" + std::string(4u << 20, 'x');
  V trovati = percorsi_windows_da_testo("type \"" + lungo + "\" e poi D:\\fine");
  ASSERT_EQ(trovati.size(), 2u);
  EXPECT_EQ(trovati[0].size(), lungo.size());
  EXPECT_EQ(trovati[1], "D:\\fine");
  EXPECT_EQ(percorsi_windows_da_testo("\"" + lungo), V{});
  EXPECT_EQ(percorsi_windows_da_testo(" " + lungo).size(), 1u);
}

// ---- POSIX paths in command texts ------------------------------------------------------

TEST(PercorsiPosix, Casi) {
  // An unquoted path needs its slash at the start or after white space, =, > or (, and at least
  // one character after it. This keeps out a/b/c, ~/x and the web address.
  struct Caso {
    const char* testo;
    V attesi;
  };
  const Caso casi[] = {
      {"cat /etc/x.conf", {"/etc/x.conf"}},
      {"/inizio/x resto", {"/inizio/x"}},
      {"cp \"/a b/c d\" '/e \"f\"/g'", {"/a b/c d", "/e \"f\"/g"}},
      {"tool --out=/tmp/x", {"/tmp/x"}},
      {"echo hi>/tmp/y 2>/dev/null", {"/tmp/y", "/dev/null"}},
      {"echo $(ls /srv/z)", {"/srv/z"}},
      {"a/b/c ~/x ./y", {}},
      {"curl https://example.com/a", {}},
      {"ls;/x", {}},
      {"ls /", {}},
      {"rm /a/b;rm /c|wc", {"/a/b", "/c"}},
      {"vi /a/ü\xE2\x80\x83resto", {"/a/ü"}},
      {"\"/senza chiusura", {}},
      {"", {}},
  };
  for (const Caso& c : casi) EXPECT_EQ(percorsi_posix_da_testo(c.testo), c.attesi) << c.testo;
  EXPECT_EQ(percorsi_posix_da_testo("\"/" + std::string(4u << 20, 'y') + "\"").size(), 1u);
}

TEST(PercorsiDaTesto, SuLinuxEntrambeLeFormeInOrdine) {
  // Results follow their place in the text. /c/d matches both forms at one place, and the Windows
  // reading C:/d comes first.
  EXPECT_EQ(percorsi_da_testo("cp C:\\a /usr/c /c/d \"E:\\f\""), (V{"C:\\a", "/usr/c", "C:/d", "/c/d", "E:\\f"}));
  EXPECT_EQ(percorsi_da_testo("niente"), V{});
}

// ---- apply-patch texts -----------------------------------------------------------------

TEST(PercorsiDaPatch, FormaWindows) {
  // White space around a line is trimmed, Unicode spaces included. Delete lines, an empty name and
  // a marker with no space after the colon give nothing. \tmp\x takes C: from the folder, while
  // E:rel is left alone.
  const std::string patch =
      "*** Begin Patch\r\n"
      "   *** Update File: src/a.txt   \r\n"
      "@@\n"
      "-vecchio\n"
      "+nuovo\n"
      "*** Add File: C:\\altro\\b.txt\n"
      "*** Add File:     \n"
      "*** Move to: D:\\other\\b.txt\n"
      "*** Delete File: c.txt\n"
      "\xE3\x80\x80*** Add File: \\tmp\\x\xE2\x80\x89\n"
      "*** Add File: \\\\?\\C:\\v\n"
      "*** Add File: E:rel\n"
      "*** Add File:src/senza-spazio\n"
      "*** End Patch\n";
  EXPECT_EQ(percorsi_da_patch(patch, "C:\\proj", Forma::Windows),
            (V{"C:\\proj\\src/a.txt", "C:\\altro\\b.txt", "D:\\other\\b.txt", "C:\\tmp\\x", "\\\\?\\C:\\v", "E:rel"}));
  EXPECT_EQ(percorsi_da_patch("*** Update File: a.txt", "", Forma::Windows), V{"a.txt"});
  EXPECT_EQ(percorsi_da_patch("*** Update File: a.txt", "C:\\proj\\", Forma::Windows), V{"C:\\proj\\a.txt"});
  EXPECT_EQ(percorsi_da_patch("nessun marcatore\n\n", "C:\\p", Forma::Windows), V{});
  EXPECT_EQ(percorsi_da_patch("*** Update File: a\n*** Update File: a\n", "C:\\p", Forma::Windows),
            (V{"C:\\p\\a", "C:\\p\\a"}));
}

TEST(PercorsiDaPatch, FormaPosix) {
  const std::string patch =
      "*** Begin Patch\n"
      "*** Update File: src/a.txt\n"
      "*** Add File: /assoluto/b.txt\n"
      "*** Move to: C:\\x\n"
      "*** End Patch";
  EXPECT_EQ(percorsi_da_patch(patch, "/proj", Forma::Posix), (V{"/proj/src/a.txt", "/assoluto/b.txt", "/proj/C:\\x"}));
  EXPECT_EQ(percorsi_da_patch(patch, "/proj/"), (V{"/proj/src/a.txt", "/assoluto/b.txt", "/proj/C:\\x"}));
  // The stray byte comes out as U+FFFD, so the result is valid UTF-8 but no longer has the bytes
  // of the name in the patch.
  EXPECT_EQ(percorsi_da_patch("*** Add File: a\xff", "", Forma::Posix), V{"a\xEF\xBF\xBD"});
}

}  // namespace
}  // namespace motore::ai
