#!/bin/sh
# Runs a command with /etc/quillpost/certstore showing STORE_DIR, in a private mount namespace, so
# that the machine's certificate stores can be tested without touching the real /etc.
# usage: with_certstore.sh STORE_DIR CMD [ARG...]
set -e
src=$(realpath "$1"); shift
ovl=$(mktemp -d)           # scratch mount point for the overlay's upper layer (outside /etc)
set +e
unshare -m --propagation private sh -ec '
  src=$1 ovl=$2; shift 2
  if [ ! -d /etc/quillpost/certstore ]; then   # no mount point in the real /etc: overlay /etc in here only
    mount -t tmpfs tmpfs "$ovl"; mkdir "$ovl/u" "$ovl/w"
    mount -t overlay overlay -o lowerdir=/etc,upperdir="$ovl/u",workdir="$ovl/w" /etc
    mkdir -p /etc/quillpost/certstore
  fi
  mount --bind "$src" /etc/quillpost/certstore
  exec "$@"' sh "$src" "$ovl" "$@"
rc=$?
rmdir "$ovl"; exit $rc
