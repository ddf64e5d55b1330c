# shellcheck shell=bash
# bench/markers.sh: sourced by bench/make_inputs.sh and bench/make_audiobooks.sh. A finished input
# X.mp3 has a marker X.mp3.done with the recipe and tool versions it was made by, its size and
# its sha256; it is written to X.mp3.tmp and renamed. The sourcing script defines log.

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# is_done FILE STAMP: FILE and its marker FILE.done are there, made by this recipe and these tools
# (VERIFY=1: and its checksum matches)
is_done() {
    local out=$1 marker=$1.done name=${1##*/}
    if [ -f "$out" ] && [ -f "$marker" ] \
       && grep -qxF "stamp=$2" "$marker" \
       && grep -qxF "size=$(stat -c %s "$out")" "$marker"; then
        if [ "${VERIFY:-0}" = 1 ]; then
            if grep -qxF "sha256=$(sha256sum "$out" | awk '{print $1}')" "$marker"; then
                log "$name present and verified, skipping"; return 0
            fi
            log "$name checksum mismatch, regenerating"
        else
            log "$name present, skipping"; return 0
        fi
    fi
    return 1
}

# mark_done FILE STAMP T0 T1: FILE.tmp becomes FILE, with its marker
mark_done() {
    local out=$1
    mv "$out.tmp" "$out"
    {
        echo "stamp=$2"
        echo "size=$(stat -c %s "$out")"
        echo "sha256=$(sha256sum "$out" | awk '{print $1}')"
        echo "encode_seconds=$(elapsed "$3" "$4")"
    } > "$out.done"
    log "${out##*/} done: $(stat -c %s "$out") bytes, $(elapsed "$3" "$4") s"
}
