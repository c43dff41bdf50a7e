#!/usr/bin/env bash
# install_test.sh BUILD_DIR THIS_DIR "CONSUMER_FLAGS"
set -euo pipefail
build="$1" here="$2" flags="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/staged" >/dev/null
mv "$tmp/staged" "$tmp/prefix"   # nothing may point at the prefix it was installed to
prefix="$tmp/prefix"
export NIMBREL_HOME="$tmp/home"
mkdir -p "$NIMBREL_HOME"

echo "== pkg-config consumer (C)"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
pkg-config --exists --print-errors nimbrelvoice
# shellcheck disable=SC2046,SC2086
cc -std=c11 -Wall -Wextra -Werror $flags "$here/consumer/consumer.c" $(pkg-config --cflags --libs nimbrelvoice) \
  -Wl,-rpath,"$prefix/lib" -o "$tmp/c_consumer"
"$tmp/c_consumer"

echo "== find_package consumer (C++)"
cmake -S "$here/consumer" -B "$tmp/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_C_COMPILER_LAUNCHER= \
  -DCMAKE_CXX_COMPILER_LAUNCHER= >/dev/null
cmake --build "$tmp/cmake-consumer" >/dev/null
"$tmp/cmake-consumer/cpp_consumer"
echo "both consumers ran"
