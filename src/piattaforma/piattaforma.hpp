// The operating-system layer of Tarvo.
//
// Everything the engine and the two programs ask of the operating system goes
// through this header: known folders, environment variables, the clocks,
// sleeping, files, the console, processor load and power. It includes no
// operating-system header; linux/*.cpp implements it for Linux, and a
// Windows build adds windows/*.cpp behind the same declarations.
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
  bool occupato = false;  // a lock that another holder has (blocca_file only)
  // A folder on the way below a root is a link (the *_sotto methods only);
  // the text is then "percorso attraverso un collegamento: PATH".
  bool collegamento = false;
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
// Whether the system refused to make something because something already
// stands at the path (EEXIST on Linux).
bool esiste_gia(const ErroreSistema& e);
// The system's error for a name that is not valid text (EILSEQ on Linux,
// where names are bytes; names on Windows always convert).
ErroreSistema errore_nome_non_valido();
// Whether the error says that nothing is at the path: it is missing, or a
// folder on the way is not a folder (ENOENT or ENOTDIR on Linux).
bool percorso_assente(const ErroreSistema& e);
// Whether the error says that another program holds the file so that it
// cannot be read now, and may let it go soon: a sharing or lock violation
// on Windows (32, 33); on Linux EWOULDBLOCK, which an open that does not
// wait meets on a file under another's write lease (Samba's oplocks) and a
// read meets under a mandatory lock. Only apri_in_lettura and its reads
// give it for a file.
bool file_in_uso(const ErroreSistema& e);
// Whether an open of a file for reading that failed so may succeed if tried
// again a little later. On Linux only file_in_uso: a refused permission, a
// link loop, a name too long or a folder never improve by waiting. On
// Windows every failure but a missing path.
bool apertura_da_riprovare(const ErroreSistema& e);

enum class CartellaNota {
  DatiRoaming,  // where the configuration lives
  DatiLocali,   // where the state folder lives
  Profilo,      // the user's home folder
  Documenti,    // the user's documents folder
};

// An instant of the system clock (UTC), in nanoseconds since 1970.
using Istante = std::chrono::sys_time<std::chrono::nanoseconds>;

struct Metadati;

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
  // The metadata of the file that is open, whatever its name names now (it
  // may have been renamed, replaced or removed since it was opened). Fails
  // with ENOSYS unless the implementation can tell.
  virtual Esito<Metadati> metadati();
};

// A whole-file replacement in progress: bytes go to a temporary sibling,
// which conferma() moves over the target (after flushing it to the disk),
// so that readers see the old or the new content whole. Dropping it without
// conferma() removes the temporary file and leaves the target as it was.
// conferma() moves only the file this object wrote: when the temporary name
// no longer names it (someone removed or replaced it), it fails and moves
// nothing.
//
// A writer of many files at once (a restore) may share one flush of the
// file system among them in place of one flush per file: it asks
// apri_sincronia_disco() for a SincroniaDisco of the file system that
// disco() names, and once a sincronizza() that began after the last write
// of a file has succeeded, conferma_gia_sincronizzato() moves that file
// without flushing it again.
class SincroniaDisco;

class Sostituzione {
 public:
  virtual ~Sostituzione() = default;
  virtual Esito<void> scrivi(std::string_view dati) = 0;
  virtual Esito<void> conferma() = 0;
  // Gives the file the last-write time it will have once in place (the
  // last-access time is left alone). The implementation here fails with
  // ENOSYS; the system's own replacement sets it.
  virtual Esito<void> imposta_modificato(Istante t);
  // The file system holding the temporary file (as Metadati::dispositivo
  // names it), when one SincroniaDisco can flush it; the implementation
  // here gives none.
  virtual std::optional<uint64_t> disco() const;
  // A flush of the whole file system holding the temporary file. The
  // implementation here fails with ENOSYS. (On Windows a volume's flush
  // asks for administrator rights, so each file there keeps its own
  // FlushFileBuffers through conferma().)
  virtual Esito<std::unique_ptr<SincroniaDisco>> apri_sincronia_disco();
  // conferma() for a file that the caller made durable itself: no write to
  // it ended after the start of a SincroniaDisco::sincronizza() of its file
  // system that then succeeded. The move, without the file's own flush. The
  // implementation here calls conferma().
  virtual Esito<void> conferma_gia_sincronizzato();
};

