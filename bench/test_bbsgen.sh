#!/usr/bin/env bash
# Checks the generator: one seed gives the same bytes twice, another seed
# other bytes, every text file is DOS text, the marker file names the last
# log line, a night's log holds the downloads asked for after its marker,
# and the listed files stand beside their lists. Usage: test_bbsgen.sh
# BBSGEN SCRATCH
set -euo pipefail
gen=$1 dir=$2
rm -rf "$dir"
args=(--areas 4 --entries 60 --log-kb 64 --master 500 --downloads 30)
"$gen" --out "$dir/a" --seed 7 "${args[@]}"
"$gen" --out "$dir/b" --seed 7 "${args[@]}"
"$gen" --out "$dir/c" --seed 8 "${args[@]}"
fail() { echo "FAIL: $*" >&2; exit 1; }
diff -r "$dir/a" "$dir/b" >/dev/null || fail "same seed gave different files"
cmp -s "$dir/a/system.log" "$dir/c/system.log" && fail "another seed gave the same log"
cmp -s "$dir/a/mainlist.qox" "$dir/c/mainlist.qox" && fail "another seed gave the same master list"
[ "$(find "$dir/a/c/FILES" -name files.bbs | wc -l)" -eq 4 ] || fail "not one file list per area"
while IFS= read -r -d '' f; do
  # Every line ends in CR LF: no bare LF, no CR elsewhere, no Ctrl-Z.
  lf=$(tr -cd '\n' <"$f" | wc -c)
  crlf=$(grep -c $'\r$' "$f" || true)
  cr=$(tr -cd '\r' <"$f" | wc -c)
  [ "$lf" -gt 0 ] && [ "$lf" -eq "$crlf" ] && [ "$cr" -eq "$lf" ] || fail "$f is not DOS text"
  [ "$(tail -c 2 "$f" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$f does not end with CR LF"
  tr -cd '\032' <"$f" | cmp -s - /dev/null || fail "$f holds a Ctrl-Z"
done < <(find "$dir/a" -type f -print0)
[ "$(wc -l <"$dir/a/mainlist.qox")" -eq 500 ] || fail "master list has the wrong number of records"
grep -qv '^[0-9][0-9][0-9]' "$dir/a/mainlist.qox" && fail "a master record without its count"
marker=$(tail -n 1 "$dir/a/system.log" | cut -c1-15)
[ "$(tr -d '\r' <"$dir/a/korvadin.ptr")" = "$marker" ] || fail "marker is not the last line's"
[ "$(cut -c1-15 "$dir/a/system.log" | grep -cxF "$marker")" -eq 1 ] || fail "marker is not unique"
downloads=$(grep -c '^.\{17\}Download : C:\\FILES\\A000[1-4]\\' "$dir/a/system.log")
[ "$downloads" -gt 0 ] || fail "log without downloads"
# Every downloaded name stands at the start of an entry of its area's list.
name=$(grep -m1 'Download' "$dir/a/single/system.log" | sed 's/.*\\//; s/\r$//')
grep -q "^$(printf '%s' "$name" | sed 's/[.]/[.]/g')" "$dir/a/c/FILES/A0001/files.bbs" || fail "single download not in its list"

# The night: 30 downloads, each of an entry of its area's list, after the
# marker of the first line, which is no download.
night=$dir/a/night
[ "$(grep -c '^.\{17\}Download : C:\\FILES\\A000[1-4]\\' "$night/system.log")" -eq 30 ] || fail "night log without its 30 downloads"
[ "$(tr -d '\r' <"$night/korvadin.ptr")" = "$(head -n 1 "$night/system.log" | cut -c1-15)" ] || fail "night marker is not the first line's"
head -n 1 "$night/system.log" | grep -q Download && fail "night log starts with a download"
while IFS= read -r line; do
  path=${line#*C:\\FILES\\}; area=${path%%\\*}; file=${path#*\\}
  grep -q "^$(printf '%s' "$file" | sed 's/[.]/[.]/g')" "$dir/a/c/FILES/$area/files.bbs" || fail "night download $file not in $area"
done < <(grep Download "$night/system.log" | tr -d '\r')
[ -e "$dir/a/c/FILES/A0001/$name" ] && fail "a listed file without --files"

# --line-bytes N: every line but the downloads is N bytes with its CR LF.
for bytes in 20 255; do
  "$gen" --out "$dir/lines$bytes" --seed 7 --areas 2 --entries 40 --log-kb 16 --master 10 --line-bytes "$bytes"
  others=$(grep -v '^.\{17\}Download : ' "$dir/lines$bytes/system.log" | awk -v n="$bytes" 'length($0) + 1 != n' | wc -l)
  [ "$others" -eq 0 ] || fail "--line-bytes $bytes: $others lines of another length"
  grep -q '^.\{17\}Download : ' "$dir/lines$bytes/system.log" || fail "--line-bytes $bytes: no downloads"
done

# The listed files beside each list: empty, or of 1 to 4 KiB.
for kind in empty small; do
  "$gen" --out "$dir/$kind" --seed 7 --areas 2 --entries 40 --log-kb 4 --master 10 --files "$kind"
  for list in "$dir/$kind"/c/FILES/*/files.bbs; do
    area=$(dirname "$list")
    listed=$(grep -v '^[- ]' "$list" | cut -c1-13 | tr -d ' \r' | grep -v '^$' | sort -u)
    beside=$(find "$area" -mindepth 1 -maxdepth 1 ! -name files.bbs -printf '%f\n' | sort -u)
    [ "$listed" = "$beside" ] || fail "$kind: the files beside $list are not the ones it lists"
    for f in $beside; do
      bytes=$(stat -c %s "$area/$f")
      if [ "$kind" = empty ]; then [ "$bytes" -eq 0 ] || fail "$f is not empty"
      else [ "$bytes" -ge 1024 ] && [ "$bytes" -le 4096 ] || fail "$f holds $bytes bytes"; fi
    done
  done
done
echo ok
