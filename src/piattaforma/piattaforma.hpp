// The operating-system layer of Tarvo.
//
// Everything the engine and the two programs ask of the operating system goes
// through this header: known folders, environment variables, the clock,
// files, the console. It includes no operating-system header; linux/*.cpp
// implements it for Linux, and a Windows build adds windows/*.cpp behind the
// same declarations.
//
// Piattaforma is one interface whose own methods are the real system; tests
// derive from it, override the calls they need to script (a failing rename,
// a fixed clock) and install the result with Sostituzione. Every method may
// be called from any thread at the same time.
//
// Paths are UTF-8 texts in the platform's own form ("/" on Linux).

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/esito.hpp"

namespace piattaforma {

// A failure of the operating system.
struct ErroreSistema {
  int numero = 0;         // the system's error number, 0 when there is none
  std::string testo;      // the system's message, " (os error N)" appended
  bool mancante = false;  // the file or folder does not exist
};

template <class T>
using Esito = motore::Esito<T, ErroreSistema>;

// The system's text for an error number: "No such file or directory (os
// error 2)".
std::string testo_errore(int numero);
ErroreSistema errore_sistema(int numero);
// An error of our own that has no number (the text is used as it is).
ErroreSistema errore_senza_numero(std::string testo);
// Whether the system refused a path because a name in it, or the whole
// path, is longer than the file system allows.
bool nome_troppo_lungo(const ErroreSistema& e);

enum class CartellaNota {
  DatiRoaming,  // where the configuration lives
  DatiLocali,   // where the state folder lives
  Profilo,      // the user's home folder
  Documenti,    // the user's documents folder
};

// An instant of the system clock (UTC), in nanoseconds since 1970.
using Istante = std::chrono::sys_time<std::chrono::nanoseconds>;

// A file being read from its start, piece by piece. Not thread-safe.
class FileInLettura {
 public:
  virtual ~FileInLettura() = default;
  // Up to n bytes; 0 at the end.
  virtual Esito<std::size_t> leggi(char* destinazione, std::size_t n) = 0;
  // Moves to the byte offset posizione from the start of the file, where the
  // next leggi() begins (past the end, leggi() gives 0). A file that cannot
  // be positioned fails (ESPIPE unless the implementation can).
  virtual Esito<void> posiziona(uint64_t posizione);
};

// A whole-file replacement in progress: bytes go to a temporary sibling,
// which conferma() moves over the target (after flushing it to the disk),
// so that readers see the old or the new content whole. Dropping it without
// conferma() removes the temporary file and leaves the target as it was.
class Sostituzione {
 public:
  virtual ~Sostituzione() = default;
  virtual Esito<void> scrivi(std::string_view dati) = 0;
  virtual Esito<void> conferma() = 0;
  // Gives the file the last-write time it will have once in place (the
  // last-access time is left alone). The implementation here fails with
  // ENOSYS; the system's own replacement sets it.
  virtual Esito<void> imposta_modificato(Istante t);
};

struct OpzioniFile {
  // Permission bits of a new file; unset means readable by its owner only.
  std::optional<uint32_t> modo;
  // Sostituzione only: the temporary sibling must be a new file. Whatever
  // already stands at its path (a file left by an earlier failure, a link)
  // is removed first, never followed nor emptied in place, so no other file
  // (the target of a link, a second name of the same file) is ever written.
  bool esclusivo = false;
  // Sostituzione only: whether conferma() also flushes the folder, making
  // the move itself durable. Without it the content is still on the disk
  // before the move, so after a crash the target is the old file or the
  // new one, never a torn one; a restore of many files saves one flush per
  // file this way.
  bool sincronizza_cartella = true;
};

// ---- file metadata (used by the coding-agent reports) ------------------------
//
// What the system tells of a file or folder, links followed: its kind, size,
// last-write time, creation time and the file system holding it. The
// creation time is the birth time that the file system keeps; where it keeps
// none there is no creation time (the time of the last status change is
// never taken for it).

enum class TipoVoce : uint8_t {
  File,      // a regular file
  Cartella,  // a folder
  Altro,     // a FIFO, socket or device
};

struct Metadati {
  TipoVoce tipo = TipoVoce::Altro;
  uint64_t dimensione = 0;
  Istante modificato{};           // last write
  std::optional<Istante> creato;  // birth time, when the file system keeps one
  uint64_t dispositivo = 0;       // the file system holding it: differs across a mount point
  uint32_t permessi = 0;          // permission bits (07777), kept when a file is replaced
};

// ---- folder listings, the running program and links ---------------------------
//
// A folder's entries as the system lists them, each described without
// following links: a link is a link, whatever it points to. Used by the
// search of the Codex session logs and by the scan of the sources.

enum class TipoElemento : uint8_t {
  Cartella,      // a folder (not a link)
  File,          // a regular file (not a link)
  Collegamento,  // a symbolic link, to anything or to nothing
  Altro,         // a FIFO, socket or device
};

struct VoceCartella {
  std::string nome;  // the name as the system gives it: bytes, not always valid UTF-8
  // Set when the entry's own metadata could not be read: then only nome
  // holds.
  std::optional<ErroreSistema> errore;
  TipoElemento tipo = TipoElemento::Altro;
  uint64_t dimensione = 0;   // of the entry itself (a link: its target text's length)
  Istante modificato{};      // the entry's own last-write time
  uint64_t dispositivo = 0;  // with inode, names the entry on the machine
  uint64_t inode = 0;
};

class Piattaforma {
 public:
  virtual ~Piattaforma();