// One file system's flush, shared by the files written on it.
// Threading: sincronizza() may be called from any thread, at once too.
class SincroniaDisco {
 public:
  virtual ~SincroniaDisco() = default;
  // Brings to the disk everything written on the file system before the
  // call began (the content and metadata of every file), and fails with
  // the system's error when it reports a write-back lost on that file
  // system since this object was made or since the previous call (Linux
  // syncfs(2), which reports such failures from Linux 5.8 on).
  virtual Esito<void> sincronizza() = 0;
};

// How apri_in_lettura opens a file.
struct OpzioniLettura {
  // Only a regular file reached without a link as the last component: a
  // link there fails with the system's error for it (ELOOP on Linux), and
  // anything but a regular file (a device, a FIFO, a folder) fails with
  // "non è un file regolare" (no number) and is not opened at all when
  // that can be told first.
  bool solo_file_regolare = false;
  // When set, reads fail once the file gives more than this many bytes
  // ("è più grande di N MiB", or "N byte" when it is no whole number of
  // MiB; no number): a file that grows without end is never read without
  // end. A file of exactly this size reads to its end.
  std::optional<uint64_t> massimo = std::nullopt;
  // With solo_file_regolare: a link as the last component is followed, and
  // what it leads to must be a regular file (the same refusals, the same
  // look before the open), rather than the link failing the open.
  bool segui_collegamento = false;
};

struct OpzioniFile {
  // Permission bits of a new file; unset means readable by its owner only.
  std::optional<uint32_t> modo;
  // Sostituzione only: the temporary file is temporaneo itself, with no
  // label added (a restore's "<destination>.tarvo-temp", a name the backup
  // leaves out). Its writer holds it locked from before the name names it
  // until the name is gone, so what a writer that stopped left there (a
  // regular file that no writer holds locked) is removed at once, as is a
  // link, never followed nor emptied in place; the new file, already
  // locked, then takes the name without replacing anything. A file there
  // that another writer holds fails with EBUSY, a folder with EISDIR. The
  // text of an error in making the temporary file begins with
  // "file temporaneo PATH: ".
  bool nome_esatto = false;
  // Sostituzione only: conferma() never replaces a file or folder at the
  // target (a link counts as what it leads to: a broken one is replaced);
  // when one is there it fails with an error for which esiste_gia holds
  // (the temporary file is removed when the Sostituzione is dropped). Where
  // the file system can neither rename without replacing nor make hard
  // links, one that appears in the moment before the move is replaced.
  bool senza_sostituire = false;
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
  uint64_t inode = 0;             // with dispositivo, names the file or folder on the machine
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

// A date and time as a clock on the wall shows it: no time zone, no
// fraction of a second.
struct OraLocale {
  int anno = 1970;
  unsigned mese = 1, giorno = 1;
  unsigned ore = 0, minuti = 0, secondi = 0;
};

// One line read from standard input.
struct RigaLetta {
  std::string testo;          // the line's bytes, its line feed left out
  bool troppo_lunga = false;  // the line held more bytes than were kept
};

// ---- clock, sleeping, processor load and power ---------------------------------
//
// What the upload threads pace themselves by: a clock that never goes back,
// sleeps, the whole machine's processor times, the mains supply, the
// background priority of a thread and the process's own processor time.

// An instant of the monotonic clock: never goes backwards, says nothing of
// the calendar, means nothing outside the running process.
using IstanteMonotono = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;

// The processor times of the whole machine since it started, summed over
// every processor, in units of 100 ns. kernel includes inattivo (the idle
// time is counted as time spent in the kernel), so the busy share of an
// interval is 1 - d(inattivo) / d(kernel + utente).
struct TempiProcessore {
  uint64_t inattivo = 0;
  uint64_t kernel = 0;
  uint64_t utente = 0;
};

// Where the machine takes its power from. The values are those of the
// Windows line status, so that the Windows layer passes its own through.
enum class Alimentazione : uint8_t {
  Batteria = 0,       // on battery: no line power
  Rete = 1,           // on line power
  Sconosciuta = 255,  // cannot be told: no supply is reported, or the reading failed
};

// ---- file locks and child processes --------------------------------------------

// An exclusive lock on a file, held from blocca_file until the object is
// dropped (the descriptor or handle that carries it is closed then). The
// operating system ends it too when the process ends.
class BloccoFile {
 public:
  BloccoFile() = default;
  virtual ~BloccoFile() = default;
  BloccoFile(const BloccoFile&) = delete;
  BloccoFile& operator=(const BloccoFile&) = delete;
};

// A program to start as a child process: no shell reads any of it.
struct Comando {
  std::string programma;               // absolute path of the executable file
  std::vector<std::string> argomenti;  // the arguments after the program's own name, each passed as it is
  // The file that receives standard output, created or emptied (owner-only
  // access when created); empty: the output is discarded. Written by the
  // child itself, so the output never passes through this process.
  std::string uscita;
  // How long the child may run; past it its whole process group is killed.
  std::chrono::milliseconds limite{std::chrono::minutes{10}};
  // At most this many bytes of standard error are kept; the rest is read and
  // dropped, so a child that writes much there never blocks on it.
  std::size_t errore_massimo = 4096;
};

struct FineProcesso {
  enum class Come : uint8_t {
    Uscito,   // it ended by itself; codice is its exit code
    Segnale,  // a signal ended it; codice is the signal's number
    Scaduto,  // it outlived Comando::limite and its process group was killed
  };
  Come come = Come::Uscito;
  int codice = 0;
  std::string errore;  // the first bytes of its standard error (not always valid UTF-8)
};

// ---- the desktop session -----------------------------------------------------

// A program the user's session starts at login.
struct VoceAvvio {
  std::string id;                      // reverse-domain identifier: names the entry and its icon
  std::string nome;                    // the name desktops show for it
  std::string programma;               // absolute path of the executable file
  std::vector<std::string> argomenti;  // after the program, each passed as it is
};

class Piattaforma {
 public:
  virtual ~Piattaforma();

