// Extra sources from the discoveries: every run saves the folders and files
// that coding agents touched outside the configured sources as sources of
// their own, without the user adding them to the configuration.
//
// Each discovered folder becomes one source; the discovered files are
// grouped by the root they lie under and become sources that take only the
// listed files. On Windows that root is the drive: one source per drive,
// "ai-file-" and the drive letter. On Linux there is one root, so all the
// discovered files form the one source "ai-file" whose folder is "/", each
// listed by its path below "/"; the whole tree below the root stays in the
// listed paths, so a restore into another folder rebuilds it there.
//
// Folder sources are named "ai-" + slug + "-" + 8 hexadecimal digits: the
// slug is the folder's last name in lower case, every character other than
// an ASCII letter or digit a "-", the dashes at both ends trimmed; the digits
// are the 32-bit FNV-1a of the folder's comparison form, so the same folder
// written with other separators, another case (Windows) or a trailing
// separator gets the same name. Folder names and "ai-file" are valid source
// names; a Windows drive key is taken as the path writes it.
//
// Pure functions of their arguments, except aggiungi_sorgenti_ai (which reads
// the discoveries file): safe from any thread.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "motore/ai/percorsi.hpp"
#include "motore/ai/scoperte.hpp"
#include "motore/config.hpp"

namespace motore::ai {

// 32-bit FNV-1a of the bytes: from 0x811c9dc5, each byte XORed in, then the
// product with 16777619 modulo 2^32.
uint32_t fnv1a(std::string_view dati);

// The slug of a discovered folder: see the header's comment. Empty for a
// path without a last name (a drive root, "/").
std::string slug_cartella(std::string_view percorso, Forma forma);

// "ai-{slug}-{hash}" for a discovered folder.
std::string nome_sorgente_cartella(std::string_view percorso, Forma forma);

// The extra sources of the discoveries by the rules of forma, in this order:
// one per discovered folder in list order (percorso unchanged, whole
// folder), then the file sources. Windows: a file path is grouped under the
// text before its first ":\" ("/" read as "\"), in upper case; a path
// without one (a network share) is dropped; one source per drive key in
// byte order, named "ai-file-" + the key in lower case, folder key + ":\",
// the paths after ":\" with "/" separators in discovery order. Posix: the
// absolute paths with something below "/" form the one source "ai-file"
// with folder "/" and the paths without their leading "/"s, in discovery
// order; other paths are dropped. Duplicates stay (the scan takes each path
// once). Every extra source is active, with no exclusions of its own.
std::vector<config::Sorgente> sorgenti_ai(const Scoperte& scoperte, Forma forma);

// The configuration with the extra sources of the discoveries file
// (carica_scoperte) appended after its own, by the running platform's rules.
// Never fails and writes nothing; the result is not checked again. A
// configured source and an extra one may then share a name: see
// sorgenti_ripetute.
config::Config aggiungi_sorgenti_ai(config::Config c);

// The positions of the sources whose name an earlier source of the list
// already has (exact comparison). With the extra sources after the
// configured ones, these are the extra sources that repeat a configured
// name (or an earlier extra one): the backup handles such a name once, as
// its first source, and warns about the others.
std::vector<std::size_t> sorgenti_ripetute(const std::vector<config::Sorgente>& sorgenti);

}  // namespace motore::ai
