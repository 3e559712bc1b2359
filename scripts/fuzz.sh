#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [SECONDS]
# Builds the fuzz targets (the `fuzz` preset: clang, libFuzzer, ASan+UBSan) and runs each for
# SECONDS (default 60) from its seeds in tests/fuzz/seeds/NAME, with the dictionary
# tests/fuzz/seeds/NAME.dict and the options in tests/fuzz/seeds/NAME.options when they exist
# (libFuzzer's formats: "name" = "token" lines; "key = value" lines under [libfuzzer]). New
# inputs go to build/fuzz/corpus/NAME and a crashing input to build/fuzz/artifacts/NAME-*; the
# script stops at the first target that fails and shows the end of its output.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"

# The "key = value" lines of an options file's [libfuzzer] section as -key=value, one a line.
fuzz_options() {
  awk '/^[[:space:]]*[#;]/ { next }
       /^[[:space:]]*\[/ { section = $0; gsub(/[][[:space:]]/, "", section); next }
       section == "libfuzzer" && /=/ {
         key = $0; sub(/=.*/, "", key); gsub(/[[:space:]]/, "", key)
         value = $0; sub(/^[^=]*=/, "", value); gsub(/^[[:space:]]+|[[:space:]]+$/, "", value)
         if (key != "") print "-" key "=" value
       }' "$1"
}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-$(nproc)}"

out=build/fuzz
mkdir -p "$out/artifacts"
for bin in "$out"/tests/fuzz/fuzz_*; do
  name=$(basename "$bin")
  name=${name#fuzz_}
  mkdir -p "$out/corpus/$name"
  extra=()
  if [[ -f tests/fuzz/seeds/$name.dict ]]; then extra+=("-dict=tests/fuzz/seeds/$name.dict"); fi
  if [[ -f tests/fuzz/seeds/$name.options ]]; then
    while IFS= read -r option; do extra+=("$option"); done < <(fuzz_options "tests/fuzz/seeds/$name.options")
  fi
  echo "fuzz: $name for ${seconds}s${extra[*]:+ (${extra[*]})}"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${extra[@]}" \
      -artifact_prefix="$out/artifacts/$name-" \
      "$out/corpus/$name" "tests/fuzz/seeds/$name" >"$out/$name.log" 2>&1; then
    tail -40 "$out/$name.log"
    echo "fuzz: $name FAILED (log $out/$name.log)"
    exit 1
  fi
done
echo "fuzz: every target ran ${seconds}s without a finding"