  // The variable's value when it is set to valid UTF-8 (an empty value counts
  // as set); otherwise nothing.
  virtual std::optional<std::string> variabile(std::string_view nome);

  // The known folder, or nothing when it cannot be had.
  virtual std::optional<std::string> cartella_nota(CartellaNota quale);

  // The current time of the system clock.
  virtual Istante adesso();

  // The whole content of a file. A missing file gives an error with
  // mancante set; every other failure one without.
  virtual Esito<std::string> leggi_file(const std::string& percorso);
  virtual Esito<std::unique_ptr<FileInLettura>> apri_in_lettura(const std::string& percorso);

  // Creates the folder and every missing folder above it (owner-only access
  // for the folders it creates). An existing folder is success.
  virtual Esito<void> crea_cartelle(const std::string& percorso);

  // Creates or empties the file and writes the data into it in place.
  virtual Esito<void> scrivi_file(const std::string& percorso, std::string_view dati, OpzioniFile opzioni = {});

  // Replaces percorso whole through the sibling temporaneo: write, flush to
  // the disk, rename over the target, flush the folder. On failure the
  // target is unchanged.
  virtual Esito<std::unique_ptr<Sostituzione>> apri_sostituzione(const std::string& percorso,
                                                                 const std::string& temporaneo,
                                                                 OpzioniFile opzioni = {});
  Esito<void> sostituisci_file(const std::string& percorso, const std::string& temporaneo, std::string_view dati,
                               OpzioniFile opzioni = {});

  // Appends the data to the end of the file in one write (creating it), so
  // that concurrent appenders never mix inside one call's data.
  virtual Esito<void> aggiungi_a_file(const std::string& percorso, std::string_view dati);

  // Whether something exists at the path, links followed.
  virtual bool esiste(const std::string& percorso);

  virtual Esito<void> rinomina(const std::string& da, const std::string& a);
  virtual Esito<void> rimuovi_file(const std::string& percorso);

  // Writes one whole line to standard output or standard error under the
  // stream's guard, so that lines of different threads never mix. Failures
  // are ignored.
  virtual void scrivi_console(bool su_errore, std::string_view testo);

  // ---- file metadata and the working folder ----------------------------------

  // The metadata of what the path names, links followed. A missing path
  // gives an error with mancante set; a path holding NUL is refused (EINVAL).
  virtual Esito<Metadati> metadati(const std::string& percorso);

  // The working folder of the process, as an absolute path.
  virtual Esito<std::string> cartella_corrente();

  // ---- data protection (linux/protezione.cpp) ------------------------------
  // The current user's data protection: CryptProtectData/CryptUnprotectData
  // for the current user without a prompt on Windows. On Linux a blob is
  // AES-256-GCM under a key derived from a per-user random key file (folder
  // "tarvo-protezione" under the local data folder, file "chiave", mode
  // 0600, created with its folder on first use by proteggi), /etc/machine-id
  // and the user id: only the same user on the same machine opens it.
  // Failures carry the system's text in the Windows form "message
  // (0xXXXXXXXX)"; numero holds that code. Neither logs anything, and no
  // error text holds any of the data.

