#!/usr/bin/env bash
# Installs what the build needs, builds Tarvo and runs every test: once in an
# optimised build, once under the address and undefined-behaviour sanitizers.
#   ./scripts/prova.sh                 everything
#   ./scripts/prova.sh --veloce        the optimised build only
set -euo pipefail
cd "$(dirname "$0")/.."

veloce=0
for a in "$@"; do
  case "$a" in
    --veloce) veloce=1 ;;
    *) echo "uso: $0 [--veloce]" >&2; exit 2 ;;
  esac
done

./scripts/installa.sh
lavori=$(nproc)

cmake -S . -B build -G Ninja -DTARVO_WERROR=ON >/dev/null
cmake --build build -j "$lavori"
ctest --test-dir build --output-on-failure -j "$lavori"

if [ "$veloce" -eq 0 ]; then
  cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVO_WERROR=ON -DTARVO_SANITIZZA=ON \
    -DTARVO_BENCH=OFF >/dev/null
  cmake --build build-san -j "$lavori"
  ctest --test-dir build-san --output-on-failure -j "$lavori"
fi