  // The variable's value when it is set to valid UTF-8 (an empty value counts
  // as set); otherwise nothing.
  virtual std::optional<std::string> variabile(std::string_view nome);

  // The PC's name, as the manifest records it: the variable COMPUTERNAME
  // when it is set and not empty (Windows always sets it), else the host
  // name (uname's nodename on Linux, invalid UTF-8 replaced by U+FFFD);
  // empty only when neither can be had.
  virtual std::string nome_computer();

  // The known folder, or nothing when it cannot be had.
  virtual std::optional<std::string> cartella_nota(CartellaNota quale);

  // The current time of the system clock.
  virtual Istante adesso();

  // The instants at which the PC's clock, in its own time zone with that
  // zone's rules for the year (on Linux the zone TZ names, else the
  // system's /etc/localtime), shows ora, in ascending order: one as a rule,
  // none for a time skipped when the clock is put forward, two for a time
  // shown twice when it is put back. A date that does not exist, a field out
  // of range (seconds above 59 included) or an instant outside the range of
  // Istante gives none.
  virtual std::vector<Istante> istanti_locali(const OraLocale& ora);

  // What the PC's clock, in its own time zone (as istanti_locali reads it),
  // shows at the instant t, the fraction of a second dropped. Nothing when
  // the system cannot convert it.
  virtual std::optional<OraLocale> ora_locale(Istante t);

  // The whole content of a file. A missing file gives an error with
  // mancante set; every other failure one without.
  virtual Esito<std::string> leggi_file(const std::string& percorso);
  // Opens the file for reading, sharing it with every other reader and
  // writer. Neither the open nor the reads wait for another program: a file
  // that another holds under a lease or a mandatory lock fails at once
  // (file_in_uso tells it), and a FIFO opens without a writer (reading it
  // then gives its end, or EWOULDBLOCK while a writer sends nothing).
  // The options narrow what is opened and how much is read.
  virtual Esito<std::unique_ptr<FileInLettura>> apri_in_lettura(const std::string& percorso,
                                                                const OpzioniLettura& opzioni = {});

