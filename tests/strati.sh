#!/usr/bin/env bash
# The layers of the sources, checked on their #include lines:
# - nothing outside src/piattaforma/ includes a header of the operating
#   system: every call to it goes through piattaforma.hpp;
# - the container (src/motore/cifratura/) knows nothing of the transport:
#   it includes no header of src/motore/r2/;
# - only the desktop's host (src/ospite_qt/) includes Qt.
# Prints every line that breaks a rule and fails when there is one.
#   tests/strati.sh [SORGENTI]     (default: the src folder beside tests/)
set -uo pipefail
sorgenti=${1:-"$(dirname "$0")/../src"}
[ -d "$sorgenti" ] || { echo "cartella dei sorgenti assente: $sorgenti" >&2; exit 2; }

sistema='#[[:space:]]*include[[:space:]]*<(unistd|fcntl|termios|pwd|grp|dirent|pty|poll|spawn|dlfcn|pthread|sched|netdb|windows|sys/[^>]*|linux/[^>]*|netinet/[^>]*|arpa/[^>]*)\.h>'
trasporto='#[[:space:]]*include[[:space:]]*"motore/r2/'
qt='#[[:space:]]*include[[:space:]]*<Q[A-Za-z]*>'

rotte=0
if righe=$(grep -rnE "$sistema" "$sorgenti" --include='*.cpp' --include='*.hpp' | grep -vF "$sorgenti/piattaforma/"); then
  echo "header del sistema fuori da piattaforma/:" >&2
  echo "$righe" >&2
  rotte=1
fi
if righe=$(grep -rnE "$trasporto" "$sorgenti/motore/cifratura"); then
  echo "il contenitore include il trasporto:" >&2
  echo "$righe" >&2
  rotte=1
fi
if righe=$(grep -rnE "$qt" "$sorgenti" --include='*.cpp' --include='*.hpp' | grep -vF "$sorgenti/ospite_qt/"); then
  echo "Qt fuori da ospite_qt/:" >&2
  echo "$righe" >&2
  rotte=1
fi
exit "$rotte"
