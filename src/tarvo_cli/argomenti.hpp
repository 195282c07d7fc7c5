// The command line of tarvo-cli: one subcommand, then options and positional
// arguments.
//
// The process's arguments become one Argomenti, built once and handed
// read-only to the subcommand's handler. On Linux the arguments come as the
// system hands them to main (argv); on Windows the process gets one command
// line and splits it first by the C runtime's rules (dividi_riga_windows).
//
// Pure functions of their arguments; any thread may call them.

#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo_cli {

struct Argomenti {
  // The first argument after the program's name, unchanged (also when it
  // begins with "--"); empty when there is none.
  std::string comando;
  // The arguments after the subcommand that are neither options nor option
  // values, in their order.
  std::vector<std::string> posizionali;
  // Option name (without the leading "--") to value; "true" for an option
  // given without one. A name given twice keeps the later value.
  std::map<std::string, std::string, std::less<>> opzioni;

  // Whether the option was given, with any value.
  bool ha(std::string_view nome) const;
  // The option's value, or nullptr when it was not given.
  const std::string* opzione(std::string_view nome) const;
};

// Reads the process's arguments, the program's own name first (dropped).
// After the subcommand, an argument of two or more characters beginning
// with "--" is an option named by the rest: up to its first "=" with the
// value after it (possibly empty); otherwise it takes the next argument as
// its value unless that begins with "--" or the option is a flag (one of
// bandiere: an option read only by its presence), and has the value "true"
// when it takes none. Every other argument (empty, "-", "-x", ...) is
// positional. "--" alone is an option with an empty name.
Argomenti leggi_argomenti(const std::vector<std::string>& argomenti, std::span<const std::string_view> bandiere);

// The arguments of a Windows command line, split by the Microsoft C
// runtime's rules. The program's name (first) ends at the first blank or tab
// outside double quotes, its quotes dropped and its backslashes literal.
// Then arguments are separated by runs of blanks and tabs outside double
// quotes; a double quote opens or closes a quoted stretch and is dropped;
// inside one, two double quotes in a row give one literal double quote;
// backslashes are literal except before a double quote, where each pair
// gives one backslash and an odd one left over makes the quote literal. A
// quoted empty stretch is an empty argument.
std::vector<std::string> dividi_riga_windows(std::string_view riga);

}  // namespace tarvo_cli
