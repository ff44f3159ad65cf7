#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds a small program against it with CMake's
# find_package and with pkg-config, runs both, drives the installed library's exports from Python,
# then builds the Debian package and checks where its files land. Usage: install_test.sh SOURCE_DIR BUILD_DIR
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
for f in bin/quillpost include/quillpost/quillpost.h share/man/man1/quillpost.1 \
         share/bash-completion/completions/quillpost; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done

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
/usr/bin/python3 "$source_dir/tests/library/activation_client.py" "$libdir/libquillpost.so.5" 2>"$work/client.log" ||
  { cat "$work/client.log" >&2; fail "the installed library's exports"; }

(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" >/dev/null) || fail "cpack -G DEB"
runtime=$(ls "$work"/quillpost_*.deb)
dev=$(ls "$work"/libquillpost-dev_*.deb)
dpkg-deb -f "$runtime" Depends | grep -q 'libssl3' || fail "quillpost does not depend on libssl3: $(dpkg-deb -f "$runtime" Depends)"
dpkg-deb -f "$dev" Depends | grep -q 'quillpost (= ' || fail "libquillpost-dev does not depend on quillpost"
dpkg-deb -x "$runtime" "$work/root"
dpkg-deb -x "$dev" "$work/root"
for f in usr/bin/quillpost usr/share/man/man1/quillpost.1 usr/share/bash-completion/completions/quillpost \
         usr/include/quillpost/imail.h; do
  [ -e "$work/root/$f" ] || fail "$f not in the packages"
done
runtime_files=$(dpkg-deb -c "$runtime")
dev_files=$(dpkg-deb -c "$dev")
grep -q 'libquillpost.so.5' <<<"$runtime_files" || fail "the shared library is not in quillpost"
grep -q 'include/' <<<"$runtime_files" && fail "headers in the runtime package"
grep -q 'quillpostConfigVersion.cmake' <<<"$dev_files" || fail "the CMake package is not in libquillpost-dev"
echo "installed, built against and packaged"
