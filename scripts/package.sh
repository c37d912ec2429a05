#!/usr/bin/env bash
# Builds the Debian package build-package/domain-hunter_<version>_<arch>.deb from a release tree
# without tests or benchmarks (build-package/tree), then checks it with scripts/check-package.sh.
# Install it with `apt install ./build-package/domain-hunter_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

out=build-package
tree=$out/tree
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Debian's own compiler and linker flags (fortified calls, stack protector, read-only relocations
# bound at start), as its packages are built; no debugging data, which the package strips anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Installing builds only what the package holds, not every tool of the tree.
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDH_BUILD_TESTS=OFF -DDH_BUILD_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "${launcher[@]}" >/dev/null
cmake --build "$tree" -j2 --target domain-hunter package-data

rm -f "$out"/*.deb
cpack --config "$tree/CPackConfig.cmake" -B "$out" >/dev/null
rm -rf "$out/_CPack_Packages"
deb=("$out"/domain-hunter_*.deb)
echo "package: ${deb[0]}" >&2
bash scripts/check-package.sh "${deb[0]}"