  // The whole content of a file that another program owns and anyone may
  // have replaced (links followed): only a regular file of at most massimo
  // bytes is read, and nothing blocks (a FIFO or a device is refused before
  // it is opened). A missing file gives an error with mancante set; one that
  // is not a regular file "non è un file regolare"; a larger one "è più
  // grande di N MiB" ("N byte" when massimo is no whole number of MiB); both
  // without a number.
  virtual Esito<std::string> leggi_file_regolare(const std::string& percorso, uint64_t massimo);

  // Creates the folder and every missing folder above it (owner-only access
  // for the folders it creates). An existing folder is success.
  virtual Esito<void> crea_cartelle(const std::string& percorso);

  // Creates or empties the file and writes the data into it in place.
  virtual Esito<void> scrivi_file(const std::string& percorso, std::string_view dati, OpzioniFile opzioni = {});

  // Replaces percorso whole through a temporary sibling: write, flush to
  // the disk, rename over the target, flush the folder. On failure the
  // target is unchanged. The temporary file is named after temporaneo (a
  // sibling name the caller chooses, "X.json.nuovo") followed by "-" and a
  // unique label (the name cut when it would be too long), created
  // exclusively and never through a link, so any number of threads and
  // processes may replace one file at once: each replacement lands whole,
  // the last rename wins, and readers see the old or a new content whole.
  // Temporary files of that name left by writers that died are removed by
  // the next replacement through the same temporaneo once they have not been
  // written for a minute.
  virtual Esito<std::unique_ptr<Sostituzione>> apri_sostituzione(const std::string& percorso,
                                                                 const std::string& temporaneo,
                                                                 OpzioniFile opzioni = {});
  Esito<void> sostituisci_file(const std::string& percorso, const std::string& temporaneo, std::string_view dati,
                               OpzioniFile opzioni = {});

  // Creates percorso whole with dati unless something already exists there,
  // which is then left as it is: through a temporary file as apri_sostituzione
  // names it, flushed, then linked into place without replacing. True when
  // this call made the file, false when it existed; of several callers at
  // once exactly one makes it, and none sees it partial.
  virtual Esito<bool> crea_se_manca(const std::string& percorso, const std::string& temporaneo,
                                    std::string_view dati, OpzioniFile opzioni = {});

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
  // plain file (a FIFO there is refused without waiting). Both refuse
  // (Linux, "Access is denied.") a key folder that is a link or not a
  // folder, is owned by another user, or that its group or others may write.
  // System errors come with the Windows code that stands for them
  // (EACCES: "Access is denied. (0x80070005)").
  virtual Esito<std::string> sblocca(std::string_view blob);

  // ---- standard input and the environment (the console program) -------------

  // Whether standard input is a terminal (a console window on Windows).
  virtual bool ingresso_da_terminale();
  // Whether standard output (su_errore false) or standard error is a
  // terminal, which takes some bytes as commands, rather than a pipe or a
  // file.
  virtual bool uscita_su_terminale(bool su_errore);

  // Standard input read to its end, but never more than massimo bytes (what
  // follows stays unread). An interrupted read is repeated; any other read
  // error ends the reading, and what came before it is given.
  virtual std::string leggi_ingresso(std::size_t massimo);

  // Writes domanda to standard output (flushed; a failure is ignored), then
  // reads one line of standard input: its bytes up to the first line feed or
  // the end of the input, at most massimo of them (a longer line sets
  // troppo_lunga). A read error ends the line with what came before it.
  // When standard input is a terminal and senza_eco is set, what is typed is
  // not echoed (the final line feed is), the terminal is set back as it was
  // afterwards, also when the read fails or a signal ends the process
  // meanwhile, and the rest of a long line is read and dropped, so that none
  // of it is left for the next reader of the terminal (a shell).
  virtual RigaLetta chiedi_riga(std::string_view domanda, std::size_t massimo, bool senza_eco);

