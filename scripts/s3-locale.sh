#!/usr/bin/env bash
# A throw-away S3 server on loopback for tests, benchmarks and the demo:
# a one-node Ceph cluster (monitor, one OSD on memstore: data in RAM) and a
# radosgw serving TLS on 127.0.0.1, with a certificate from a CA made here
# for "*.r2.cloudflarestorage.com" (and 127.0.0.1), one S3 user and one bucket.
#
#   scripts/s3-locale.sh avvia CARTELLA [--guardiano PID]
#   scripts/s3-locale.sh ferma CARTELLA
#
# avvia makes CARTELLA (removing what a previous server left there), starts
# the server and writes CARTELLA/s3.env (KEY=VALUE lines, fit for `source`):
#   TARVO_S3_ENDPOINT     https://<32 hex>.r2.cloudflarestorage.com
#   TARVO_S3_ACCESS_KEY   TARVO_S3_SECRET_KEY   TARVO_S3_BUCKET
#   TARVO_S3_PORTA        the TLS port on 127.0.0.1
#   TARVO_CONNETTI_A      what the HTTP client needs to reach it ...
#   TARVO_CA              ... and to trust its certificate
# A watchdog stops the server when the process PID ends (by default the one
# that called avvia, e.g. ctest), so no daemon outlives the test run even when
# ferma is never called. ferma stops everything (SIGTERM, SIGKILL one second
# later: the data is disposable) and removes CARTELLA.
set -euo pipefail

