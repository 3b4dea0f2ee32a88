# --level, --fast and --best, end to end: sourced by sievedisc_e2e.sh, whose
# helpers it uses; needs 7z (p7zip-full) and bsdtar (libarchive-tools).

# levels_quiet COMMAND...: runs it with its output out of the way.
levels_quiet() { "$@" >/dev/null 2>&1; }

# check_kept_records DIR IMAGE WHAT: every reader gets exactly the kept
# records of both files: isoinfo through the primary and the Joliet tree,
# GNU gzip over what 7-Zip and bsdtar extract.
check_kept_records() {
  local d=$1 image=$2 what=$3 name x7=$1/x7 xb=$1/xb
  rm -rf "$x7" "$xb"
  mkdir -p "$x7" "$xb"
  check "7z extracts the image $what" levels_quiet 7z x -o"$x7" "$image"
  check "bsdtar extracts the image $what" bsdtar -xf "$image" -C "$xb"
  for name in LARGE SMALL; do
    check "$name.GZ $what: isoinfo's primary tree gunzips to the kept records" \
      cmp -s "$d/$name.keep" <(isoinfo -i "$image" -x "/$name.GZ;1" | gzip -dc)
    check "$name.GZ $what: isoinfo's Joliet tree gunzips to the kept records" \
      cmp -s "$d/$name.keep" <(isoinfo -J -i "$image" -x "/$name.GZ" | gzip -dc)
    check "$name.GZ $what: 7-Zip's copy gunzips to the kept records" \
      cmp -s "$d/$name.keep" <(gzip -dc <"$x7/$name.GZ")
    check "$name.GZ $what: bsdtar's copy gunzips to the kept records" \
      cmp -s "$d/$name.keep" <(gzip -dc <"$xb/$name.GZ")
  done
}

# The recorded length of /NAME;1 in the primary tree.
primary_length() {
  isoinfo -l -i "$1" | awk -v n="$2;1" '$NF == n { print $5 }'
}

# Each level gives the same image for one worker and several, in other
# bytes than zlib's but with the same records for every reader; a second
# run at the level changes nothing; --best after a default run makes the
# files smaller again, with the same records.
case_levels() {
  CASE="libdeflate levels"
  local d=$WORK/levels src=$WORK/levels/src option jobs
  mkdir -p "$src"
  make_data "$src/LARGE.GZ" --records 1500 --rates 200,100,20,1 --seed 51 \
    --expect 20 "$d/LARGE.keep"
  make_data "$src/SMALL.GZ" --records 30 --rates 200,20 --seed 52 \
    --expect 20 "$d/SMALL.keep"
  make_iso "$src" "$d/before.iso"
  cp "$d/before.iso" "$d/disc.iso"
  run_tool "$d" disc.iso 20
  cp "$d/disc.iso" "$d/default.iso"
  cp "$d/stdout" "$d/default.out"
  for option in --fast --best "--level 1"; do
    for jobs in 1 3; do
      cp "$d/before.iso" "$d/disc.iso"
      run_tool "$d" $option -j "$jobs" disc.iso 20
      check_eq "exit status with $option -j $jobs" 0 "$RUN_STATUS"
      check "console with $option -j $jobs as without it" \
        cmp -s "$d/default.out" "$d/stdout"
      check_quiet_stderr "$d"
      if [[ $jobs == 1 ]]; then
        cp "$d/disc.iso" "$d/one.iso"
        check "$option gives other bytes than the default" \
          not cmp -s "$d/default.iso" "$d/disc.iso"
        check_kept_records "$d" "$d/disc.iso" "after $option"
      else
        check "$option -j $jobs gives the image of -j 1" \
          cmp -s "$d/one.iso" "$d/disc.iso"
      fi
    done
    run_tool "$d" $option disc.iso 20
    check "a second run with $option changes nothing" \
      cmp -s "$d/one.iso" "$d/disc.iso"
  done
  cp "$d/default.iso" "$d/disc.iso"
  run_tool "$d" --best disc.iso 20
  check_eq "--best after a default run: exit status" 0 "$RUN_STATUS"
  check "--best after a default run makes LARGE.GZ smaller" \
    test "$(primary_length "$d/disc.iso" LARGE.GZ)" -lt \
    "$(primary_length "$d/default.iso" LARGE.GZ)"
  check_kept_records "$d" "$d/disc.iso" "after a default run and --best"

  run_tool "$d" --chunked --fast disc.iso 20
  check_eq "--chunked with --fast: status" 255 "$RUN_STATUS"
  check_reason "$d" "sievedisc: --chunked cannot be combined with --level, --fast or --best: its chunks need zlib; try 'sievedisc --help'"
}