  // An opaque blob of dati that only sblocca, for this user on this machine,
  // turns back into dati.
  virtual Esito<std::string> proteggi(std::string_view dati);
  // The data proteggi sealed in blob. Refuses a damaged blob, one made by
  // another user or on another machine, and (Linux) a key file that is
  // missing, readable or writable by others, owned by another user or not a
  // plain file.
  virtual Esito<std::string> sblocca(std::string_view blob);

  // ---- folder listings, the running program and links ------------------------

  // The entries of a folder ("." and ".." left out), in the order the system
  // lists them. The path itself is followed when it is a link. Fails only
  // when the listing cannot start; an error met while listing ends the list
  // with the entries met before it.
  virtual Esito<std::vector<VoceCartella>> elenca_cartella(const std::string& percorso);

  // The absolute path of the running program's executable file.
  virtual Esito<std::string> programma_corrente();

  // The path with links in its last component followed to the end of their
  // chain (relative targets taken from the link's folder), so that a file
  // reached through links can be replaced where it really lies. A path that
  // is not a link, or that does not exist, is given back unchanged; a chain
  // ending at a missing file gives that file's path. Fails on a chain that
  // loops or is too long (ELOOP) and when a link cannot be read.
  virtual Esito<std::string> segui_collegamenti(const std::string& percorso);

  // ---- restoring files and links ----------------------------------------------

  // What the path itself names, links not followed: a link is a link, even a
  // broken one. A missing path gives an error with mancante set; a path
  // holding NUL is refused (EINVAL).
  virtual Esito<TipoElemento> tipo_elemento(const std::string& percorso);

  // Creates a symbolic link at percorso holding the text bersaglio exactly
  // (a relative target stays relative: it is resolved from the link's
  // folder when used). Fails when anything stands at percorso already.
  virtual Esito<void> crea_collegamento(const std::string& percorso, const std::string& bersaglio);
};

// The installed implementation: the real system unless a test installed
// another.
Piattaforma& sistema();

// Installs p in place of the real system for its own lifetime (tests).
// REQUIRES: no other thread uses sistema() while one is made or dropped.
class Sostituto {
 public:
  explicit Sostituto(Piattaforma& p);
  ~Sostituto();
  Sostituto(const Sostituto&) = delete;
  Sostituto& operator=(const Sostituto&) = delete;

 private:
  Piattaforma* precedente_;
};

// Process-wide set-up both programs do first: a write to a closed pipe must
// fail with an error, not kill the process.
void ignora_sigpipe();

// ---- paths in the platform's form (pure functions) ---------------------------

// The two path forms the system knows. Rules that encode Windows facts
// (separators, case, drive letters) are pure functions taking the form, so
// the Windows form is tested everywhere; the running build uses its own.
enum class Forma : uint8_t { Windows, Posix };
Forma forma_locale();

// The separator the platform writes ("/" on Linux).
char separatore();
// Whether c separates path components on this platform.
bool e_separatore(char c);
// Whether the path is absolute on this platform.
bool e_assoluto(std::string_view percorso);
// a and b joined by one separator (none added when a is empty or already
// ends with one; b absolute gives b).
std::string unisci(std::string_view a, std::string_view b);
// The folder holding the path ("" when there is none).
std::string genitore(std::string_view percorso);
// The last component ("" for a path ending in a separator).
std::string_view nome_file(std::string_view percorso);
// The path with the extension of its last component (the part after the
// last dot, when that dot does not begin the name) replaced by est, or with
// "." and est added when there is none: tarvo.config.json with "json.nuovo"
// gives tarvo.config.json.nuovo.
std::string con_estensione(std::string_view percorso, std::string_view est);

// ---- absolute paths and the system's own folders -----------------------------

// The absolute form of a path without looking at the file system (links are
// not resolved): a relative path is taken from corrente; "." components go,
// ".." takes away the component before it (never the root), repeated and
// trailing separators go. The Linux counterpart of the full-path resolution
// of Windows.
std::string assoluto_lessicale(std::string_view percorso, std::string_view corrente);

// The folders that hold only temporary or system files, absolute: on Linux
// $TMPDIR (when it is absolute) or else /tmp, /var/tmp, $XDG_RUNTIME_DIR
// (when it is set and absolute), /proc, /sys and /dev. Variables come from p.
std::vector<std::string> cartelle_temporanee_e_di_sistema(Piattaforma& p);

}  // namespace piattaforma
