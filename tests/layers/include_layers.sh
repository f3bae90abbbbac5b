#!/usr/bin/env bash
# Every include of the program's own headers runs down the layers or stays in its own:
# platform < diag < texts < http < model < engine < the front ends (cli, ui; neither includes
# the other). Usage: include_layers.sh SRC_DIR; prints each include that runs upward and fails.
set -euo pipefail
src="$1"

rank() {
    case "$1" in
        platform) echo 0 ;; diag) echo 1 ;; texts) echo 2 ;; http) echo 3 ;; model) echo 4 ;;
        engine) echo 5 ;; cli | ui) echo 6 ;; *) echo -1 ;;
    esac
}

bad=0
while IFS= read -r -d '' file; do
    layer=${file#"$src"/}
    layer=${layer%%/*}
    own=$(rank "$layer")
    [ "$own" -ge 0 ] || continue
    while IFS=: read -r line included; do
        target=${included%%/*}
        theirs=$(rank "$target")
        [ "$theirs" -ge 0 ] || continue
        if [ "$theirs" -gt "$own" ] || { [ "$theirs" -eq 6 ] && [ "$target" != "$layer" ]; }; then
            echo "${file#"$src"/}:$line: $layer includes $included"
            bad=1
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]*/' "$file" |
             sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
exit "$bad"
