#!/usr/bin/env bash
# Builds the release a Windows user downloads: dist/solmeto-VERSION-win32.zip and dist/SHA256SUMS. Runs no tests.
# The zip holds one folder: solmeto.exe, setting.ini, lame_enc.dll (LAME from Debian's source package, built
# for Windows; cached in build/lame-pe), LAME's licence and the guide はじめにお読みください.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh
bash engine/lame_bridge/build_pe.sh build/lame-pe
/usr/bin/python3 scripts/make_release.py "$root"
