#!/usr/bin/env bash
# Fails when a source folder includes a folder that sits above it: the
# library's layers depend one way only, and cli sees just the public headers.
set -u
cd "$(dirname "$0")/../src" || exit 2
order=(common coder model rolz format "encoder filter" driver cli)
rank() {
  local i=0 layer
  for layer in "${order[@]}"; do
    for f in $layer; do [ "$f" = "$1" ] && { echo $i; return; }; done
    i=$((i + 1))
  done
  echo -1
}
bad=0
for dir in */; do
  dir=${dir%/}
  mine=$(rank "$dir")
  if [ "$mine" -lt 0 ]; then echo "src/$dir: folder missing from the layer order"; bad=1; continue; fi
  while IFS=: read -r file _ line; do
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$line")
    [ "$target" = vek ] && continue  # the public headers
    if [ "$dir" = cli ] && [ "$target" != cli ]; then
      echo "$file: cli may use only the public headers: $line"; bad=1; continue
    fi
    theirs=$(rank "$target")
    if [ "$theirs" -lt 0 ] || [ "$theirs" -gt "$mine" ] || { [ "$theirs" -eq "$mine" ] && [ "$target" != "$dir" ]; }; then
      echo "$file: includes a folder above its own: $line"; bad=1
    fi
  done < <(grep -Hn '^#include "' -r "$dir")
done
exit $bad
