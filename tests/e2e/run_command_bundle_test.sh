#!/usr/bin/env bash
# The run command (scripts/run-app.sh) builds only the targets of the "app" build preset; the
# bundle it then starts must hold every program and library the app loads at run time (the
# web engine module, its check, the stand-ins, the frameworks). Checked against the build
# the test command made: each such file of its bundle is built, or copied from what is
# built, on the way to the preset's targets.
#   run_command_bundle_test.sh <source dir> <build dir>
set -euo pipefail
source_dir="$1"
build="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }

mapfile -t targets < <(python3 - "$source_dir/CMakePresets.json" <<'EOF'
import json, sys
presets = json.load(open(sys.argv[1]))
print("\n".join(next(p["targets"] for p in presets["buildPresets"] if p["name"] == "app")))
EOF
)
((${#targets[@]})) || fail "the app build preset names no targets"

cd "$build"
[ -f build.ninja ] || fail "no Ninja build in $build"
inputs="$(mktemp)"
trap 'rm -f "$inputs"' EXIT
ninja -t inputs "${targets[@]}" >"$inputs"
# A target's own output is no input of itself: the phony name's file counts too.
for target in "${targets[@]}"; do
    ninja -t query "$target" | awk '/input: phony/ { take = 1; next } /^  [a-z]/ { take = 0 } take { print $1 }'
done >>"$inputs"

bundle=bundle/Corvalen
[ -x "$bundle/Corvalen" ] || fail "no built bundle at $build/$bundle"
checked=0
missing=()
while IFS= read -r -d '' file; do
    checked=$((checked + 1))
    grep -qxF "$file" "$inputs" && continue
    # A post-build copy (the stand-ins' PlugIns and LaunchServices entries) counts when its
    # source is built on the way.
    copied=0
    while IFS= read -r source; do
        if [ -f "$source" ] && [ "$(stat -c %s "$source")" = "$(stat -c %s "$file")" ] && cmp -s "$source" "$file"; then
            copied=1
            break
        fi
    done < <(grep -E '^(bin|bundle)/' "$inputs")
    ((copied)) || missing+=("$file")
done < <(find "$bundle" -type f \( -name '*.so' -o -name '*.so.*' -o -perm -u+x \) \
    -not -path "$bundle/assets/*" -not -path "$bundle/lib/*" -print0)

((checked > 3)) || fail "only $checked programs and libraries found in $bundle"
if ((${#missing[@]})); then
    fail "the app preset (${targets[*]}) does not build: ${missing[*]}"
fi
echo "the app preset builds all $checked programs and libraries of the bundle"