  // Removes the variable from the process's environment, after overwriting
  // its value where the process keeps it, so that a secret handed over in
  // it does not linger in memory or in what the system shows of the
  // process's environment. Nothing happens when it is not set.
  // REQUIRES: no other thread reads or changes the environment meanwhile.
  virtual void togli_variabile(std::string_view nome);

  // ---- folder listings, the running program and links ------------------------

  // The entries of a folder ("." and ".." left out), in the order the system
  // lists them. The path itself is followed when it is a link. Fails only
  // when the listing cannot start; an error met while listing ends the list
  // with the entries met before it, and is given in interrotto when the
  // caller asks (which is left empty when the listing ran to its end).
  virtual Esito<std::vector<VoceCartella>> elenca_cartella(const std::string& percorso,
                                                           std::optional<ErroreSistema>* interrotto = nullptr);

  // The absolute path of the running program's executable file. When that
  // file has been replaced while the program runs (a package upgrade), the
  // path of the file now under its name, never the system's name of the
  // replaced one (the path with " (deleted)" after it); when it has been
  // removed with nothing in its place, that name of the system's.
  virtual Esito<std::string> programma_corrente();

  // The target a link holds, as its raw text (not resolved, not checked:
  // relative targets stay relative, a dangling target is still read). Fails
  // when the path is not a link (EINVAL on Linux) or cannot be read.
  virtual Esito<std::string> leggi_collegamento(const std::string& percorso);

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

  // ---- files and links below a root folder (the restore, the upload) ---------
  //
  // A restore makes files at paths below a folder it was given, and a backup
  // reads the files of a source below its folder, never through a link found
  // below that folder: each folder between radice and the path is opened
  // without following links, and the entry is then made or opened in the
  // folder so opened, so that a folder replaced by a link meanwhile changes
  // nothing. radice itself (and what lies above it) is followed: the user
  // chose it. rel is the path below radice, its parts separated by "/"; an
  // empty part, "." or ".." or a NUL is refused (EINVAL). A link met on the
  // way fails with collegamento set and the text "percorso attraverso un
  // collegamento: PATH" (the link's path); something that is not a folder
  // on the way fails with ENOTDIR.

  // What rel names below radice, its last part followed when it is a link
  // (a broken link counts as missing). Missing (itself, radice, or a folder
  // on the way): mancante set.
  virtual Esito<Metadati> metadati_sotto(const std::string& radice, std::string_view rel);

  // apri_in_lettura for the file rel below radice (the options apply to its
  // last part; segui_collegamento is not looked at: with
  // solo_file_regolare, a link there fails the open with ELOOP). Missing
  // (itself, radice, or a folder on the way): mancante set.
  virtual Esito<std::unique_ptr<FileInLettura>> apri_in_lettura_sotto(const std::string& radice,
                                                                      std::string_view rel,
                                                                      const OpzioniLettura& opzioni = {});

  // apri_sostituzione for the file rel below radice, with the temporary
  // file named temporaneo (a name, in the same folder as the file) and
  // nome_esatto always in force. radice and every missing folder on the way
  // are created first (owner-only access); a file where the folder holding
  // rel would be fails with EEXIST, as creating that folder would.
  virtual Esito<std::unique_ptr<Sostituzione>> apri_sostituzione_sotto(const std::string& radice,
                                                                       std::string_view rel,
                                                                       std::string_view temporaneo,
                                                                       OpzioniFile opzioni = {});

  // crea_collegamento at rel below radice, after creating radice and every
  // missing folder on the way. Anything at the path already (a broken link
  // too) fails with an error for which esiste_gia holds.
  virtual Esito<void> crea_collegamento_sotto(const std::string& radice, std::string_view rel,
                                              const std::string& bersaglio);
  // ---- clock, sleeping, processor load and power -------------------------------

  // The current instant of the monotonic clock.
  virtual IstanteMonotono adesso_monotono();

