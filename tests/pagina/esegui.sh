#!/usr/bin/env bash
# Runs the page's browser tests: installs the npm packages from the committed
# lock file when they are missing or the lock changed, then node's test runner
# on every *.test.mjs here. Screenshots go to $TARVO_SCHERMATE (default
# build/pagina-schermate). Nothing is downloaded at run time but the npm
# packages: the browser is Debian's chromium (./scripts/installa.sh).
set -euo pipefail
cd "$(dirname "$0")"

impronta=$(sha256sum package.json package-lock.json | sha256sum | cut -d' ' -f1)
if [ ! -f node_modules/.impronta ] || [ "$(cat node_modules/.impronta)" != "$impronta" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
  echo "$impronta" > node_modules/.impronta
fi

exec node --test ./*.test.mjs
