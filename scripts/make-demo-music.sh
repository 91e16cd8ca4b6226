#!/usr/bin/env bash
# Makes the demo house collection: for every entry of the built-in catalogue, a few seconds of
# generated music (a short minor chord phrase, its key differing per track) as a 320 kbit/s MP3
# named by the entry's `file`. Files already present are kept, so running it again is cheap.
#
# usage: scripts/make-demo-music.sh [target-folder]   (default: music/ at the repository root)
#
# Needs node (to read the catalogue), sox and lame. The output is deterministic: only sine and
# triangle tones, no dither, so the same catalogue always gives the same bytes.
set -euo pipefail

repo_root="$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
manifest="$repo_root/ui/public/music/manifest.json"
music_dir="${1:-$repo_root/music}"

for tool in node sox lame; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make-demo-music: '$tool' is not installed" >&2
        exit 1
    fi
done
if [[ ! -f "$manifest" ]]; then
    echo "make-demo-music: no catalogue at $manifest" >&2
    exit 1
fi

mkdir -p -- "$music_dir"
# mktemp makes private files; the finished tracks get the usual mode for new files.
file_mode="$(printf '%04o' $((0666 & ~0$(umask))))"
work_dir="$(mktemp -d)"
partial=''
cleanup() {
    if [[ -n "$partial" ]]; then
        rm -f -- "$partial"
    fi
    rm -rf -- "$work_dir"
}
trap cleanup EXIT

# One NUL-terminated record per entry: file, title, seconds per chord, then four chords, each a
# blank-separated list of frequencies in Hz (bass note first). Track n is in the key n fifths
# above A, so twelve tracks cover all twelve keys; the phrase is i - VI - III - VII.
plan() {
    node - "$manifest" <<'EOF'
const fs = require('node:fs');
const entries = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
if (!Array.isArray(entries)) throw new Error('the catalogue is not a list');
const progression = [
    [0, 3, 7],
    [-4, 0, 3],
    [3, 7, 10],
    [-2, 2, 5],
];
const out = [];
entries.forEach((entry, index) => {
    const { file, title } = entry;
    if (typeof file !== 'string' || typeof title !== 'string') throw new Error(`entry ${index} lacks file or title`);
    if (file === '' || file === '.' || file === '..' || /[\/\\\0]/.test(file) || title.includes('\0')) {
        throw new Error(`entry ${index} has an unusable file name: ${JSON.stringify(file)}`);
    }
    const root = 220 * 2 ** (((index * 7) % 12) / 12);
    const hz = (semitones) => (root * 2 ** (semitones / 12)).toFixed(3);
    const chordSeconds = (1 + (index % 3) * 0.25).toFixed(2); // 4, 5 or 6 seconds in all
    out.push(file, title, chordSeconds);
    for (const chord of progression) {
        out.push([hz(chord[0] - 12), ...chord.map(hz)].join(' '));
    }
});
process.stdout.write(out.map((field) => `${field}\0`).join(''));
EOF
}

# Writes one chord: a triangle bass under three sine voices, with a soft attack and release.
make_chord() {
    local out="$1" seconds="$2" bass="$3" low="$4" mid="$5" high="$6"
    # Four generated voices mixed down to stereo, kept in floating point until the phrase is levelled.
    sox -D -R -V1 -r 44100 -c 4 -n -e floating-point -b 32 -c 2 "$out" \
        synth "$seconds" triangle "$bass" sine "$low" sine "$mid" sine "$high" \
        remix 1,2v0.8,3v0.6,4v0.5 1v0.9,2v0.5,3v0.8,4v0.6 \
        fade t 0.03 "$seconds" 0.25
}

plan_file="$work_dir/plan"
plan >"$plan_file"

made=0
kept=0
while IFS= read -r -d '' file && IFS= read -r -d '' title && IFS= read -r -d '' chord_seconds; do
    chords=()
    for _ in 1 2 3 4; do
        IFS= read -r -d '' chord
        chords+=("$chord")
    done
    target="$music_dir/$file"
    if [[ -e "$target" ]]; then
        kept=$((kept + 1))
        continue
    fi

    parts=()
    for i in "${!chords[@]}"; do
        read -r -a freqs <<<"${chords[$i]}"
        make_chord "$work_dir/chord$i.wav" "$chord_seconds" "${freqs[@]}"
        parts+=("$work_dir/chord$i.wav")
    done
    sox -D -R -V1 "${parts[@]}" -e signed-integer -b 16 "$work_dir/phrase.wav" fade t 0.4 0 0.8 gain -n -3

    partial="$(mktemp -- "$music_dir/.demo-XXXXXX.partial")"
    LC_ALL=C.UTF-8 lame --quiet -b 320 --cbr --id3v2-only --id3v2-utf16 \
        --tt "$title" --ta Tarvine "$work_dir/phrase.wav" "$partial"
    chmod "$file_mode" -- "$partial"
    mv -f -- "$partial" "$target"
    partial=''
    made=$((made + 1))
done <"$plan_file"

echo "make-demo-music: $made made, $kept already present in $music_dir"
