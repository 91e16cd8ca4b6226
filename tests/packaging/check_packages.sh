#!/usr/bin/env bash
# Installs a build into a temporary folder and checks what landed (programs, house audio, desktop files, AppStream
# data, icons, the service's unit), then builds the two Debian packages from it and checks their contents, their
# control fields and lintian's verdict.
#   tests/packaging/check_packages.sh <build folder> <package version, e.g. 0.2.9-1>
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
cpack_pid=
trap '[[ -z $cpack_pid ]] || kill "$cpack_pid" 2>/dev/null; rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Runs a command that should succeed; on failure shows its output.
succeeds() {
    local what=$1
    shift
    if ! "$@" >"$work/out" 2>&1; then
        cat "$work/out" >&2
        fail "$what"
    fi
}

# ---- cmake --install into a temporary DESTDIR ----
DESTDIR=$work/root cmake --install "$build" --prefix /usr >"$work/install.log"
usr=$work/root/usr
# The packages are built meanwhile (dpkg-shlibdeps takes its time); they are checked below.
cpack --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 &
cpack_pid=$!
cd "$work/root"

is_elf() { [[ -f $1 && $(head -c 4 "$1" | od -An -c | tr -d ' ') == '177ELF' ]]; }

# The programs stay together with their resources; bin/ links to them, relatively so a package can move them.
for program in kelvo-play kelvo-play-admin; do
    link=$usr/bin/$program
    if [[ ! -L $link || $(readlink "$link") != ../lib/kelvo-play/$program ]]; then
        fail "bin/$program is not a link to ../lib/kelvo-play/$program"
    elif ! is_elf "$(readlink -f "$link")" || [[ ! -x $(readlink -f "$link") ]]; then
        fail "bin/$program does not lead to an executable program"
    fi
done
{ is_elf "$usr/bin/kelvo-service" && [[ -x $usr/bin/kelvo-service ]]; } || fail "bin/kelvo-service is not a program"
# What the player looks up beside the file it runs from (/proc/self/exe): the window icon and the house audio.
[[ -s $usr/lib/kelvo-play/kelvo-play.png ]] || fail "the window icon is not beside the program"
if ! diff <(cd "$build/music" && find . -type f | sort) <(cd "$usr/lib/kelvo-play/music" && find . -type f | sort); then
    fail "the installed house audio differs from the build's music/"
fi
[[ -n $(ls "$usr/lib/kelvo-play/music") ]] || fail "no house audio was installed"

# Icons: a PNG of the right size in each theme folder, and the scalable original.
# A PNG's width and height: the first two big-endian numbers of its header chunk.
png_size() {
    od -An -tu1 -j16 -N8 "$1" |
        awk '{ printf "%dx%d", (($1 * 256 + $2) * 256 + $3) * 256 + $4, (($5 * 256 + $6) * 256 + $7) * 256 + $8 }'
}
for size in 16 24 32 48 64 128 256 512; do
    icon=$usr/share/icons/hicolor/${size}x$size/apps/kelvo-play.png
    if [[ ! -f $icon || $(head -c 8 "$icon" | od -An -tx1 | tr -d ' ') != 89504e470d0a1a0a ]]; then
        fail "no PNG icon at ${size}x$size"
    elif [[ $(png_size "$icon") != "${size}x$size" ]]; then
        fail "the ${size}x$size icon is $(png_size "$icon")"
    fi
done
grep -q '<svg' "$usr/share/icons/hicolor/scalable/apps/kelvo-play.svg" || fail "no scalable icon"

# Desktop files.
player_desktop=$usr/share/applications/com.tarvine.kelvoplay.desktop
admin_desktop=$usr/share/applications/com.tarvine.kelvoplay.admin.desktop
for desktop in "$player_desktop" "$admin_desktop"; do
    succeeds "desktop-file-validate ${desktop##*/}" desktop-file-validate "$desktop"
done
entry() { sed -n "s/^$2=//p" "$1"; }
[[ $(entry "$player_desktop" Exec) == 'kelvo-play %F' ]] || fail "the player runs '$(entry "$player_desktop" Exec)'"
[[ $(entry "$admin_desktop" Exec) == kelvo-play-admin ]] ||
    fail "the administrator application runs '$(entry "$admin_desktop" Exec)'"
