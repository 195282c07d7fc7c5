#!/usr/bin/env bash
# Tarvo beside restic on the same trees, against a local S3 server, in one
# run.
#
#   bench/confronto.sh [--tieni] [--albero misto|grandi]
#
# restic is another backup program (Debian package restic), used here only
# as a yardstick: the same machine, the same server, the same tree, the same
# moment. The script installs restic when it is missing (GNU time comes
# with scripts/installa.sh), builds build/tarvo-cli and
# build/bench/albero_confronto when they are missing (TARVO_CLI and
# TARVO_ALBERO name others), and for each tree (both unless --albero names
# one) starts a throw-away S3 server of its own (scripts/s3-locale.sh),
# writes the tree with albero_confronto:
#   misto   10,000 small text files in 500 folders, 200 of 100 KiB - 2 MiB,
#           four of 64 MiB;
#   grandi  six files of 256 MiB, three random (.bin), three of log-like
#           text (.log, which Tarvo compresses);
# and times three steps of each program:
#   1. the first backup,
#   2. a backup with nothing changed,
#   3. a restore of everything into an empty folder (then diff -r against
#      the tree: a difference fails the run).
# Tarvo runs with caricamentiInParallelo 8, restic with 8 connections to the
# store. It prints, per tree, the wall time, peak resident memory and
# processor time of each step (GNU time, the child alone), the bytes each
# program left in its bucket, and the ratios Tarvo/restic next to the
# goals: the first backup no slower than restic's on the mixed tree and at
# most 0.8 of it on the large files, the unchanged one at most a third of
# restic's, the restore at most 1.5 times restic's, the peak memory below
# restic's. Everything lives in one temporary folder, removed at the end
# (--tieni keeps it).
set -euo pipefail

radice=$(cd "$(dirname "$0")/.." && pwd)
tieni=0
alberi=(misto grandi)
uso() { echo "uso: $0 [--tieni] [--albero misto|grandi]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --tieni) tieni=1; shift ;;
    --albero)
      [ $# -ge 2 ] || uso
      case "$2" in misto | grandi) alberi=("$2") ;; *) uso ;; esac
      shift 2
      ;;
    *) uso ;;
  esac
done

# ---- what the comparison needs ------------------------------------------------

[ -x /usr/bin/time ] || { echo "manca /usr/bin/time: esegui scripts/installa.sh" >&2; exit 1; }
if ! command -v restic >/dev/null 2>&1; then
  sudo_=()
  [ "$(id -u)" -eq 0 ] || sudo_=(sudo)
  echo "installo: restic"
  "${sudo_[@]}" apt-get update -qq
  "${sudo_[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends restic >/dev/null
fi

cli=${TARVO_CLI:-$radice/build/tarvo-cli}
albero_confronto=${TARVO_ALBERO:-$radice/build/bench/albero_confronto}
if [ ! -x "$cli" ] || [ ! -x "$albero_confronto" ]; then
  generatore=()
  [ -f "$radice/build/CMakeCache.txt" ] || generatore=(-G Ninja)
  cmake -S "$radice" -B "$radice/build" "${generatore[@]}" >/dev/null
  cmake --build "$radice/build" --target tarvo-cli albero_confronto
fi

