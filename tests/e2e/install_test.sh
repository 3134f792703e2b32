#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs of it: a valid
# entry that handles corvalen:// links and names an installed icon, and a bundle that runs
# on its own frameworks, images and texts. Usage: install_test.sh <build dir>
set -euo pipefail
build="$1"
top="$(mktemp -d)"
prefix="$top"
trap 'rm -rf "$top"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A prefix with a blank, a dollar, a per cent sign, a quote and a backtick, each of which the
# Exec key must escape (CMake itself cannot install under a backslash: that one is checked on
# the entry alone below).
prefix="$top/pre fix \$HOME 100% \"q\" \`b"
mkdir -p "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/corvalen.desktop"
[ -f "$entry" ] || fail "no desktop entry at $entry"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
grep -qx 'MimeType=x-scheme-handler/corvalen;' "$entry" || fail "the entry does not handle corvalen:// links"
# The install registers the scheme in the prefix's handler cache, which GLib desktops read.
grep -qx 'x-scheme-handler/corvalen=corvalen.desktop;' "$prefix/share/applications/mimeinfo.cache" \
    || fail "the prefix's mimeinfo.cache does not name the entry for corvalen://"

# Exec's quoted argument, undone as a desktop reads it: the string escape (\\ is \), then
# the quoting (a backslash takes the next character as it is), then %% is %.
quoted="$(sed -n 's/^Exec="\(.*\)" %u$/\1/p' "$entry")"
exe="$(printf '%s' "$quoted" | sed -e 's/\\\\/\\/g' -e 's/\\\(.\)/\1/g' -e 's/%%/%/g')"
[ "$exe" = "$prefix/lib/corvalen/Corvalen/Corvalen" ] || fail "Exec names '$exe' (written $quoted)"
[ -x "$exe" ] || fail "$exe is not an installed executable"

# A backslash in the path: escaped for the quoting, then again for the entry's strings.
source="$(cd "$(dirname "$0")/../.." && pwd)"
printf '%s\n' "include(\"$source/cmake/CorvalenDesktopEntry.cmake\")" \
    "corvalen_write_desktop_entry(\"$source/host/corvalen.desktop.in\" \"$top/odd.desktop\" [[/opt/a\b \$x/Corvalen]] corvalen)" \
    >"$top/entry.cmake"
cmake -P "$top/entry.cmake" || fail "the entry cannot be written for a path with a backslash"
grep -qxF 'Exec="/opt/a\\\\b \\$x/Corvalen" %u' "$top/odd.desktop" || fail "backslash escaped wrongly: $(grep ^Exec "$top/odd.desktop")"
desktop-file-validate "$top/odd.desktop" || fail "desktop-file-validate rejects the entry with a backslash"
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
    for own in libtoolkit_core.so libtoolkit_ui.so libplatform.so libplatform_ui.so; do
        grep -q "$own => $bundle/Frameworks/$own " <<<"$deps" || fail "$binary takes $own from elsewhere: $deps"
    done
done
echo "installed and valid: $entry"
