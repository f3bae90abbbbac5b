#!/usr/bin/env bash
# The manual page of korvexambler-cli as the build made it from --help-all: every long option
# that `run --help` lists is in it, and so are the sections a reader looks for.
# Usage: man_page.sh PROGRAM PAGE
set -euo pipefail
program="$1"
page="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -s "$page" ] || fail "no page at $page"
# roff writes every '-' as '\-'.
text="$(sed 's/\\-/-/g' "$page")"

options="$("$program" run --help | grep -oE '^ +(-[A-Za-z],)?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+' | sort -u)"
[ "$(wc -l <<<"$options")" -gt 30 ] || fail "run --help lists too few options: $options"
missing=""
for option in $options; do
    grep -qF -- "$option" <<<"$text" || missing="$missing $option"
done
[ -z "$missing" ] || fail "options of run --help missing from the page:$missing"

for section in ENVIRONMENT FILES '"EXIT STATUS"' EXAMPLES; do
    grep -qx "\.SH $section" <<<"$text" || fail "no section $section"
done
exit_status="$(sed -n '/^\.SH "EXIT STATUS"/,/^\.SH/p' <<<"$text")"
for status in 0 1 2 3 4 5 6 8; do
    grep -qE "(^|[ ;:])$status " <<<"$exit_status" || fail "EXIT STATUS does not give status $status"
done
for variable in http_proxy https_proxy no_proxy SSL_CERT_FILE SSL_CERT_DIR LANG; do
    sed -n '/^\.SH ENVIRONMENT/,/^\.SH/p' <<<"$text" | grep -q "$variable" ||
        fail "ENVIRONMENT does not name $variable"
done
for file in user.reg .netrc 'cookie' 'help/en/index.html'; do
    sed -n '/^\.SH FILES/,/^\.SH/p' <<<"$text" | grep -qi -- "$file" || fail "FILES does not name $file"
done
echo "manual page OK"
