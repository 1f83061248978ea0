#!/usr/bin/env bash
# Builds the release a Windows user downloads: dist/solmeto-VERSION-win32.zip, dist/solmeto-VERSION-lame-source.zip
# and dist/SHA256SUMS. Runs no tests.
# The zip holds one folder, solmeto-VERSION, so that a new release unpacks beside the old one: solmeto.exe,
# setting.ini, lame_enc.dll (LAME from Debian's source package, built for Windows; cached in build/lame-pe), LAME's
# licence and the two guides. The second archive holds what rebuilds lame_enc.dll. The same commit gives the same bytes: SOURCE_DATE_EPOCH is the last commit's time.
# usage: package.sh            build the release from this tree
#        package.sh --check    build HEAD twice, from two clean clones at different paths, and compare the archives
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

check() {
  local head base clone i pids=() status=0
  head=$(git rev-parse HEAD)
  git diff --quiet HEAD || echo "package --check: builds HEAD $head; uncommitted changes are not in it"
  base=$(mktemp -d /tmp/solmeto-check.XXXXXX)   # kept when the check fails, to look into
  local clones=("$base/one" "$base/second/clone-at-a-longer-path")
  for i in 0 1; do
    clone=${clones[$i]}
    git clone -q --no-checkout "$root" "$clone"
    git -C "$clone" checkout -q --detach "$head"
    # Only the downloaded source package is shared (build_release_dll.sh checks it against its .dsc); all else is built anew.
    if ls build/lame-pe/source/lame_*.dsc >/dev/null 2>&1; then
      mkdir -p "$clone/build/lame-pe/source"
      cp build/lame-pe/source/lame_*.dsc build/lame-pe/source/lame_*.tar.* "$clone/build/lame-pe/source/"
    fi
    # The second builder's world differs too: time zone, locale, umask.
    if [ "$i" = 1 ]; then
      (cd "$clone" && umask 027 && TZ=Pacific/Auckland LC_ALL=C bash scripts/package.sh --no-setup) \
        >"$base/build-$i.log" 2>&1 &
    else
      (cd "$clone" && bash scripts/package.sh --no-setup) >"$base/build-$i.log" 2>&1 &
    fi
    pids+=($!)
  done
  for i in 0 1; do
    if ! wait "${pids[$i]}"; then
      echo "package --check: the build in ${clones[$i]} failed:" >&2
      tail -20 "$base/build-$i.log" >&2
      wait
      return 1
    fi
  done
  local names
  names=$(cd "${clones[0]}/dist" && ls -- *.zip)
  for name in $names; do
    local one two
    one=$(sha256sum <"${clones[0]}/dist/$name" | cut -d' ' -f1)
    two=$(sha256sum <"${clones[1]}/dist/$name" 2>/dev/null | cut -d' ' -f1)
    if [ "$one" = "$two" ]; then
      echo "package --check: $name identical from both clones, sha256 $one"
    else
      status=1
      echo "package --check: $name differs: $one in ${clones[0]}, $two in ${clones[1]}" >&2
      /usr/bin/python3 - "${clones[0]}/dist/$name" "${clones[1]}/dist/$name" <<'EOF' >&2
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:])
ia, ib = ({i.filename: i for i in z.infolist()} for z in (a, b))
for name in sorted(set(ia) | set(ib)):
    x, y = ia.get(name), ib.get(name)
    if x is None or y is None or (x.CRC, x.date_time, x.external_attr) != (y.CRC, y.date_time, y.external_attr):
        print("  differs:", name)
EOF
    fi
  done
  if [ "$status" = 0 ]; then
    echo "package --check: HEAD $head builds reproducibly"
    rm -rf "$base"
  else
    echo "package --check: the two builds are kept in $base" >&2
  fi
  return "$status"
}

case "${1:-}" in
  --check) bash scripts/setup.sh; check; exit $? ;;
  --no-setup) ;;
  "") bash scripts/setup.sh ;;
  *) echo "usage: package.sh [--check]" >&2; exit 2 ;;
esac

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
bash scripts/build.sh --release
bash lame_enc/build_release_dll.sh build/lame-pe
/usr/bin/python3 scripts/make_release.py "$root"
