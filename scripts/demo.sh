#!/usr/bin/env bash
# Tarvo end to end, in one command, against a throw-away S3 server on this
# machine: configure, back up a sample folder, look at the bucket, change a
# file and back up again (a version appears), restore everything into a new
# folder and compare it with the original.
#
#   scripts/demo.sh
#
# Run it after scripts/installa.sh. It builds build/tarvo-cli when it is
# missing (TARVO_CLI names another program to use). Everything it makes
# lives in one temporary folder: the S3 server's data, the sample folder, the
# configuration, the state folder, the home folder the program sees. Your own
# configuration, secrets and files are never read or written; the folder and
# the server go when the demo ends, also when it fails (TARVO_DEMO_TIENI=1
# keeps the folder to look at).
set -euo pipefail

radice=$(cd "$(dirname "$0")/.." && pwd)

passo_n=0
passo() {
  passo_n=$((passo_n + 1))
  printf '\n== %d. %s\n' "$passo_n" "$1"
}
# Shows a command of the program, then runs it.
tarvo() {
  printf '$ tarvo-cli %s\n' "$*"
  "$cli" "$@"
}
errore() {
  echo "demo: $*" >&2
  exit 1
}
# A text as a JSON string.
json() {
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}

cli=${TARVO_CLI:-}
if [ -z "$cli" ]; then
  passo "compilo tarvo-cli"
  generatore=()
  [ -f "$radice/build/CMakeCache.txt" ] || generatore=(-G Ninja)
  cmake -S "$radice" -B "$radice/build" "${generatore[@]}" >/dev/null
  cmake --build "$radice/build" --target tarvo-cli
  cli=$radice/build/tarvo-cli
fi
[ -x "$cli" ] || errore "non trovo il programma $cli"

lavoro=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-demo.XXXXXX")
fine() {
  local codice=$?
  "$radice/scripts/s3-locale.sh" ferma "$lavoro/s3" >/dev/null 2>&1 || true
  if [ -n "${TARVO_DEMO_TIENI:-}" ]; then
    echo "demo: la cartella resta in $lavoro"
  else
    rm -rf "$lavoro"
  fi
  if [ "$codice" -eq 0 ]; then
    printf '\ndemo riuscita.\n'
  else
    echo "demo: FALLITA (codice $codice)" >&2
  fi
  exit "$codice"
}
trap fine EXIT
trap 'exit 130' INT TERM HUP

passo "avvio il server S3 locale (Ceph radosgw su 127.0.0.1, TLS con una CA usa e getta)"
"$radice/scripts/s3-locale.sh" avvia "$lavoro/s3" --guardiano $$
# shellcheck disable=SC1091
source "$lavoro/s3/s3.env"
# Read by the program's HTTP layer: where the server listens, which CA to trust.
export TARVO_CONNETTI_A TARVO_CA

# The program sees only folders of the demo.
export HOME=$lavoro/casa
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
export TARVO_CASA_AI=$HOME
export TARVO_STATO=$lavoro/stato
export TARVO_CONFIG=$lavoro/tarvo.config.json
unset TARVO_FRASE XDG_DOCUMENTS_DIR
mkdir -p "$HOME"

passo "creo una cartella di esempio"
campione=$lavoro/esempio
mkdir -p "$campione/progetto/src" "$campione/dati" "$campione/spazi e accènti"
printf 'Appunti della demo.\n' >"$campione/note.txt"
printf 'def saluta():\n    print("ciao")\n' >"$campione/progetto/src/main.py"
printf '# Progetto\n\nUn progetto di prova.\n' >"$campione/progetto/LEGGIMI.md"
head -c 300000 /dev/urandom >"$campione/dati/casuale.bin"
: >"$campione/dati/vuoto.txt"
printf 'Caro diario,\n' >"$campione/spazi e accènti/lettera.txt"
ln -s progetto "$campione/scorciatoia"
(cd "$campione" && find . | sort | sed 's/^/  /')

passo "configuro Tarvo (stato in $TARVO_STATO, frase di prova in TARVO_FRASE)"
cat >"$TARVO_CONFIG" <<EOF
{
  "bucket": $(json "$TARVO_S3_BUCKET"),
  "prefisso": "demo/",
  "sorgenti": [{ "nome": "esempio", "percorso": $(json "$campione") }],
  "caricamentiInParallelo": 4,
  "sogliaCpu": 0,
  "soloACorrente": false,
  "istantaneaSistema": false
}
EOF
# The provider's token file, as Cloudflare hands it out.
(
  umask 077
  printf 'Token value\nnon-usato\n\nAccess Key ID\n%s\n\nSecret Access Key\n%s\n\n%s\n' \
    "$TARVO_S3_ACCESS_KEY" "$TARVO_S3_SECRET_KEY" "$TARVO_S3_ENDPOINT" >"$lavoro/token-r2.txt"
)
printf '$ TARVO_FRASE=... tarvo-cli configura --token %s\n' "$lavoro/token-r2.txt"
TARVO_FRASE="una frase di prova per la demo" "$cli" configura --token "$lavoro/token-r2.txt"

passo "primo salvataggio"
tarvo salva

passo "l'esito dell'ultimo giro"
tarvo stato

passo "che cosa c'è nel bucket"
tarvo elenco
tarvo elenco esempio

passo "cambio un file e salvo di nuovo"
printf 'Una riga aggiunta dopo il primo salvataggio.\n' >>"$campione/note.txt"
tarvo salva

passo "la versione precedente di note.txt è tra le versioni"
versioni=$(tarvo versioni esempio note.txt)
printf '%s\n' "$versioni"
timbro=$(printf '%s\n' "$versioni" | awk '$2 == "note.txt" { print $1; exit }')
[ -n "$timbro" ] || errore "nessuna versione di note.txt"
tarvo ripristina esempio note.txt --versione "$timbro" --in "$lavoro/vecchia"
printf 'note.txt com'"'"'era prima: '
cat "$lavoro/vecchia/esempio/note.txt"

passo "ripristino tutto in una cartella nuova e la confronto con l'originale"
tarvo ripristina-tutto --in "$lavoro/ripristino"
printf '$ diff -r %s %s\n' "$campione" "$lavoro/ripristino/esempio"
diff -r "$campione" "$lavoro/ripristino/esempio"
[ "$(readlink "$lavoro/ripristino/esempio/scorciatoia")" = progetto ] || errore "il collegamento non è tornato"
echo "identiche: ogni file e il collegamento sono tornati come erano."
