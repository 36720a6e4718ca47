#!/usr/bin/env bash
# The plugin as LV2 hosts see it: its description valid against the LV2 specifications, lv2info
# finds it and the aligned pass-through in their bundle with every port, and lv2apply renders
# through it exactly what the effect module renders, once both are aligned.
#   check-plugin.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
export LV2_PATH="$build/plugins"
uri=urn:velomar:lv2:hearing-compensation
velomar="$build/tools/velomar/velomar"
compare="$build/tests/lv2/aligned_compare"
work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-lv2.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The bundle's description against the LV2 specifications installed here.
bundle="$build/plugins/velomar.lv2"
validated=$(sord_validate /usr/lib/lv2/*/*.ttl "$bundle"/*.ttl 2>&1) \
  || { echo "$validated" >&2; fail "sord_validate finds errors in the bundle's description"; }
grep -q "^Found 0 errors" <<<"$validated" || { echo "$validated" >&2; fail "sord_validate: $validated"; }
echo "ok   sord_validate: ${validated##*$'\n'}"

info=$(lv2info "$uri" 2>/dev/null) || fail "lv2info does not find $uri in $LV2_PATH"
grep -q "Has latency: *yes, reported by port 16" <<<"$info" || fail "latency not reported by port 16"
index=0
for symbol in in_l in_r out_l out_r form age \
    left_250 left_500 left_1000 left_2000 left_4000 \
    right_250 right_500 right_1000 right_2000 right_4000 latency enabled; do
  block=$(awk -v p="Port $index:" '$0 ~ "^\t" p "$" {on=1; next} /^\tPort [0-9]+:$/ {on=0} on' <<<"$info")
  grep -q "Symbol: *$symbol$" <<<"$block" || fail "port $index is not $symbol"
  index=$((index + 1))
done
grep -q "^\tPort $index:" <<<"$info" && fail "more ports than declared"
echo "ok   lv2info: $index ports as declared"
pass=urn:velomar:lv2:aligned-pass-through
info=$(lv2info "$pass" 2>/dev/null) || fail "lv2info does not find $pass"
grep -q "Has latency: *yes, reported by port 2" <<<"$info" || fail "$pass reports no latency on port 2"
echo "ok   lv2info: $pass, its latency on port 2"

# The bundle carries the project's version, by which hosts choose between two copies.
# MAJOR.MINOR.PATCH before the build's "+N.gHASH".
version=$(cat "$build/velomar-version.txt")
IFS=. read -r _ minor micro <<<"${version%%+*}"
ttl="$build/plugins/velomar.lv2/velomar.ttl"
grep -q "lv2:minorVersion $minor ;" "$ttl" && grep -q "lv2:microVersion $micro ;" "$ttl" \
  || fail "the ttl does not carry version $minor.$micro"
echo "ok   the ttl carries the version's minor and micro numbers ($minor.$micro)"

# Both plugins name their terms, a file the bundle carries.
[ "$(grep -c '^    doap:license <LICENSE> ;$' "$ttl")" -eq 2 ] || fail "a plugin names no licence"
cmp -s "$build/plugins/velomar.lv2/LICENSE" "$root/LICENSE" || fail "the bundle does not carry LICENSE"
sordi "$ttl" 2>/dev/null | grep -q "<http://usefulinc.com/ns/doap#license> <file://$build/plugins/velomar.lv2/LICENSE>" \
  || fail "doap:license does not resolve to the bundle's LICENSE"
echo "ok   both plugins name the terms in the bundle's LICENSE"

# The example clip as 32-bit float, the format lv2apply keeps for its output.
sox "$root/examples/speech.flac" -e floating-point -b 32 "$work/in.wav"
latency=512    # what the latency port reports (checked by the plugin's own suite)
period=480     # the engine period of the renders compared with
render() {  # render PROFILE OUTPUT: the stream as the engine delivers it
  "$velomar" render --engine-timing --period "$period" --profile "$1" "$work/in.wav" "$2" >/dev/null
}
controls_of() {  # the plugin's controls for a profile of the tool's making
  case "$(head -n1 "$1" | tr -d '\r')" in
    AUDIOGRAM)
      read -r -a v < <(sed -n 2p "$1")
      local f=(250 500 1000 2000 4000) args=(-c form 1)
      for k in 0 1 2 3 4; do args+=(-c "left_${f[k]}" "${v[k]}" -c "right_${f[k]}" "${v[k + 6]}"); done
      echo "${args[@]}" ;;
    *) echo "-c form 0 -c age $(sed -n 2p "$1" | tr -d '\r')" ;;
  esac
}
for profile in "$root/examples/audiogram-sloping.txt" "$root/examples/age-65.txt"; do
  name=$(basename "$profile" .txt)
  render "$profile" "$work/$name-effect.wav"
  # shellcheck disable=SC2046
  lv2apply -i "$work/in.wav" -o "$work/$name-lv2.wav" $(controls_of "$profile") "$uri" >/dev/null 2>&1 \
    || fail "lv2apply could not run the plugin for $name"
  result=$("$compare" "$work/$name-lv2.wav" "$latency" "$work/$name-effect.wav" "$period") \
    || fail "$name: the plugin's output is not the effect's ($result)"
  echo "ok   $name: $result"
done

# The tool's aligned render removes the effect's delay as a host removes the reported latency.
"$velomar" render --profile "$root/examples/audiogram-sloping.txt" "$work/in.wav" "$work/aligned.wav" \
  >/dev/null 2>&1
result=$("$compare" "$work/audiogram-sloping-lv2.wav" "$latency" "$work/aligned.wav" 0) \
  || fail "the plugin, aligned by its latency, is not the aligned render ($result)"
echo "ok   aligned by the reported latency: $result"
