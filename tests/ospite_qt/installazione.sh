#!/usr/bin/env bash
# cmake --install into a throw-away prefix: both programs, and a desktop
# entry whose program and icon are installed beside it.
#   tests/ospite_qt/installazione.sh BUILD
set -euo pipefail
build=$1
prefisso=$(mktemp -d)
trap 'rm -rf "$prefisso"' EXIT
cmake --install "$build" --prefix "$prefisso" >/dev/null
voce=$prefisso/share/applications/it.tarvo.Tarvo.desktop
for f in bin/tarvo bin/tarvo-cli share/applications/it.tarvo.Tarvo.desktop; do
  [ -e "$prefisso/$f" ] || { echo "non installato: $f" >&2; exit 1; }
done
[ -x "$prefisso/bin/tarvo" ] || { echo "tarvo non eseguibile" >&2; exit 1; }
grep -qx 'Type=Application' "$voce" || { echo "voce senza Type=Application" >&2; exit 1; }
programma=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$voce")
[ -x "$prefisso/bin/$programma" ] || { echo "Exec non installato: $programma" >&2; exit 1; }
icona=$(sed -n 's/^Icon=//p' "$voce")
for d in 128x128 scalable; do
  ls "$prefisso/share/icons/hicolor/$d/apps/$icona".* >/dev/null 2>&1 || { echo "icona $d mancante: $icona" >&2; exit 1; }
done
echo "installazione completa in $prefisso"
