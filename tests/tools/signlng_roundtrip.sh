#!/usr/bin/env bash
# Signs a small language file with a throwaway key, checks that it verifies and that a changed
# copy does not.
set -euo pipefail
tool=${1:?signlng}
dir=${2:?work folder}
command -v openssl >/dev/null || { echo "no openssl"; exit 77; }
rm -rf "$dir" && mkdir -p "$dir"
openssl genrsa -out "$dir/throwaway.pem" 1024 2>/dev/null
printf '98=0\n100=03060000\n256=Translated by T.\n1909=Laden...\n1002=a\\0b\n' >"$dir/in.lng"
"$tool" "$dir/throwaway.pem" "$dir/in.lng" "$dir/out.lng"
grep -q '^205=' "$dir/out.lng"
"$tool" -verify "$dir/throwaway.pem" "$dir/out.lng"
"$tool" "$dir/throwaway.pem" "$dir/out.lng" "$dir/again.lng"  # re-signing replaces 202 and 205
[ "$(grep -c '^20[25]=' "$dir/again.lng")" = 2 ]
"$tool" -verify "$dir/throwaway.pem" "$dir/again.lng"
sed 's/Laden/laden/' "$dir/out.lng" >"$dir/changed.lng"
if "$tool" -verify "$dir/throwaway.pem" "$dir/changed.lng"; then exit 1; fi
