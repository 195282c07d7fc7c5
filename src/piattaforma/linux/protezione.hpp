// The Linux form of the current user's data protection, in pure parts.
//
// A blob is "TVP1", an 8-byte key identifier, a 12-byte nonce, the
// AES-256-GCM ciphertext of the data and its 16-byte tag; the first 12 bytes
// are the additional authenticated data. The AES key and the identifier come
// from HKDF-SHA-256 over the user's 32-byte key file, with the machine id and
// the user id in the info, so a blob made by another user, on another
// machine or under another key file carries another identifier (refused as
// a key in the wrong state), and any other change fails the tag (refused as
// invalid data). Piattaforma::proteggi/sblocca gather the material and call
// these; tests call them directly with material of their own.
//
// Pure functions: safe on any thread.

#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "motore/segreto.hpp"
#include "piattaforma/piattaforma.hpp"

namespace piattaforma::protezione {

// What a blob is bound to.
struct Materiale {
  motore::ByteSegreti<32> chiave_file{};
  std::string macchina;  // the machine id, as in /etc/machine-id, trimmed
  uint32_t utente = 0;   // the user id
};

// The failures, in the Windows form "message (0xXXXXXXXX)".
ErroreSistema dati_non_validi();    // ERROR_INVALID_DATA
ErroreSistema chiave_non_valida();  // NTE_BAD_KEY_STATE
ErroreSistema accesso_negato();     // ERROR_ACCESS_DENIED
ErroreSistema chiave_rovinata();    // NTE_BAD_KEY
ErroreSistema percorso_mancante();  // ERROR_PATH_NOT_FOUND
ErroreSistema file_mancante();      // ERROR_FILE_NOT_FOUND
// A system error number as the Windows error that stands for it (EACCES and
// EPERM: "Access is denied. (0x80070005)", ENOENT 0x80070002, ENOSPC
// 0x80070070, EIO 0x8007045D, ...), with Windows's message; a number with no
// counterpart keeps the system's message under E_FAIL (0x80004005).
ErroreSistema da_numero(int numero);

// Whether blob has the length and the magic of one (says nothing of its
// tag).
bool ha_forma_di_blob(std::string_view blob);
std::string sigilla(const Materiale& m, std::string_view dati, const std::array<uint8_t, 12>& nonce);
Esito<std::string> apri(const Materiale& m, std::string_view blob);

// The key file of the user whose local data folder is given.
std::string percorso_chiave(std::string_view dati_locali);

}  // namespace piattaforma::protezione
