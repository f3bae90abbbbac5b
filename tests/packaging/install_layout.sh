#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that everything a desktop and the
# manual look for is where they look. Usage: install_layout.sh BUILD_DIR [gui]
set -euo pipefail
build="$1"
gui="${2:-}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

png_size() {  # width x height from the IHDR chunk
    local hex
    hex="$(od -An -tx1 -j16 -N8 "$1" | tr -d ' \n')"
    echo "$((16#${hex:0:8}))x$((16#${hex:8:8}))"
}

[ -x "$prefix/bin/korvexambler-cli" ] || fail "bin/korvexambler-cli"
"$prefix/bin/korvexambler-cli" --version >/dev/null || fail "installed korvexambler-cli does not run"

for page in korvexambler-cli.1.gz; do
    f="$prefix/share/man/man1/$page"
    gzip -t "$f" 2>/dev/null || fail "$page"
    if command -v man >/dev/null; then
        MANWIDTH=80 man -l "$f" 2>/dev/null | grep -q '^NAME' || fail "$page does not render"
    fi
done
[ -f "$prefix/share/doc/korvexambler/copyright" ] || fail "copyright"
# The manuals, under share/korvexambler (share/doc is left out on minimal systems).
help="$prefix/share/korvexambler/help"
for lang in en de; do
    grep -q 'id="masks"' "$help/$lang/index.html" 2>/dev/null || fail "help/$lang/index.html"
done
[ -f "$help/manual.css" ] && [ -f "$help/screenshots/main-window.png" ] || fail "the manual's files"
"$prefix/bin/korvexambler-cli" --help | grep -qF "$help/en/index.html" ||
    fail "korvexambler-cli --help does not name the installed manual"
completions="$prefix/share/bash-completion/completions"
bash -n "$completions/korvexambler-cli" 2>/dev/null || fail "bash completion of korvexambler-cli"

if [ "$gui" = gui ]; then
    [ -x "$prefix/bin/korvexambler" ] || fail "bin/korvexambler"
    gzip -t "$prefix/share/man/man1/korvexambler.1.gz" || fail "korvexambler.1.gz"
    bash -n "$completions/korvexambler" 2>/dev/null || fail "bash completion of korvexambler"

    locale="$prefix/share/korvexambler/Locale"
    # The installed programs find the languages under share/: a German user's first start.
    config="$(mktemp -d)"
    report="$(env -u LC_ALL -u LC_MESSAGES LANG=de_DE.UTF-8 XDG_CONFIG_HOME="$config" \
        "$prefix/bin/korvexambler-cli" test --url 'http://example.org/p@.jpg' 2>&1 || true)"
    rm -rf "$config"
    grep -q '^URL der Website: ' <<<"$report" || fail "installed programs do not find Deutsch.lng"
    grep -q '^HelpFile=de/index.html' "$locale/Deutsch.lng" || fail "Deutsch.lng's manual"
    grep -q '^LanguageName=Deutsch' "$locale/Deutsch.lng" || fail "Deutsch.lng"
    for p in start stop abort exit; do
        [ "$(png_size "$locale/Deutsch/$p.png")" = 120x18 ] || fail "Deutsch/$p.png"
    done

    desktop="$prefix/share/applications/korvexambler.desktop"
    grep -q '^Exec=korvexambler %f$' "$desktop" || fail "desktop entry's Exec"
    grep -q '^MimeType=application/x-korvexambler-project;$' "$desktop" || fail "desktop MimeType"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$desktop" || fail "desktop entry does not validate"
    fi

    mime="$prefix/share/mime"
    grep -q 'pattern="\*.kvx"' "$mime/packages/korvexambler.xml" || fail "MIME package"
    if command -v update-mime-database >/dev/null; then
        update-mime-database "$mime" >/dev/null 2>&1 || fail "update-mime-database"
        grep -q '^50:application/x-korvexambler-project:\*\.kvx$' "$mime/globs2" ||
            fail "*.kvx is not application/x-korvexambler-project"
    fi

    icons="$prefix/share/icons/hicolor"
    [ -f "$icons/scalable/apps/korvexambler.svg" ] || fail "scalable program icon"
    [ -f "$icons/scalable/mimetypes/application-x-korvexambler-project.svg" ] ||
        fail "scalable project-file icon"
    for s in 16 22 24 32 48 64 128 256; do
        [ "$(png_size "$icons/${s}x${s}/apps/korvexambler.png")" = "${s}x${s}" ] ||
            fail "${s}x${s} program icon"
        [ "$(png_size "$icons/${s}x${s}/mimetypes/application-x-korvexambler-project.png")" = \
            "${s}x${s}" ] || fail "${s}x${s} project-file icon"
    done
fi
echo "install layout OK"
