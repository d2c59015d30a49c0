#!/usr/bin/env bash
# Writes the two stand-in adapter files that resources/adapters/ keeps for development and tests.
# The maker's adapter files are not in this repository; these stand-ins are small GGUF files (version 3,
# no tensors, a few metadata strings) that say what they are. The same script always writes the same
# bytes, so their digests only change when this script does. Run once and commit the result:
#   scripts/make-stand-in-adapters.sh [output folder, default resources/adapters]
set -euo pipefail
export LC_ALL=C  # ${#text} must count bytes

out_dir=${1:-"$(dirname "$0")/../resources/adapters"}
mkdir -p "$out_dir"

# Little-endian integers as raw bytes.
u32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
u64() { u32 $(($1 & 0xFFFFFFFF)); u32 $(($1 >> 32)); }

# One metadata pair whose value is a GGUF string (type 8).
kv_string() {
  u64 ${#1}; printf '%s' "$1"
  u32 8
  u64 ${#2}; printf '%s' "$2"
}

write_adapter() {
  local version=$1 path="$out_dir/llama-vexil-$1-lora.gguf"
  local description="Stand-in for the Llama-Vexil $version LoRA adapter, for development and tests only. It holds no weights; a release is built with the maker's adapter files."
  # Deterministic filler so that the file has a realistic few KiB and differs per version.
  local filler="" line
  for i in $(seq 1 48); do
    line="llama-vexil-$version stand-in line $i of 48: not a model file."
    filler+="$line"$'\n'
  done
  {
    printf 'GGUF'
    u32 3   # format version
    u64 0   # tensors
    u64 5   # metadata pairs
    kv_string general.type adapter
    kv_string adapter.type lora
    kv_string general.name "Llama-Vexil $version (stand-in)"
    kv_string general.description "$description"
    kv_string tessarin.filler "$filler"
  } >"$path"
  echo "wrote $path ($(stat -c %s "$path") bytes)"
}

write_adapter 1.1
write_adapter 1.0
