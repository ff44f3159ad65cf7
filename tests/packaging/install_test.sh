#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds a small program against it with CMake's
# find_package and with pkg-config, runs both, drives the installed library's exports from Python,
# then builds the Debian packages, checks where their files land and has lintian check them.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name 'libquillpost.so.5' -printf '%h\n')
[ -n "$libdir" ] || fail "libquillpost.so.5 not installed"
for f in bin/quillpost include/quillpost/quillpost.h share/man/man1/quillpost.1.gz \
         share/bash-completion/completions/quillpost; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done

# The service's unit starts the program this install put in place.
exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$prefix/lib/systemd/system/quillpost-queued.service")
[ "$exec_start" = "$prefix/sbin/quillpost-queued" ] && [ -x "$exec_start" ] || fail "the unit starts '$exec_start'"

cmake -S "$source_dir/tests/packaging/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake-build/consumer" | grep -q '^Subject: installed' || fail "find_package build"
"$work/cmake-build/consumer_static" | grep -q '^Subject: installed' || fail "find_package build with quillpost::static"
ldd "$work/cmake-build/consumer_static" | grep -q libquillpost && fail "quillpost::static links the shared library"
# A major version the package does not have must not be found.
sed 's/quillpost 5 CONFIG/quillpost 6 CONFIG/' "$source_dir/tests/packaging/consumer/CMakeLists.txt" > "$work/v6.txt"
mkdir "$work/v6" && cp "$work/v6.txt" "$work/v6/CMakeLists.txt" && cp "$source_dir/tests/packaging/consumer/main.cpp" "$work/v6/"
if cmake -S "$work/v6" -B "$work/v6-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then fail "version 6 accepted"; fi

mkdir "$work/make-build" && cp "$source_dir/tests/packaging/consumer/"{main.cpp,Makefile} "$work/make-build/"
PKG_CONFIG_PATH=$libdir/pkgconfig make -s -C "$work/make-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/make-build/consumer" | grep -q '^Subject: installed' || fail "pkg-config build"
# The installed Python module, in the folder Debian's Python reads under this prefix, finds the
# installed library by its soname.
pydir=$prefix/lib/python$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')/dist-packages
[ -e "$pydir/quillpost/_classes.py" ] || fail "the Python module is not installed in $pydir"
version=$(env -u QUILLPOST_LIBRARY LD_LIBRARY_PATH=$libdir PYTHONPATH=$pydir /usr/bin/python3 -m quillpost --version) ||
  fail "python3 -m quillpost --version"
grep -q '^quillpost 5\.' <<<"$version" || fail "python3 -m quillpost --version printed '$version'"
/usr/bin/python3 "$source_dir/tests/library/activation_client.py" "$libdir/libquillpost.so.5" 2>"$work/client.log" ||
  { cat "$work/client.log" >&2; fail "the installed library's exports"; }

(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" >/dev/null) || fail "cpack -G DEB"
deb() { ls "$work/$1"_*.deb 2>/dev/null || fail "no package $1"; }
library=$(deb libquillpost5)
dev=$(deb libquillpost-dev)
programs=$(deb quillpost)
queued=$(deb quillpost-queued)
python=$(deb python3-quillpost)
packages=("$library" "$dev" "$programs" "$queued" "$python")
dpkg-deb -f "$library" Depends | grep -q 'libssl3' || fail "libquillpost5 does not depend on libssl3: $(dpkg-deb -f "$library" Depends)"
dpkg-deb -f "$dev" Depends | grep -q 'libquillpost5 (= ' || fail "libquillpost-dev does not depend on libquillpost5"
for p in "${packages[@]}"; do dpkg-deb -x "$p" "$work/root"; done
for f in usr/bin/quillpost usr/share/man/man1/quillpost.1.gz usr/share/bash-completion/completions/quillpost \
         usr/include/quillpost/imail.h usr/sbin/quillpost-queued usr/lib/systemd/system/quillpost-queued.service \
         usr/share/man/man8/quillpost-queued.8.gz usr/lib/python3/dist-packages/quillpost/_objects.py; do
  [ -e "$work/root/$f" ] || fail "$f not in the packages"
done
grep -q '^ExecStart=/usr/sbin/quillpost-queued ' "$work/root/usr/lib/systemd/system/quillpost-queued.service" ||
  fail "the packaged unit does not start /usr/sbin/quillpost-queued"
contents() { dpkg-deb -c "$1" | awk '{ print $6 }'; }
grep -q 'libquillpost\.so\.5$' <(contents "$library") || fail "the shared library is not in libquillpost5"
grep -qv -e '^\./usr/lib/[^/]*/libquillpost\.so\.5' -e '^\./usr/share/doc/' -e '/$' <(contents "$library") &&
  fail "libquillpost5 holds more than the library: $(contents "$library")"
grep -q 'include/' <(contents "$programs") && fail "headers in the quillpost package"
grep -q 'quillpostConfigVersion.cmake' <(contents "$dev") || fail "the CMake package is not in libquillpost-dev"
grep -q 'quillpost-queued' <(contents "$programs") && fail "the queue service is in the quillpost package"
[ "$(dpkg-deb -f "$python" Architecture)" = all ] || fail "python3-quillpost is not Architecture: all"
dpkg-deb -f "$python" Depends | grep -q 'libquillpost5' || fail "python3-quillpost does not depend on libquillpost5"
dpkg-deb -I "$library" triggers | grep -qx 'activate-noawait ldconfig' || fail "libquillpost5 has no ldconfig trigger"
# Every error and warning tag fails the test.
report=$(lintian --fail-on error,warning "${packages[@]}" 2>&1) ||
  fail "lintian: $report"
[ -z "$(grep -E '^[EW]: ' <<<"$report")" ] || fail "lintian: $report"
echo "installed, built against and packaged"
