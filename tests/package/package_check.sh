#!/usr/bin/env bash
# Builds the package with tools/package, checks what it holds, unpacks it with dpkg -x into a private
# root and runs the unpacked program offscreen until its first frame. The program must have loaded
# its private libraries from that root: not from a build tree, and with no library path set.
set -euo pipefail
source_dir=$(cd "${1:?source folder}" && pwd)

missing=()
for tool in cmake ninja dpkg-deb dpkg-shlibdeps dpkg-architecture gzip rsvg-convert lintian \
            desktop-file-validate appstreamcli readelf; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: packaging tools missing: ${missing[*]} (tools/bootstrap installs them)"
  exit 77
fi

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$source_dir/tools/package" "$work/out" >"$work/package.log" 2>&1 ||
  { tail -n 60 "$work/package.log"; fail "tools/package"; }

version=$(sed -n 's/^project(Corvalix VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb="$work/out/corvalix_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$work/out")"

# Exactly these files: no dev academy, tests, preview or benchmarks.
expected="./usr/bin/corvalix
./usr/lib/$multiarch/corvalix/libcorvalix_app.so
./usr/lib/$multiarch/corvalix/libcorvalix_embedding.so
./usr/share/applications/com.corvalix.Corvalix.desktop
./usr/share/doc/corvalix/changelog.gz
./usr/share/doc/corvalix/copyright
./usr/share/icons/hicolor/128x128/apps/com.corvalix.Corvalix.png
./usr/share/icons/hicolor/256x256/apps/com.corvalix.Corvalix.png
./usr/share/icons/hicolor/scalable/apps/com.corvalix.Corvalix.svg
./usr/share/man/man1/corvalix.1.gz
./usr/share/metainfo/com.corvalix.Corvalix.metainfo.xml"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
[ "$files" = "$expected" ] || fail "package files differ:
$(diff <(echo "$expected") <(echo "$files") || true)"

# Library dependencies are computed, so the Qt the program links appears; the TPM group is recommended.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6 libtss2-esys; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ "$(dpkg-deb -f "$deb" Recommends)" == *tpm-udev* ]] || fail "tpm-udev is not recommended"

root="$work/root"
dpkg -x "$deb" "$root"
root=$(cd "$root" && pwd -P)
private="$root/usr/lib/$multiarch/corvalix"
for size in 128 256; do
  file "$root/usr/share/icons/hicolor/${size}x${size}/apps/com.corvalix.Corvalix.png" |
    grep -q "PNG image data, $size x $size," || fail "the ${size} px icon is not $size x $size"
done
runpath=$(readelf -d "$root/usr/bin/corvalix" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = "\$ORIGIN/../lib/$multiarch/corvalix" ] || fail "corvalix's RUNPATH is '$runpath'"
if grep -rlF "$source_dir" "$root" >"$work/leaks"; then
  fail "files name the source tree: $(cat "$work/leaks")"
fi

# The first flush of the window is its first frame. Qt's painting log says when; it carries regions
# and widget classes only.
mkdir -p "$work/data"
env -u LD_LIBRARY_PATH -u LD_PRELOAD QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$work/data" \
  QT_LOGGING_RULES="qt.widgets.painting=true" "$root/usr/bin/corvalix" >"$work/run.log" 2>&1 &
pid=$!
for _ in $(seq 1200); do
  grep -aq '^qt.widgets.painting: Flushing ' "$work/run.log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null || { grep -av '^qt\.' "$work/run.log" | tail -n 20; fail "corvalix ended before its first frame"; }
grep -aq '^qt.widgets.painting: Flushing ' "$work/run.log" || fail "no frame within two minutes"

loaded=$(awk '$6 ~ /libcorvalix/ {print $6}' "/proc/$pid/maps" | sort -u)
want="$private/libcorvalix_app.so
$private/libcorvalix_embedding.so"
[ "$loaded" = "$want" ] || fail "corvalix loaded its libraries from:
$loaded
not from $private"
if awk '{print $6}' "/proc/$pid/maps" | grep -qF "$source_dir/"; then
  fail "corvalix mapped files from the source tree"
fi
echo "first frame drawn; private libraries loaded from $private"

# The session ending asks the App, which lets it exit.
kill -TERM "$pid"
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "corvalix still running a minute after SIGTERM"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "corvalix exited with $status after SIGTERM"
echo "package check passed: $(basename "$deb")"
