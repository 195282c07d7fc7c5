// The versions and restore commands of the page: the stored versions of a
// file or folder of a source, and a restore of a source, folder or file as
// it is now, as it was at an instant, or at a chosen version, to its own
// place or into another folder.
//
// Both run on a worker thread (the dispatcher's task) with their own
// configuration, secrets and client; they share nothing in memory with a
// run or the other commands and take no lock. The restore itself, with
// its path rules (nothing written outside the destination, no link
// crossed, overwrite off never replacing), is the engine's
// (ripristino::esegui_ripristino).

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "motore/esito.hpp"
#include "piattaforma/piattaforma.hpp"

namespace tarvo_lib {

// The texts of a date that does not read, as the page's date reader gives
// them (English).
inline constexpr std::string_view DATA_CORTA = "premature end of input";
inline constexpr std::string_view DATA_NON_VALIDA = "input contains invalid characters";
inline constexpr std::string_view DATA_FUORI_INTERVALLO = "input is out of range";
inline constexpr std::string_view DATA_CON_ALTRO = "trailing input";

// An RFC 3339 date and time, as the instant in UTC: four-digit year, "-",
// month, "-", day, "T", "t" or a blank, hours ":" minutes ":" seconds
// (60 for a leap second), an optional fraction after "." (digits past the
// ninth dropped), then "Z", "z" or a sign, two-digit hours, ":" and two
// digits of minutes. Read from the left, the first fault decides: a text
// shorter than 19 bytes or one that ends early DATA_CORTA; a character out
// of place DATA_NON_VALIDA; a field out of range (month 13, hour 24, minute
// 60, an offset of a day or more, a day the month lacks, a year outside
// 1678 to 2261 which an instant cannot hold) DATA_FUORI_INTERVALLO, fields
// being checked as they are read and the day of the month last;
// characters after the offset DATA_CON_ALTRO.
motore::Esito<piattaforma::Istante> leggi_data_rfc3339(std::string_view testo);

// The versions of percorso ("/" separators, as sent; empty: the whole
// source) of the source: a JSON list of {"rel", "ts", "chiave",
// "dimensioneCifrata"} in ripristino::elenca_versioni's order. Needs no
// key. Failures: the configuration's, the secrets' and the listing's texts.
motore::Esito<std::string> versioni(std::string_view sorgente, std::string_view percorso);

struct RichiestaPagina {
  std::string sorgente, percorso;
  std::optional<std::string> data, versione, destinazione;  // none or empty: not given
  bool sovrascrivi = false;
};

// The restore: in this order the configuration, the secrets, the key
// ("chiave mancante"), the date (leggi_data_rfc3339's texts), then the
// restore of the one source, the whole source with its links when
// percorso is empty, with versione before data. The answer {"ripristinati",
// "giaPresenti", "collegamenti", "errori"}; failures: those steps' texts
// and the restore's own.
motore::Esito<std::string> ripristina(const RichiestaPagina& r);

}  // namespace tarvo_lib
