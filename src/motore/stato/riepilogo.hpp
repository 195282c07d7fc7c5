// The record of one backup run and the run history.
//
// Every run that completes leaves a Riepilogo in two files of the state
// folder: ultimo-giro.json (the whole record of the last run, indented,
// rewritten in place) and storico.jsonl (one compact line per run, oldest
// first, only ever appended to). Only a run writes them, inside the run
// lock; readers take no lock and may meet a file half written, which then
// reads as no record.
//
// All functions may be called from any thread; nothing is cached, every
// reader reads its file anew. None of them fails its caller: the writer
// ignores every failure and the readers turn every problem into "nothing".

#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/esito.hpp"
#include "motore/json/record.hpp"

namespace motore::stato {

struct Riepilogo {
  std::string quando;  // RFC 3339 record time text of the end of the backup
  std::string esito;   // "ok", "con errori" or "interrotto"
  uint64_t caricati = 0;
  uint64_t nuovi = 0;
  uint64_t invariati = 0;
  uint64_t rimandati = 0;
  uint64_t cancellati = 0;
  uint64_t saltati = 0;
  std::vector<std::string> errori;
  std::vector<std::string> avvisi;
  uint64_t byte = 0;
  uint64_t secondi = 0;
  uint64_t cpuMediaPercento = 0;
  std::optional<std::string> errore;  // written only when present

  // The compact form: no blank, no line break, fields in this order.
  std::string serializza() const;
};

// Every field is required but errore; as an array the record has 13 values,
// or 14 with errore (a string or null) last.
template <class V>
void descrivi(V& v, Riepilogo& r) {
  v.record("Riepilogo");
  v.campo("quando", r.quando, json::richiesto);
  v.campo("esito", r.esito, json::richiesto);
  v.campo("caricati", r.caricati, json::richiesto);
  v.campo("nuovi", r.nuovi, json::richiesto);
  v.campo("invariati", r.invariati, json::richiesto);
  v.campo("rimandati", r.rimandati, json::richiesto);
  v.campo("cancellati", r.cancellati, json::richiesto);
  v.campo("saltati", r.saltati, json::richiesto);
  v.campo("errori", r.errori, json::richiesto);
  v.campo("avvisi", r.avvisi, json::richiesto);
  v.campo("byte", r.byte, json::richiesto);
  v.campo("secondi", r.secondi, json::richiesto);
  v.campo("cpuMediaPercento", r.cpuMediaPercento, json::richiesto);
  v.campo("errore", r.errore);
}

// How many texts of errori and of avvisi a history line keeps.
inline constexpr std::size_t TESTI_NELLO_STORICO = 20;

// The indented form, as ultimo-giro.json holds it (no final line break).
std::string testo_indentato(const Riepilogo& r);

// Reads one record from a whole text (JSON white space around it allowed,
// nothing else). On failure the reader's error text, which names the record
// "struct Riepilogo".
Esito<Riepilogo> leggi_riepilogo(std::string_view testo);

// The record in ultimo-giro.json of the state folder. Nothing when the file
// is missing, unreadable, not valid UTF-8 or not a record; the cases are not
// told apart.
std::optional<Riepilogo> leggi_ultimo_giro();

// Reads the lines of a history text in order and hands every one that reads
// as a record to ricevi. Lines end at each line feed (a carriage return
// before it belongs to the line end); a last piece without one is a line.
// Blank, cut, invalid lines (invalid UTF-8 included) are passed over alone.
void leggi_storico(std::string_view testo, const std::function<void(Riepilogo&&)>& ricevi);

// The newest `quanti` records of storico.jsonl in the state folder, newest
// first (all of them when there are fewer). A missing or unreadable file
// gives none. The file is read in pieces: memory holds at most `quanti`
// records and one line.
std::deque<Riepilogo> giri_recenti(uint64_t quanti);

// The run's own writing of its records, at its end: creates the state
// folder, rewrites ultimo-giro.json in place with the whole record, and
// appends one history line (the compact form with errori and avvisi cut to
// their first 20 texts, and a line feed) to storico.jsonl. Every failure is
// ignored; a failure of one file does not stop the other.
void scrivi_record_giro(const Riepilogo& r);

}  // namespace motore::stato