for desktop in "$player_desktop" "$admin_desktop"; do
    [[ $(entry "$desktop" Icon) == kelvo-play ]] || fail "${desktop##*/} names the icon '$(entry "$desktop" Icon)'"
done
[[ $(entry "$player_desktop" StartupWMClass) == kelvo-play ]] || fail "the player's StartupWMClass is not kelvo-play"

# The player offers itself for exactly the files its import takes: every type it names has a glob among the
# imported extensions (src/tracks/names.cpp), and every imported extension is covered by a type it names.
mime_globs=/usr/share/mime/packages/freedesktop.org.xml
extensions=$(sed -n '/audio_extensions/,/;/p' "$root/src/tracks/names.cpp" | grep -o '"[a-z0-9]*"' | tr -d '"')
[[ -n $extensions ]] || fail "cannot read the imported extensions from src/tracks/names.cpp"
globs_of() { awk -v type="$1" '/<mime-type type=/ { inside = index($0, "\"" type "\"") > 0 }
    inside && /<glob pattern="\*\./ { sub(/.*pattern="\*\./, ""); sub(/".*/, ""); print }' "$mime_globs"; }
IFS=';' read -ra types <<<"$(entry "$player_desktop" MimeType)"
covered=()
for type in "${types[@]}"; do
    globs=$(globs_of "$type")
    matched=0
    for extension in $extensions; do
        if grep -qx "$extension" <<<"$globs"; then
            matched=1
            covered+=("$extension")
        fi
    done
    ((matched)) || fail "the player names $type, whose files ($(tr '\n' ' ' <<<"$globs")) its import refuses"
done
# Matched against a here-string, not a pipe: under pipefail a grep -q that stops reading early can leave its writer
# killed by SIGPIPE, and the check would fail for a covered extension.
covered_list=$(printf '%s\n' "${covered[@]}")
for extension in $extensions; do
    grep -qx "$extension" <<<"$covered_list" ||
        fail "no type in MimeType covers .$extension, which the player imports"
done

# AppStream data.
metainfo=$usr/share/metainfo/com.tarvine.kelvoplay.metainfo.xml
succeeds "appstreamcli validate" appstreamcli validate --no-net "$metainfo"
grep -q "<release version=\"${version%-*}\" date=\"[0-9-]*\"" "$metainfo" ||
    fail "the metainfo has no release ${version%-*}"
grep -q '<launchable type="desktop-id">com.tarvine.kelvoplay.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not launch com.tarvine.kelvoplay.desktop"
for type in "${types[@]}"; do
    grep -q "<mediatype>$type</mediatype>" "$metainfo" || fail "the metainfo does not provide $type"
done

# The service's unit runs the installed program as its own user, with its data where systemd keeps its state.
unit=$usr/lib/systemd/system/kelvo-service.service
[[ $(entry "$unit" ExecStart) == '/usr/bin/kelvo-service serve --listen 127.0.0.1:8787 --data %S/kelvo-service' ]] ||
    fail "the unit starts '$(entry "$unit" ExecStart)'"
for setting in User=kelvo-service StateDirectory=kelvo-service NoNewPrivileges=yes ProtectSystem=strict \
    ProtectHome=yes PrivateTmp=yes PrivateDevices=yes CapabilityBoundingSet= MemoryDenyWriteExecute=yes \
    'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6' SystemCallFilter=@system-service; do
    grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
# systemd's own reading of the unit, with the program where this tree has it; it warns of any key it does not know.
sed "s|^ExecStart=/usr|ExecStart=$usr|" "$unit" >"$work/kelvo-service.service"
systemd-analyze verify --man=no "$work/kelvo-service.service" >"$work/verify.log" 2>&1 || true
if [[ -s $work/verify.log ]]; then
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify does not accept the unit"
fi

for page in kelvo-play kelvo-play-admin kelvo-service; do
    gzip -t "$usr/share/man/man1/$page.1.gz" 2>/dev/null || fail "no manual page for $page"
done
for package in kelvo-play kelvo-service; do
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        "$usr/share/doc/$package/copyright" || fail "no copyright file for $package"
    first_entry=$(zcat "$usr/share/doc/$package/changelog.Debian.gz" | sed -n 1p)
    grep -q "^$package ($version) " <<<"$first_entry" || fail "the changelog of $package does not start with $version"
done
installed=$(find . ! -type d | sed 's|^\./||' | sort)

# ---- the Debian packages ----
cpack_status=0
wait "$cpack_pid" || cpack_status=$?
cpack_pid=
if ((cpack_status)); then
    cat "$work/cpack.log" >&2
    fail "cpack"
    exit 1
fi
player_deb=$work/debs/kelvo-play_${version}_$arch.deb
service_deb=$work/debs/kelvo-service_${version}_$arch.deb
# Every file and link a package holds (dpkg-deb -c, without folders, names with blanks kept whole).
contents() { dpkg-deb --fsys-tarfile "$1" | tar --quoting-style=literal -t | grep -v '/$' | sed 's|^\./||' | sort; }
packaged=$(sort <(contents "$player_deb") <(contents "$service_deb"))
if [[ $packaged != "$installed" ]]; then
    diff <(echo "$installed") <(echo "$packaged") >&2 || true
    fail "the packages do not hold exactly what cmake --install lays out (< installed only, > packaged only)"
fi
service_files='^usr/(bin/kelvo-service|lib/systemd/system/kelvo-service\.service|share/man/man1/kelvo-service\.1\.gz'
contents "$service_deb" | grep -v -E "$service_files|share/doc/kelvo-service/.*)\$" &&
    fail "kelvo-service holds more than the service (above)"
contents "$player_deb" | grep -E 'kelvo-service' && fail "kelvo-play holds files of the service (above)"

field() { dpkg-deb -f "$1" "$2"; }
for deb in "$player_deb" "$service_deb"; do
    [[ $(field "$deb" Version) == "$version" ]] || fail "${deb##*/} has version $(field "$deb" Version)"
    [[ $(field "$deb" Maintainer) == *'<'*@*'>' ]] || fail "${deb##*/} has no maintainer's address"
done
[[ $(field "$player_deb" Section) == sound ]] || fail "kelvo-play is in section $(field "$player_deb" Section)"
[[ $(field "$service_deb" Section) == net ]] || fail "kelvo-service is in section $(field "$service_deb" Section)"
# The libraries come from dpkg-shlibdeps; the rest is named by hand.
for dependency in libwebkit2gtk-4.1-0 libgtk-3-0 libsoup-3.0-0 gstreamer1.0-plugins-good; do
    grep -q "\b$dependency\b" <<<"$(field "$player_deb" Depends)" || fail "kelvo-play does not depend on $dependency"
done
for dependency in adduser libsqlite3-0 libpq5 libargon2-1 libmpg123-0; do
    grep -q "\b$dependency\b" <<<"$(field "$service_deb" Depends)" ||
        fail "kelvo-service does not depend on $dependency"
done
dpkg-deb -e "$service_deb" "$work/control"
for script in postinst prerm postrm; do
    [[ -x $work/control/$script ]] || fail "kelvo-service has no executable $script"
    succeeds "$script is not valid sh" sh -n "$work/control/$script"
done
grep -q 'adduser --system' "$work/control/postinst" || fail "kelvo-service's postinst makes no system user"

# Lintian, once per package and both at once: errors fail; warnings are shown.
for deb in "$player_deb" "$service_deb"; do
    lintian --tag-display-limit 0 "$deb" >"$deb.lintian" 2>&1 &
done
wait
for deb in "$player_deb" "$service_deb"; do
    grep -E '^[EW]: ' "$deb.lintian" || true
    grep -q '^E: ' "$deb.lintian" && fail "lintian reports errors on ${deb##*/}"
done

if ((failures)); then
    echo "packages: $failures checks failed" >&2
    exit 1
fi
echo "packages: installed tree and both packages checked"
