#!/usr/bin/env bash
# The top list on the web: bbsstats-run --html and --png over the sample
# board, and over the board with HTML in a description; headless Chromium
# loads each page, and the text it renders (--dump-dom) must be the plain
# screen converted to UTF-8, with no element but the page's own. The
# picture is ansilove's. Under a minute.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

tools/install-deps.sh chromium ansilove
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "web: $*"; exit 1; }

# The page as headless Chromium leaves its document: a profile of its own,
# nothing fetched besides the page, no sandbox only where it cannot have one.
dump_dom() {
  local profile sandbox=()
  profile=$(mktemp -d "$scratch/profile.XXXXXX")
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  timeout 120 chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" "${sandbox[@]}" \
    --dump-dom "file://$1" 2>"$scratch/chromium.err" || { cat "$scratch/chromium.err"; fail "chromium failed on $1"; }
}

# The text of the document's <pre>: the tags gone, the references the
# serializer writes turned back into their characters.
rendered_text() {
  perl -0777 -ne 'if (/<pre>(.*)<\/pre>/s) { $_ = $1; s/<[^>]*>//g; s/&lt;/</g; s/&gt;/>/g;
                  s/&nbsp;/\x{C2}\x{A0}/g; s/&amp;/&/g; print }'
}

# One board: the nightly run with --html and --png, then the page loaded.
check_board() {
  local name=$1 board=$2 out=$scratch/$1
  mkdir -p "$out"
  "$root/build/bin/bbsstats-run" --drive "C=$board/drive_c" --dir "$board/drive_c/bbs" --level 50 \
    --system-name 'Harbour Lights BBS' --html "$out/top.html" --png "$out/top.png" 2>"$scratch/err" ||
    { cat "$scratch/err"; fail "$name: the nightly run failed"; }
  [ ! -s "$scratch/err" ] || { cat "$scratch/err"; fail "$name: a clean run wrote to standard error"; }
  [ "$(head -c 8 "$out/top.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$name: top.png is no PNG"
  ls -A "$out" | grep -qv '^top\.\(html\|png\)$' && fail "$name: a temporary file was left beside the page"

  local plain=$board/drive_c/bbs/MERVION.ASC
  [ "$(head -c 1 "$plain" | od -An -tx1 | tr -d ' ')" = 0c ] || fail "$name: the plain screen begins without its form feed"
  [ "$(tail -c 1 "$plain" | od -An -tx1 | tr -d ' ')" = 01 ] || fail "$name: the plain screen ends without its 0x01"
  tail -c +2 "$plain" | head -c -1 | iconv -f CP437 -t UTF-8 | tr -d '\r' >"$out/expected.txt"
  dump_dom "$out/top.html" >"$out/dom.html"
  rendered_text <"$out/dom.html" >"$out/rendered.txt"
  cmp "$out/expected.txt" "$out/rendered.txt" || {
    diff "$out/expected.txt" "$out/rendered.txt" | head -20
    fail "$name: the text Chromium renders is not the plain screen's"
  }
  # No element but the page's own: its head, the <pre> and its spans.
  local elements
  elements=$(grep -o '<[a-z][a-z0-9]*' "$out/dom.html" | sort -u | tr '\n' ' ')
  [ "$elements" = "<body <head <html <meta <pre <span <style <title " ] || fail "$name: the page holds the elements $elements"
  echo "web: $name: Chromium renders the plain screen's text ($(wc -l <"$out/expected.txt") lines), elements: $elements"
}

board=$scratch/sample
mkdir -p "$board" && cp -R examples/drive_c "$board/drive_c"
check_board "the sample board" "$board"

# A description and a name that hold HTML, counted onto the top list.
board=$scratch/markup
mkdir -p "$board" && cp -R examples/drive_c "$board/drive_c"
printf '%s\r\n' 'X<B>.ZIP     [999]<script>document.title="taken"</script> & <b>bold</b> "q" '"'"'a'"'"' </pre><img src=x>' \
  >>"$board/drive_c/files/games/files.bbs"
check_board "HTML in a list entry" "$board"
grep -q 'X&lt;B&gt;.ZIP' "$scratch/HTML in a list entry/dom.html" || fail "the entry with HTML is not on the page"