  // Blocks the calling thread for the duration (a zero or negative one
  // returns at once). Every sleep of the engine goes through here, so that
  // tests run it on a scripted clock.
  virtual void dormi(std::chrono::nanoseconds durata);

  // The processor times of the whole machine (GetSystemTimes on Windows, the
  // first line of /proc/stat on Linux). Fails when they cannot be read.
  virtual Esito<TempiProcessore> tempi_processore();

  // The power source (GetSystemPowerStatus on Windows, the supplies of
  // /sys/class/power_supply on Linux). Sconosciuta when it cannot be told;
  // never fails.
  virtual Alimentazione alimentazione();

  // Puts the calling thread, for the rest of its life, at the background
  // priority of the system: lowest processor priority and idle disk class on
  // Linux. Failures are ignored: the thread then keeps its priority.
  virtual void priorita_di_sfondo();

  // The processor time used so far by the whole process, every thread,
  // kernel plus user, in units of 100 ns (GetProcessTimes on Windows,
  // getrusage on Linux).
  virtual Esito<uint64_t> tempo_cpu_processo();

  // The number of logical processors of the machine; 0 when it cannot be
  // told.
  virtual unsigned numero_processori();

  // ---- file locks and child processes (linux/processi.cpp) ---------------------

  // Opens the file for writing, creating it (owner-only access) when missing
  // and never emptying it, and takes an exclusive lock on it without
  // waiting: flock(LOCK_EX | LOCK_NB) on Linux, on a descriptor that no child
  // process inherits; LockFileEx over the whole range on Windows. A lock that
  // another holder has (in this process or another) fails with occupato set;
  // any other failure (the file cannot be created or opened, the lock cannot
  // be taken for another reason) carries the system's text without it.
  virtual Esito<std::unique_ptr<BloccoFile>> blocca_file(const std::string& percorso);

  // The program's absolute path: the first folder of the search path
  // (variabile("PATH"); the system's default path when it is not set) that
  // holds an executable regular file of that name. Empty and relative
  // entries of the search path are passed over, and a name holding a
  // separator is never searched. Not found: an error with mancante set and
  // the system's text for a missing file.
  virtual Esito<std::string> cerca_programma(std::string_view nome);

  // Starts the program as a child process in a process group of its own,
  // with standard input empty, standard output in Comando::uscita and the
  // environment of this process, and waits for it to end or for its time
  // limit (then the group is killed and the result says Scaduto). Blocks
  // the calling thread until then. Fails only when the child cannot be
  // started: a program path that is not absolute or an argument holding NUL
  // (EINVAL), an output file that cannot be opened (its path, ": " and the
  // system's text), or the system's refusal to start the program.
  virtual Esito<FineProcesso> esegui_processo(const Comando& comando);

  // Starts the program as a child process and does not wait for it: no
  // shell, the arguments as they are, standard input empty, standard output
  // and error those of this process, the environment of this process, a
  // session of its own (so neither a signal to this process's group nor a
  // terminal that closes reaches it), and released at once: it never
  // becomes a zombie of this process, whenever it ends. Returns once the
  // program has been started (Comando::uscita and limite are not used).
  // Fails when it cannot be started: a program path that is not absolute or
  // an argument holding NUL (EINVAL), or the system's refusal to start it
  // (a missing program: ENOENT).
  virtual Esito<void> avvia_processo(const Comando& comando);

  // ---- the desktop session (linux/desktop.cpp) ---------------------------------
  //
  // The start-at-login entry of a program and the desktop's file manager.
  // The entry is the current user's own, also when the program runs as an
  // administrator (never one for every user of the machine): on Linux the
  // XDG autostart file "{id}.desktop" in the folder "autostart" of the
  // configuration folder (CartellaNota::DatiRoaming: $XDG_CONFIG_HOME or
  // ~/.config); on Windows a value under the current user's Run key.

