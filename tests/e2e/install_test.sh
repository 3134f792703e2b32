#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs of it: a valid
# entry that handles corvalen:// links and names an installed icon, and a bundle that runs
# on its own frameworks, images and texts. Usage: install_test.sh <build dir>
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/corvalen.desktop"
[ -f "$entry" ] || fail "no desktop entry at $entry"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
grep -qx 'MimeType=x-scheme-handler/corvalen;' "$entry" || fail "the entry does not handle corvalen:// links"

exe="$(sed -n 's/^Exec="\(.*\)" %u$/\1/p' "$entry")"
[ "$exe" = "$prefix/lib/corvalen/Corvalen/Corvalen" ] || fail "Exec names '$exe'"
[ -x "$exe" ] || fail "$exe is not an installed executable"
icon="$(sed -n 's/^Icon=//p' "$entry")"
[ -f "$prefix/share/icons/hicolor/128x128/apps/$icon.png" ] || fail "icon '$icon' is not installed"

bundle="$(dirname "$exe")"
for file in Info.json Frameworks/libApp.so assets/images/icon.png lib/l10n/en.json lib/l10n/zh_hans.json; do
    [ -f "$bundle/$file" ] || fail "the installed bundle lacks $file"
done
# Every library the executable and the app library need resolves, and inside the bundle.
for binary in "$exe" "$bundle/Frameworks/libApp.so"; do
    deps="$(ldd "$binary")"
    if grep -q 'not found' <<<"$deps"; then fail "unresolved libraries of $binary: $deps"; fi
    for own in libtoolkit.so libplatform.so; do
        grep -q "$own => $bundle/Frameworks/$own " <<<"$deps" || fail "$binary takes $own from elsewhere: $deps"
    done
done
echo "installed and valid: $entry"