uso() { echo "uso: $0 avvia|ferma CARTELLA [--guardiano PID]" >&2; exit 2; }
[ $# -ge 2 ] || uso
azione=$1
cartella=$2
shift 2
guardiano=$PPID
while [ $# -gt 0 ]; do
  case "$1" in
    --guardiano) [ $# -ge 2 ] || uso; guardiano=$2; shift 2 ;;
    *) uso ;;
  esac
done
mkdir -p "$(dirname "$cartella")"
cartella=$(cd "$(dirname "$cartella")" && pwd)/$(basename "$cartella")

# Kills every process whose pid file is in the folder, then the folder.
ferma() {
  local d=$1 f pid vivi=()
  [ -d "$d/pid" ] || { rm -rf "$d"; return 0; }
  for f in "$d"/pid/* "$d/guardiano.pid"; do
    [ -f "$f" ] || continue
    pid=$(cat "$f" 2>/dev/null || true)
    # The watchdog may be the one stopping the server: it spares itself.
    if [ -n "$pid" ] && [ "$pid" != "$$" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      vivi+=("$pid")
    fi
  done
  if [ ${#vivi[@]} -gt 0 ]; then
    sleep 1
    for pid in "${vivi[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  fi
  rm -rf "$d"
}

# A failed start: show the end of every log (CI has nothing else), stop.
fallito() {
  local d=$1 f
  echo "s3-locale: avvio fallito (riga $2)" >&2
  for f in "$d"/log/*; do
    [ -s "$f" ] || continue
    echo "--- $(basename "$f")" >&2
    tail -n 15 "$f" >&2
  done
  ferma "$d"
}

# A port nobody listens on, below the range the system hands out to outgoing
# connections (a port one of those holds cannot be listened on, and the
# check below cannot see it).
porta_libera() {
  local p basso=20000 alto=60000 effimere
  if effimere=$(cat /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null); then
    effimere=${effimere%%[[:space:]]*}
    [ "$effimere" -gt $(( basso + 2000 )) ] 2>/dev/null && alto=$effimere
  fi
  for _ in $(seq 1 200); do
    p=$(( basso + RANDOM % (alto - basso) ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
  done
  echo "nessuna porta libera" >&2
  return 1
}

# Starts a daemon in its own session, its pid recorded for ferma.
lancia() {
  local nome=$1; shift
  setsid "$@" >"$D/log/$nome.out" 2>&1 </dev/null &
  echo $! >"$D/pid/$nome"
}

# Retries a command until it succeeds or the seconds run out.
aspetta() {
  local secondi=$1; shift
  local fine=$(( SECONDS + secondi ))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $fine ] || return 1
    sleep 0.1
  done
}

avvia() {
  D=$1
  ferma "$D"
  mkdir -p "$D"/{pid,log,run,mon,osd,rgw,tls}
  chmod 700 "$D"
  # Any failure or signal below stops what was started so far.
  trap 'fallito "$D" $LINENO' ERR
  trap 'ferma "$D"; exit 1' INT TERM HUP

  local porta_mon porta_s3 fsid osd_uuid conto chiave segreto bucket host
  porta_mon=$(porta_libera)
  porta_s3=$(porta_libera)
  while [ "$porta_s3" = "$porta_mon" ]; do porta_s3=$(porta_libera); done
  fsid=$(uuidgen)
  osd_uuid=$(uuidgen)
  conto=$(openssl rand -hex 16)
  chiave=$(openssl rand -hex 10 | tr a-f A-F)
  segreto=$(openssl rand -hex 20)
  bucket=tarvo-prove
  host="$conto.r2.cloudflarestorage.com"

  # Throw-away CA and a leaf certificate for every account host.
  (
    cd "$D/tls"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
      -subj "/CN=Tarvo prove CA" -keyout ca.key -out ca.pem \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
      -subj "/CN=*.r2.cloudflarestorage.com" -keyout server.key -out server.csr >/dev/null 2>&1
    # 127.0.0.1 too, for programs that cannot be told where to connect
    # (bench/confronto.sh points restic at the address itself).
    printf 'subjectAltName=DNS:*.r2.cloudflarestorage.com,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
      >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.pem >/dev/null 2>&1
  )

  cat >"$D/ceph.conf" <<EOF
[global]
fsid = $fsid
mon host = [v2:127.0.0.1:$porta_mon]
public addr = 127.0.0.1
cluster addr = 127.0.0.1
auth cluster required = none
auth service required = none
auth client required = none
ms mon client mode = crc
run dir = $D/run
# No admin sockets: nothing here uses them, and a Unix socket path under a
# deep build folder can be too long to bind.
admin socket =
log file = $D/log/\$name.log
pid file = $D/run/\$name.pid
keyring = $D/keyring
mon data = $D/mon/\$cluster-\$id
osd data = $D/osd/\$cluster-\$id
osd objectstore = memstore
memstore device bytes = 4294967296
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 1
osd pool default pgp num = 1
osd pool default pg autoscale mode = off
mon allow pool size one = true
osd crush chooseleaf type = 0
paxos propose interval = 0.05
paxos min wait = 0.01
osd fast shutdown notify mon = false
mon warn on pool no redundancy = false
[client.rgw]
rgw data = $D/rgw
rgw frontends = beast ssl_endpoint=127.0.0.1:$porta_s3 ssl_certificate=$D/tls/server.pem ssl_private_key=$D/tls/server.key tcp_nodelay=1
EOF
  local c=(-c "$D/ceph.conf")

  monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$porta_mon]" "$D/monmap" >/dev/null
  ceph-authtool --create-keyring "$D/keyring" --gen-key -n mon. --cap mon 'allow *' >/dev/null
  ceph-mon "${c[@]}" --mkfs -i a --monmap "$D/monmap" --keyring "$D/keyring" >"$D/log/mkfs-mon.out" 2>&1
  lancia mon ceph-mon "${c[@]}" -i a -f

  local id
  id=$(timeout 120 ceph "${c[@]}" osd new "$osd_uuid")
  mkdir -p "$D/osd/ceph-$id"
  ceph-osd "${c[@]}" -i "$id" --mkfs --osd-uuid "$osd_uuid" >"$D/log/mkfs-osd.out" 2>&1
  lancia osd ceph-osd "${c[@]}" -i "$id" -f

  timeout 120 radosgw-admin "${c[@]}" user create --uid=tarvo --display-name=Tarvo \
    --access-key="$chiave" --secret-key="$segreto" >/dev/null 2>"$D/log/utente.out"
  lancia rgw radosgw "${c[@]}" -n client.rgw -f

  local raggiungi=(--connect-to "$host:443:127.0.0.1:$porta_s3" --cacert "$D/tls/ca.pem")
  aspetta 120 curl -sS -o /dev/null "${raggiungi[@]}" "https://$host/"
  curl -sS -f -o /dev/null "${raggiungi[@]}" -X PUT \
    --aws-sigv4 "aws:amz:auto:s3" --user "$chiave:$segreto" \
    -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" "https://$host/$bucket"

  umask 077
  cat >"$D/s3.env" <<EOF
TARVO_S3_ENDPOINT=https://$host
TARVO_S3_ACCESS_KEY=$chiave
TARVO_S3_SECRET_KEY=$segreto
TARVO_S3_BUCKET=$bucket
TARVO_S3_PORTA=$porta_s3
TARVO_CONNETTI_A=$host:443:127.0.0.1:$porta_s3
TARVO_CA=$D/tls/ca.pem
EOF

  # The watchdog: stops the server once the guarded process is gone, or
  # once the folder has been removed by ferma.
  local io
  io=$(readlink -f "$0")
  setsid bash -c '
    while kill -0 "$1" 2>/dev/null && [ -d "$2/pid" ]; do sleep 2; done
    [ -d "$2/pid" ] && exec "$3" ferma "$2"
    exit 0' guardiano "$guardiano" "$D" "$io" >/dev/null 2>&1 </dev/null &
  echo $! >"$D/guardiano.pid"
  trap - ERR INT TERM HUP
  echo "s3-locale: pronto su 127.0.0.1:$porta_s3 ($D/s3.env)"
}

case "$azione" in
  # Two servers started at once may still pick the same free port: a start
  # that fails is tried again, twice, each time on new ports. Each try is a
  # shell of its own, where a failing step still stops it.
  avvia)
    for _ in 1 2 3; do
      "$(readlink -f "$0")" avvia-una-volta "$cartella" --guardiano "$guardiano" && exit 0
    done
    exit 1 ;;
  avvia-una-volta) avvia "$cartella" ;;
  ferma) ferma "$cartella" ;;
  *) uso ;;
esac
