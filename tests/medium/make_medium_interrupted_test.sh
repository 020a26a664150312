#!/usr/bin/env bash
# make-medium.sh replacing an earlier OUT and interrupted by SIGTERM or
# SIGHUP at moments spread over its whole run, and right at each of the
# two renames that put the new OUT in place: afterwards OUT holds either
# the earlier medium or the new one, complete, and nothing is left beside
# it.
. "$(dirname "$0")/lib.sh"

maker=$repo/scripts/make-medium.sh
older=$scratch/older
newer=$scratch/newer
cp -r "$repo/sample/medium" "$older"
cp -r "$repo/sample/medium" "$newer"
mkdir -p "$older/Data" "$newer/Data"
echo old >"$older/Data/old.txt"
echo new >"$newer/Data/new.txt"
head -c $((4 << 20)) /dev/urandom >"$newer/Data/payload.bin"

place=$scratch/place # OUT's parent, where nothing else may be left
out=$place/out
make_medium "$older" "$out"
rm -f "$out.log"
cp -a "$out" "$scratch/older-out"

# restore: OUT as the earlier run left it.
restore() {
    chmod -R u+rwX "$place" 2>/dev/null || true
    rm -rf "$place"
    mkdir -p "$place"
    cp -a "$scratch/older-out" "$out"
}

holds_older() { diff -r "$scratch/older-out" "$out" >/dev/null 2>&1; }
holds_newer() {
    [ "$(ls -A "$out" | LC_ALL=C sort | tr '\n' ' ')" = "medium medium.img medium.iso " ] &&
        diff -r "$newer" "$out/medium" -x Launcher.app -x autorun.sh >/dev/null 2>&1 &&
        cmp -s "$launcher_binary" "$out/medium/Launcher.app/Contents/MacOS/Launcher" &&
        [ -n "$(xorriso -no_rc -indev "$out/medium.iso" -find /Data -name payload.bin 2>/dev/null)" ] &&
        MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1 mcopy -i "$out/medium.img" ::/Data/payload.bin "$scratch/payload-from-fat" 2>/dev/null &&
        cmp -s "$newer/Data/payload.bin" "$scratch/payload-from-fat"
}
# outcome: which medium OUT holds, and what else was left beside it.
outcome() {
    local left
    left=$(ls -A "$place" | grep -vx out | tr '\n' ' ')
    if holds_older; then echo "older${left:+, left: $left}";
    elif holds_newer; then echo "newer${left:+, left: $left}";
    else echo "neither${left:+, left: $left}"; fi
}

# At moments spread over the run, sent to the maker alone as kill(1) or a
# session manager would send it.
for signal in TERM HUP; do
    for delay in 0.05 0.2 0.35 0.5 0.65 0.8 1 1.3; do
        restore
        LAUNCHER=$launcher_binary bash "$maker" "$newer" "$out" >"$scratch/log" 2>&1 &
        pid=$!
        sleep "$delay"
        kill "-$signal" "$pid" 2>/dev/null || true
        status=0
        wait "$pid" || status=$?
        result=$(outcome)
        case $result in
        older | newer) ok "SIG$signal after ${delay}s: OUT holds the $result medium, whole (status $status)" ;;
        *) not_ok "SIG$signal after ${delay}s" "$result; $(tail -n 3 "$scratch/log")" ;;
        esac
    done
done

# Right at each rename: a mv(1) ahead of the real one on PATH that sends
# the signal to the maker before it renames.
shims=$scratch/shims
mkdir -p "$shims"
real_mv=$(command -v mv)
cat >"$shims/mv" <<SHIM
#!/bin/sh
count=\$((\$(cat "$scratch/mv-count") + 1))
echo "\$count" >"$scratch/mv-count"
[ "\$count" != "\$SIGNAL_AT" ] || kill -"\$SIGNAL" "\$PPID"
exec "$real_mv" "\$@"
SHIM
chmod 0755 "$shims/mv"
for signal in TERM HUP; do
    for at in 1 2; do
        restore
        echo 0 >"$scratch/mv-count"
        status=0
        SIGNAL=$signal SIGNAL_AT=$at PATH=$shims:$PATH LAUNCHER=$launcher_binary \
            bash "$maker" "$newer" "$out" >"$scratch/log" 2>&1 || status=$?
        expect_equal "SIG$signal at rename $at: the renames finish, OUT holds the new medium" newer "$(outcome)"
        expect_equal "SIG$signal at rename $at: the maker then ends as the signal asked" \
            $((128 + $(kill -l "$signal"))) "$status"
    done
done

finish