  // Writes the entry that starts voce at login, whole and in one move (a
  // temporary sibling, flushed, renamed), creating its folder; an entry
  // that already holds exactly this text is left untouched. Failures: the
  // system's text, or testo_voce_avvio's.
  virtual Esito<void> abilita_avvio_al_login(const VoceAvvio& voce);
  // Removes the entry of the id; none there is success. Failure: the
  // system's text.
  virtual Esito<void> disabilita_avvio_al_login(std::string_view id);
  // Whether the entry of the id is there and not switched off by the user
  // (Linux: neither "Hidden=true" nor "X-GNOME-Autostart-enabled=false" in
  // its group "Desktop Entry"). None there: false. Failure: the system's
  // text when it is there but cannot be read (not a regular file, larger
  // than 64 KiB), without waiting on it.
  virtual Esito<bool> avvio_al_login_abilitato(std::string_view id);

  // Shows the folder in the desktop's file manager, not waiting for it. A
  // relative path is taken from the working folder. Linux: xdg-open, found
  // by cerca_programma and started by that absolute path with
  // avvia_processo, its only argument uri_file of the absolute path, so no
  // text can reach it as an option or as a web address. Whether the path
  // exists is the file manager's business. Failures: a path holding NUL
  // (EINVAL); the working folder that cannot be had; xdg-open not found
  // (ENOENT) or not started (the system's text).
  virtual Esito<void> apri_nel_gestore_file(const std::string& percorso);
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

// How the user is told where the data protection keeps their secrets, in a
// message such as "Segreti salvati ({}) in ...": "protetti da Windows" on
// Windows.
std::string_view descrizione_protezione();

// Process-wide set-up both programs do first: a write to a closed pipe must
// fail with an error, not kill the process.
void ignora_sigpipe();

// Process-wide set-up that both programs' mains call first of all, before
// any secret is read: the process holds the secret access key, the bucket
// keys and the passphrase in memory, so it must not leave them in a core
// file, nor let another process of the same user read its memory. On Linux:
// not dumpable (prctl PR_SET_DUMPABLE 0, which also refuses ptrace and
// /proc/PID/mem to the same user's other processes) and no core file at all
// (RLIMIT_CORE 0, soft and hard, which core handlers such as
// systemd-coredump honour too). Children started later get the limit; the
// dumpable flag is reset by exec. A failure of either step gives the
// system's text (the other step is still taken); the program goes on (a
// warning at most).
// Called once, from the main thread.
Esito<void> proteggi_processo();

// Ends the process at once with the exit code, after flushing standard
// output and standard error: no exit handler and no destructor of a static
// object runs, so threads still at work (a run, its uploads, a page
// command) never meet objects destroyed under them. What a file being
// replaced held stays as it was (the temporary sibling is left behind).
[[noreturn]] void termina_subito(int codice);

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

// ---- the desktop session: its texts (pure functions) -------------------------

// The XDG autostart entry of voce, a Desktop Entry file: the group "Desktop
// Entry" with Type, Name, Exec (the program and its arguments, each quoted
// by argomento_exec), TryExec (the program, so that a session skips the
// entry once the program is gone), Icon (the id), Terminal=false, and the
// keys that start it once the desktop's panel, which holds the tray, is up
// (X-KDE-autostart-after=panel, X-LXQt-Need-Tray=true) and enabled
// (X-GNOME-Autostart-enabled=true). Lines end with "\n". Values escape "\"
// and the line breaks and tabs as the format's strings do. Failure (no
// number): a program, argument or name that is not UTF-8 or holds another
// control character, which the format cannot carry.
Esito<std::string> testo_voce_avvio(const VoceAvvio& voce);

// One argument as the Exec key of a Desktop Entry takes it, before the
// escapes of the format's strings: in double quotes, with a "\" before each
// of " ` $ \, when it is empty or holds a blank, a tab, a line break or one
// of ' > < ~ | & ; * ? # ( ); as it is otherwise; then every "%" doubled
// (a single one would start a field code).
std::string argomento_exec(std::string_view argomento);

// The file URI of an absolute path: "file://" and the path with every byte
// but the letters, digits, "-", ".", "_", "~" and "/" written as "%" and
// two upper-case hex digits (so " " is %20, "#" %23, "%" %25).
// REQUIRES: the path is absolute.
std::string uri_file(std::string_view percorso_assoluto);

}  // namespace piattaforma
