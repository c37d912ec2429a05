#!/usr/bin/env bash
# Checks a built package: its fields and contents, the menu entry, the manual page against --help,
# lintian, and the program unpacked into a scratch root, run from there as an installed copy.
# Usage: bash scripts/check-package.sh build-package/domain-hunter_<version>_<arch>.deb
set -euo pipefail
deb=${1:?usage: bash scripts/check-package.sh PACKAGE.deb}
[[ -f "$deb" ]] || { echo "check-package: no such file: $deb" >&2; exit 2; }
deb=$(realpath "$deb")
cd "$(dirname "$0")/.."

failures=0
fail() {
  echo "check-package: FAILED: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/dh-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "### dpkg-deb --info $deb"
dpkg-deb --info "$deb"
echo "### dpkg-deb --contents $deb"
dpkg-deb --contents "$deb"

# Fields: the libraries' packages come from dpkg-shlibdeps; the rest is loaded at run time.
depends=$(dpkg-deb --field "$deb" Depends)
for needed in 'qt6-qpa-plugins' 'fonts-wqy-microhei | fonts-noto-cjk' 'ca-certificates' \
  'libqt6widgets6' 'libcurl4'; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks '$needed': $depends"
done
[[ $(dpkg-deb --field "$deb" Package) == domain-hunter ]] || fail "package name"
[[ $(dpkg-deb --field "$deb" Section) == net ]] || fail "section"
[[ $(basename "$deb") == "domain-hunter_$(dpkg-deb --field "$deb" Version)_$(dpkg-deb --field "$deb" Architecture).deb" ]] ||
  fail "file name $(basename "$deb") is not NAME_VERSION_ARCH.deb"

# Every dependency can be met from what is installed and the archive. apt is asked about the
# relations themselves, not about installing the file, whose plan depends on whether this or
# another version is installed already (a simulation: nothing is installed).
arch=$(dpkg-deb --field "$deb" Architecture)
[[ "$arch" == all || "$arch" == "$(dpkg --print-architecture)" ]] ||
  fail "architecture $arch is not this system's $(dpkg --print-architecture)"
relations=$(dpkg-deb --field "$deb" Depends)
pre_depends=$(dpkg-deb --field "$deb" Pre-Depends)
relations=${pre_depends:+$pre_depends, }$relations
[[ -n "$relations" ]] || fail "no Depends field"
apt_plan=$(apt-get satisfy --simulate --no-install-recommends "$relations" 2>&1) ||
  fail "apt cannot meet the dependencies '$relations': $apt_plan"

# Contents: exactly these files, nothing from the build tree or the test tools.
expected=(
  usr/bin/domain-hunter
  usr/share/applications/domain-hunter.desktop
  usr/share/doc/domain-hunter/changelog.Debian.gz
  usr/share/doc/domain-hunter/copyright
  usr/share/icons/hicolor/256x256/apps/domain-hunter.png
  usr/share/icons/hicolor/48x48/apps/domain-hunter.png
  usr/share/icons/hicolor/scalable/apps/domain-hunter.svg
  usr/share/man/man1/domain-hunter.1.gz
)
if [[ -f domain-hunter.ini.example ]]; then
  expected+=(usr/share/doc/domain-hunter/domain-hunter.ini.example)
else
  echo "check-package: note: no domain-hunter.ini.example in the tree, so none in the package" >&2
fi
root="$work/root"
dpkg -x "$deb" "$root"
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [[ "$actual" != "$wanted" ]]; then
  fail "contents differ from the expected list:"
  diff <(echo "$wanted") <(echo "$actual") | sed -n 's/^[<>]/  &/p' >&2 || true
fi
kind=$(file -b "$root/usr/bin/domain-hunter")
[[ "$kind" == ELF* && "$kind" == *stripped && "$kind" != *"not stripped"* ]] ||
  fail "the program is no stripped ELF file: $kind"
for size in 48 256; do
  file "$root/usr/share/icons/hicolor/${size}x${size}/apps/domain-hunter.png" |
    grep -q "PNG image data, $size x $size" || fail "the ${size}x${size} icon is not a $size x $size PNG"
done
# A path into this checkout inside the program would be a file it looks for in the source or
# build tree.
for tree in src tests tools build-package; do
  if grep -qaF "$PWD/$tree/" "$root/usr/bin/domain-hunter"; then
    fail "the program holds the path $PWD/$tree/"
  fi
done

echo "### desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/domain-hunter.desktop" ||
  fail "desktop-file-validate"

program="$root/usr/bin/domain-hunter"
# Run as an installed copy would be: from elsewhere, with an empty home and no settings file.
home="$work/home"
mkdir -p "$home" "$home/runtime" && chmod 700 "$home/runtime"
run() {
  (cd "$work" && env -u XDG_CONFIG_HOME HOME="$home" QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR="$home/runtime" timeout 300 "$program" "$@")
}

echo "### the manual page documents every option of --help"
man_text=$(zcat "$root/usr/share/man/man1/domain-hunter.1.gz" | sed 's/\\-/-/g')
if ! help=$(run --help 2>&1); then
  fail "--help"
fi
options=$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
[[ -n "$options" ]] || fail "--help lists no options"
for option in $options; do
  grep -qF -- "$option" <<<"$man_text" || fail "the manual page does not describe $option"
done
echo "$(wc -w <<<"$options") options checked"
example="$root/usr/share/doc/domain-hunter/domain-hunter.ini.example"
if [[ -f "$example" ]]; then
  keys=$(sed -nE 's/^[#;]?[[:space:]]*([a-z][a-z-]*)[[:space:]]*=.*/\1/p' "$example" | sort -u)
  for key in $keys; do
    grep -qF -- "$key" <<<"$man_text" || fail "the manual page does not describe the key $key"
  done
  echo "$(wc -w <<<"$keys") settings keys checked"
fi

echo "### --version"
upstream=$(dpkg-deb --field "$deb" Version)
upstream=${upstream%-*}
if version=$(run --version 2>&1); then
  echo "$version"
  [[ "$version" == *domain-hunter* && "$version" == *"$upstream"* ]] ||
    fail "--version printed '$version', not the name and $upstream"
else
  fail "--version: $version"
fi

echo "### the settings file from the user's config folder"
settings="$home/.config/domain-hunter/domain-hunter.ini"
mkdir -p "$(dirname "$settings")"
printf '# a key no version knows\nno-such-key = 1\n' >"$settings"
run --demo collect --count 1 >/dev/null 2>"$work/stderr" && status=0 || status=$?
echo "exit $status: $(cat "$work/stderr")"
if ((status != 2)) || ! grep -qF "$settings" "$work/stderr" || ! grep -qF no-such-key "$work/stderr"; then
  fail "a bad key in $settings did not stop the program with exit 2 naming the file and the key"
fi
rm "$settings"

echo "### --demo collect --count 50"
if run --demo collect --count 50 >"$work/names" 2>"$work/stderr"; then
  count=$(wc -l <"$work/names")
  bad=$(grep -cvE '^[^ .]+(\.[^ .]+)+$' "$work/names" || true)
  echo "$count names; $(tail -n 1 "$work/stderr")"
  ((count == 50)) || fail "collected $count names, not 50"
  ((bad == 0)) || fail "$bad lines that are no domain names"
else
  fail "--demo collect exited $?: $(cat "$work/stderr")"
fi

echo "### the window with --demo (offscreen)"
# Started and left up for a moment: an exit in that time is a failure to start. A slow machine
# only shows it still starting, which also passes; the point is that it finds what it needs.
(cd "$work" && exec env -u XDG_CONFIG_HOME HOME="$home" QT_QPA_PLATFORM=offscreen \
  XDG_RUNTIME_DIR="$home/runtime" "$program" --demo >"$work/window.log" 2>&1) &
window=$!
sleep 3
if kill -0 "$window" 2>/dev/null; then
  kill "$window"
  wait "$window" 2>/dev/null || true
  echo "window up"
else
  wait "$window" && status=0 || status=$?
  fail "the window exited at once with status $status: $(cat "$work/window.log")"
fi

echo "### lintian"
# Errors fail the check; warnings and the rest are printed for the record.
if ! lintian --fail-on error --display-info "$deb"; then
  fail "lintian reports errors"
fi

if ((failures)); then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "check-package: $deb passed" >&2