radice_lavoro=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-confronto.XXXXXX")
lavoro=$radice_lavoro
fine() {
  local codice=$? d
  for d in "$radice_lavoro"/*/s3; do
    [ ! -d "$d" ] || "$radice/scripts/s3-locale.sh" ferma "$d" >/dev/null 2>&1 || true
  done
  if [ "$tieni" -eq 1 ]; then echo "la cartella resta in $radice_lavoro"; else rm -rf "$radice_lavoro"; fi
  exit "$codice"
}
trap fine EXIT
trap 'exit 130' INT TERM HUP

# One signed request to the server, as its R2-form host.
s3() {
  curl -sS -f --connect-to "$host:443:127.0.0.1:$TARVO_S3_PORTA" --cacert "$TARVO_CA" \
    --aws-sigv4 "aws:amz:auto:s3" --user "$TARVO_S3_ACCESS_KEY:$TARVO_S3_SECRET_KEY" \
    -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" "$@"
}

# A text percent-encoded for a query (every byte but the unreserved ones).
codifica() {
  local LC_ALL=C s=$1 i c fuori=""
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case $c in
      [A-Za-z0-9._~-]) fuori+=$c ;;
      *) fuori+=$(printf '%%%02X' "'$c") ;;
    esac
  done
  printf '%s' "$fuori"
}

# The bytes of every object of a bucket, over every page of its listing.
byte_nel_bucket() {
  local bucket=$1 token="" pagina totale=0 n query
  while :; do
    query="list-type=2"
    [ -z "$token" ] || query="continuation-token=$(codifica "$token")&$query"
    pagina=$(s3 "https://$host/$bucket?$query")
    n=$(printf '%s' "$pagina" | grep -o '<Size>[0-9]*</Size>' | tr -dc '0-9\n' | awk '{ s += $1 } END { print s + 0 }')
    totale=$((totale + n))
    printf '%s' "$pagina" | grep -q '<IsTruncated>true</IsTruncated>' || break
    token=$(printf '%s' "$pagina" | sed -n 's:.*<NextContinuationToken>\([^<]*\)</NextContinuationToken>.*:\1:p')
    [ -n "$token" ] || { echo "elenco troncato senza token" >&2; return 1; }
  done
  echo "$totale"
}

# Runs a step, keeping its output in a file; its wall time in seconds, peak
# resident memory in KiB and processor seconds (user, system) go to
# tempo.NAME.
misura() {
  local nome=$1
  shift
  printf '  %-18s ' "$nome"
  if ! /usr/bin/time -f '%e %M %U %S' -o "$lavoro/tempo.$nome" "$@" >"$lavoro/uscita.$nome" 2>&1; then
    echo "FALLITO"
    tail -n 20 "$lavoro/uscita.$nome" >&2
    exit 1
  fi
  read -r secondi kib utente sistema <"$lavoro/tempo.$nome"
  echo "${secondi} s, $((kib / 1024)) MiB, processore ${utente} s + ${sistema} s"
}

# ---- one tree --------------------------------------------------------------------

# Both programs on one tree, against a server of its own (a memstore keeps
# every byte written, deleted or not, until it stops), then its table.
# Arguments: the tree's name, the files Tarvo must report stored, the goal
# of the first backup's ratio.
confronta() {
  local nome_albero=$1 caricati_attesi=$2 obiettivo_primo=$3 opzioni_albero=()
  [ "$nome_albero" = grandi ] && opzioni_albero=(--grandi)
  lavoro=$radice_lavoro/$nome_albero
  mkdir -p "$lavoro"
  echo
  echo "== albero $nome_albero =="
  "$radice/scripts/s3-locale.sh" avvia "$lavoro/s3" --guardiano $$ >/dev/null
  # shellcheck disable=SC1091
  source "$lavoro/s3/s3.env"
  export TARVO_CONNETTI_A TARVO_CA
  host=${TARVO_S3_ENDPOINT#https://}

  albero=$lavoro/albero
  echo "albero di prova:"
  "$albero_confronto" "$albero" "${opzioni_albero[@]}" | sed 's/^/  /'
  # Both programs read it from the page cache, not from the disk.
  cat "$albero"/grandi/* >/dev/null

  # ---- Tarvo ----
  echo "Tarvo:"
  export HOME=$lavoro/casa XDG_CONFIG_HOME=$lavoro/casa/.config XDG_DATA_HOME=$lavoro/casa/.local/share
  export TARVO_CASA_AI=$HOME TARVO_STATO=$lavoro/stato TARVO_CONFIG=$lavoro/tarvo.config.json
  mkdir -p "$HOME"
  # Each program has a bucket of its own, whose every byte is its.
  s3 -X PUT "https://$host/tarvo-confronto" >/dev/null
  s3 -X PUT "https://$host/restic-confronto" >/dev/null
  cat >"$TARVO_CONFIG" <<EOF
{
  "bucket": "tarvo-confronto",
  "sorgenti": [{ "nome": "albero", "percorso": "$albero" }],
  "caricamentiInParallelo": 8,
  "sogliaCpu": 0,
  "soloACorrente": false,
  "istantaneaSistema": false,
  "fileGrandiAttivi": true,
  "maxFileMB": 4096
}
EOF
  printf 'Access Key ID\n%s\nSecret Access Key\n%s\n%s\n' "$TARVO_S3_ACCESS_KEY" "$TARVO_S3_SECRET_KEY" \
    "$TARVO_S3_ENDPOINT" >"$lavoro/token.txt"
  TARVO_FRASE="frase del confronto con restic" "$cli" configura --token "$lavoro/token.txt" >/dev/null
  misura tarvo-primo "$cli" salva
  grep -q "\"caricati\": $caricati_attesi," "$lavoro/stato/ultimo-giro.json" ||
    { echo "Tarvo non ha salvato ogni file:" >&2; cat "$lavoro/stato/ultimo-giro.json" >&2; exit 1; }
  misura tarvo-invariato "$cli" salva
  misura tarvo-ripristino "$cli" ripristina-tutto --in "$lavoro/ripristino-tarvo"
  diff -r "$albero" "$lavoro/ripristino-tarvo/albero"
  byte_tarvo=$(byte_nel_bucket tarvo-confronto)

  # ---- restic ----
  echo "restic ($(restic version | cut -d' ' -f1-2)):"
  export RESTIC_REPOSITORY="s3:https://127.0.0.1:$TARVO_S3_PORTA/restic-confronto"
  export RESTIC_PASSWORD="frase del confronto con restic"
  export RESTIC_CACHE_DIR=$lavoro/cache-restic
  export AWS_ACCESS_KEY_ID=$TARVO_S3_ACCESS_KEY AWS_SECRET_ACCESS_KEY=$TARVO_S3_SECRET_KEY
  opzioni_restic=(--cacert "$TARVO_CA" -o s3.connections=8)
  restic "${opzioni_restic[@]}" init >/dev/null
  misura restic-primo restic "${opzioni_restic[@]}" backup "$albero"
  misura restic-invariato restic "${opzioni_restic[@]}" backup "$albero"
  misura restic-ripristino restic "${opzioni_restic[@]}" restore latest --target "$lavoro/ripristino-restic"
  diff -r "$albero" "$lavoro/ripristino-restic$albero"
  byte_restic=$(byte_nel_bucket restic-confronto)

  "$radice/scripts/s3-locale.sh" ferma "$lavoro/s3" >/dev/null 2>&1 || true
  # The next tree needs the disk more than this one's copies.
  [ "$tieni" -eq 1 ] || rm -rf "$albero" "$lavoro/ripristino-tarvo" "$lavoro/ripristino-restic"

  # ---- the table ----
  echo
  echo "albero $nome_albero:"
  riga passo "Tarvo s" "restic s" rapporto obiettivo "Tarvo MiB" "restic MiB" rapporto "Tarvo CPU" "restic CPU"
  riga "" "" "" "" "" "" "" "" "" "" | tr ' ' '-'
  local picco_tarvo=0 picco_restic=0 passo titolo nome obiettivo st sr mt mr ct cr r
  for passo in "primo salvataggio:primo:$obiettivo_primo" "salvataggio invariato:invariato:0.333" \
    "ripristino:ripristino:1.50"; do
    IFS=: read -r titolo nome obiettivo <<<"$passo"
    st=$(campo "tarvo-$nome" 1)
    sr=$(campo "restic-$nome" 1)
    mt=$(($(campo "tarvo-$nome" 2) / 1024))
    mr=$(($(campo "restic-$nome" 2) / 1024))
    ct=$(awk -v u="$(campo "tarvo-$nome" 3)" -v s="$(campo "tarvo-$nome" 4)" 'BEGIN { printf "%.2f", u + s }')
    cr=$(awk -v u="$(campo "restic-$nome" 3)" -v s="$(campo "restic-$nome" 4)" 'BEGIN { printf "%.2f", u + s }')
    [ "$mt" -le "$picco_tarvo" ] || picco_tarvo=$mt
    [ "$mr" -le "$picco_restic" ] || picco_restic=$mr
    r=$(rapporto "$st" "$sr")
    riga "$titolo" "$st" "$sr" "$r" "<= $obiettivo $(esito "$r" "$obiettivo")" "$mt" "$mr" "$(rapporto "$mt" "$mr")" "$ct" "$cr"
  done
  r=$(rapporto "$picco_tarvo" "$picco_restic")
  riga "picco di memoria" "" "" "" "< 1 $(esito "$r" 1 stretto)" "$picco_tarvo" "$picco_restic" "$r" "" ""
  riga "byte nel bucket (MiB)" "$((byte_tarvo / 1048576))" "$((byte_restic / 1048576))" \
    "$(rapporto "$byte_tarvo" "$byte_restic")" "" "" "" "" "" ""
  echo "(s: secondi di orologio; MiB: picco di memoria residente; CPU: secondi di processore, utente + sistema)"
}

campo() { cut -d' ' -f"$2" "$lavoro/tempo.$1"; }
rapporto() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
# "ok" when the ratio is within the goal (at most, or below with "<").
esito() { awk -v r="$1" -v m="$2" -v stretto="${3:-}" 'BEGIN { ok = stretto ? r < m : r <= m; print ok ? "ok" : "NO" }'; }
riga() { printf '| %-22s | %8s | %8s | %8s | %-11s | %9s | %9s | %8s | %10s | %10s |\n' "$@"; }

for a in "${alberi[@]}"; do
  case "$a" in
    misto) confronta misto 10204 1.00 ;;
    grandi) confronta grandi 6 0.80 ;;
  esac
done
