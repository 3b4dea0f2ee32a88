# Sourced by sievedisc_e2e.sh, whose helpers it uses: images whose checksums
# verify before a run verify after it; those that did not are left as they
# were.  Needs xorriso, implantisomd5 and checkisomd5 (package isomd5sum).

# md5_files_match IMAGE: every file's recorded MD5 matches its bytes.
md5_files_match() {
  xorriso -md5 on -indev "$1" -check_md5_r sorry / -- >"$1.files" 2>&1 &&
    grep -q "File contents and their MD5 checksums match" "$1.files"
}
# md5_tags_match IMAGE: the loader accepts the tags, and the session's tag
# range matches.
md5_tags_match() {
  xorriso -md5 on -indev "$1" -check_media -- >"$1.tags" 2>&1 &&
    grep -q "MD5 tag range:.*+ md5_match" "$1.tags" &&
    not grep -qi "mismatch" "$1.tags"
}
# implanted_verifies IMAGE: checkisomd5 passes; its words go to IMAGE.check.
implanted_verifies() { checkisomd5 "$1" </dev/null >"$1.check" 2>&1; }
# tag_block IMAGE NAME: the block where the tag NAME starts its line.
tag_block() {
  local at
  at=$(grep -abo "$2 pos=" "$1" | head -1 | cut -d: -f1)
  [[ -n $at ]] && echo $((at / 2048))
}

checksum_sources() {  # checksum_sources DIR: a file that thins, and others
  mkdir -p "$1/SUB"
  make_data "$1/GOOD.GZ" --records 40 --rates 200,20 --seed 41
  printf 'read me\n' >"$1/README.TXT"
  printf 'deeper\n' >"$1/SUB/F.TXT"
}

checksums_thinned() {  # checksums_thinned IMAGE SRC: GOOD.GZ got shorter
  local size
  size=$(isoinfo -l -i "$1" | awk '/GOOD.GZ;1/ {print $5}')
  [[ -n $size && $size -lt $(size_of "$2/GOOD.GZ") ]]
}

case_checksums() {
  CASE="checksums"
  local d=$WORK/checksums img
  mkdir -p "$d/src" "$d/big"
  checksum_sources "$d/src"
  command -v implantisomd5 >/dev/null && command -v checkisomd5 >/dev/null ||
    die "implantisomd5 and checkisomd5 are needed (package isomd5sum)"

  # Tags and per-file sums from xorriso's mkisofs emulation.
  xorriso -as mkisofs -quiet --md5 -J -R -o "$d/mkisofs.iso" "$d/src" \
    >"$d/mkisofs.producer" 2>&1 || die "xorriso --md5: $(cat "$d/mkisofs.producer")"
  # A backup session: relocated superblock at block 0, the session at 32.
  xorriso -for_backup -outdev "$d/backup.iso" -map "$d/src" / -commit \
    >"$d/backup.producer" 2>&1 || die "xorriso -for_backup: $(cat "$d/backup.producer")"
  for img in mkisofs backup; do
    run_tool "$d" -n "$img.iso" 20
    check "$img: the preview says the session tag is remade" grep -qE \
      '^  libisofs_checksum_tag_v1 at block [0-9]+ over blocks [0-9]+\.\.[0-9]+: verifies; a run remakes it$' "$d/stdout"
    check "$img: files match before" md5_files_match "$d/$img.iso"
    check "$img: tags match before" md5_tags_match "$d/$img.iso"
    run_tool "$d" "$img.iso" 20
    check_eq "$img: status" 0 "$RUN_STATUS"
    check "$img: GOOD.GZ thinned" checksums_thinned "$d/$img.iso" "$d/src"
    check "$img: files match after" md5_files_match "$d/$img.iso"
    check "$img: tags match after" md5_tags_match "$d/$img.iso"
    check "$img: no note left" not grep -q sievedisc_checksums_pending "$d/$img.iso"
    check_quiet_stderr "$d"
  done

  # An implanted sum over an image big enough for all 20 fragment sums.
  checksum_sources "$d/big"
  head -c 900000 /dev/zero | tr '\0' 'z' >"$d/big/FILL.BIN"
  make_iso "$d/big" "$d/implanted.iso"
  implantisomd5 "$d/implanted.iso" >/dev/null 2>&1 || die "implantisomd5 failed"
  check "implanted: verifies before" implanted_verifies "$d/implanted.iso"
  run_tool "$d" implanted.iso 20
  check_eq "implanted: status" 0 "$RUN_STATUS"
  check "implanted: GOOD.GZ thinned" checksums_thinned "$d/implanted.iso" "$d/big"
  check "implanted: verifies after" implanted_verifies "$d/implanted.iso"

  # Broken before the run: a byte of README.TXT changed.  The session tag
  # and the implanted sum are left exactly as they were.
  xorriso -as mkisofs -quiet --md5 -J -R -o "$d/broken.iso" "$d/src" \
    >/dev/null 2>&1 || die "xorriso --md5"
  local at block
  at=$(grep -abo "read me" "$d/broken.iso" | head -1 | cut -d: -f1)
  printf 'R' | dd of="$d/broken.iso" bs=1 seek="$at" conv=notrunc status=none
  block=$(tag_block "$d/broken.iso" libisofs_checksum_tag_v1)
  region "$d/broken.iso" $((block * 2048)) 2048 >"$d/broken.tag"
  run_tool "$d" broken.iso 20
  check "broken: session tag block left as it was" \
    cmp -s "$d/broken.tag" <(region "$d/broken.iso" $((block * 2048)) 2048)
  check "broken: still does not match" not md5_tags_match "$d/broken.iso"
  check "broken: the reason says the tag is left as it is" grep -qE \
    '^sievedisc: broken[.]iso: libisofs_checksum_tag_v1 at block [0-9]+ over blocks 0\.\.[0-9]+: does not verify; a run leaves it as it is' "$d/stderr"

  make_iso "$d/big" "$d/implanted_broken.iso"
  implantisomd5 "$d/implanted_broken.iso" >/dev/null 2>&1 || die "implantisomd5 failed"
  at=$(grep -abo "read me" "$d/implanted_broken.iso" | head -1 | cut -d: -f1)
  printf 'R' | dd of="$d/implanted_broken.iso" bs=1 seek="$at" conv=notrunc status=none
  region "$d/implanted_broken.iso" $((PVD + 883)) 512 >"$d/broken.app"
  run_tool "$d" -n implanted_broken.iso 20
  check "implanted broken: the preview says it is left" grep -qx \
    '  implanted MD5: does not verify; a run leaves it as it is (.*)' "$d/stdout"
  run_tool "$d" implanted_broken.iso 20
  check "implanted broken: area left as it was" \
    cmp -s "$d/broken.app" <(region "$d/implanted_broken.iso" $((PVD + 883)) 512)
  check "implanted broken: still fails" not implanted_verifies "$d/implanted_broken.iso"
  check "implanted broken: the reason says so" grep -qE \
    '^sievedisc: implanted_broken[.]iso: implanted MD5: does not verify; a run leaves it as it is' "$d/stderr"
}

# put_app_area IMAGE TEXT: TEXT (printf's escapes: \0 for a zero byte) as
# the primary volume descriptor's application-use area, blank-padded.
put_app_area() {
  { printf "$2"; printf '%512s' ''; } | head -c 512 |
    dd of="$1" bs=1 seek=$((PVD + 883)) conv=notrunc status=none
}
# app_value IMAGE KEY: the characters after KEY in the area, up to ';'.
app_value() {
  region "$1" $((PVD + 883)) 512 | tr -d '\0' | grep -o "$2[^;]*" | head -1 |
    cut -c$((${#2} + 1))-
}

# Implanted texts that checkisomd5 reads but that are not implantisomd5's
# own: a sign, a key given twice before the others, keys after all five, a
# zero byte between keys.  Each verifies before a run and after it.
case_implanted_texts() {
  CASE="implanted texts as checkisomd5 reads them"
  local d=$WORK/implanted_texts md5 skip sums rest zeros effs i
  mkdir -p "$d/src"
  checksum_sources "$d/src"
  head -c 900000 /dev/zero | tr '\0' 'z' >"$d/src/FILL.BIN"
  make_iso "$d/src" "$d/plain.iso"
  implantisomd5 "$d/plain.iso" >/dev/null 2>&1 || die "implantisomd5 failed"
  md5=$(app_value "$d/plain.iso" "ISO MD5SUM = ")
  skip=$(app_value "$d/plain.iso" "SKIPSECTORS = ")
  sums=$(app_value "$d/plain.iso" "FRAGMENT SUMS = ")
  [[ ${#md5} == 32 && ${#sums} == 60 && -n $skip ]] ||
    die "implantisomd5's text not as expected: $md5 $skip $sums"
  rest="RHLISOSTATUS=0;FRAGMENT SUMS = $sums;FRAGMENT COUNT = 20;"
  zeros=$(printf '0%.0s' {1..32})
  effs=$(printf 'f%.0s' {1..32})
  local -a texts=(
    "ISO MD5SUM = $md5;SKIPSECTORS = +$skip;$rest"
    "ISO MD5SUM = $zeros;ISO MD5SUM = $md5;SKIPSECTORS = $skip;$rest"
    "ISO MD5SUM = $md5;SKIPSECTORS = $skip;${rest}THIS IS NOT IT!!;ISO MD5SUM = $effs;SKIPSECTORS = 3;"
    "ISO MD5SUM = $md5;\\0SKIPSECTORS = $skip;$rest"
  )
  for i in "${!texts[@]}"; do
    cp "$d/plain.iso" "$d/t$i.iso"
    put_app_area "$d/t$i.iso" "${texts[i]}"
    check "text $i: checkisomd5 passes before a run" implanted_verifies "$d/t$i.iso"
    run_tool "$d" "t$i.iso" 20
    check_eq "text $i: status" 0 "$RUN_STATUS"
    check "text $i: GOOD.GZ thinned" checksums_thinned "$d/t$i.iso" "$d/src"
    check "text $i: checkisomd5 passes after the run" implanted_verifies "$d/t$i.iso"
    check_quiet_stderr "$d"
  done
}

# newest_tags_match IMAGE: the image loads, and the newest session's tag
# range matches (whatever an older one does).
newest_tags_match() {
  xorriso -md5 on -indev "$1" -check_media -- >"$1.tags" 2>&1 &&
    not grep -qi "aborted" "$1.tags" &&
    grep "MD5 tag range:" "$1.tags" | tail -1 | grep -q "+ md5_match"
}

# Two backup sessions whose older one has a damaged tree tag: the newest
# session's tags are found all the same, remade, and the image still loads
# with its tags matching after a run.
case_damaged_older_session() {
  CASE="a damaged older session"
  local d=$WORK/older at
  mkdir -p "$d/src" "$d/more"
  checksum_sources "$d/src"
  printf 'second session\n' >"$d/more/MORE.TXT"
  xorriso -for_backup -outdev "$d/two.iso" -map "$d/src" / -commit \
    >"$d/producer" 2>&1 || die "xorriso session 1: $(cat "$d/producer")"
  xorriso -for_backup -dev "$d/two.iso" -map "$d/more/MORE.TXT" /MORE.TXT \
    -commit >"$d/producer" 2>&1 || die "xorriso session 2: $(cat "$d/producer")"
  [[ $(grep -ac 'libisofs_tree_checksum_tag_v1 pos=' "$d/two.iso") -ge 2 ]] ||
    die "not two sessions with tree tags"
  # A digit of the first tree tag's md5: its self sum no longer matches.
  at=$(grep -abo 'libisofs_tree_checksum_tag_v1 pos=[ -~]* md5=' "$d/two.iso" |
    head -1 | awk -F: '{ print $1 + length($2) }')
  printf 'x' | dd of="$d/two.iso" bs=1 seek="$at" conv=notrunc status=none
  check "two sessions, the older damaged: the newest matches before" \
    newest_tags_match "$d/two.iso"
  run_tool "$d" two.iso 20
  check_eq "two sessions: status" 0 "$RUN_STATUS"
  check "two sessions: GOOD.GZ thinned" checksums_thinned "$d/two.iso" "$d/src"
  check "two sessions: the newest loads, its tags matching, after" \
    newest_tags_match "$d/two.iso"
  check "two sessions: the newest session's files match after" \
    md5_files_match "$d/two.iso"
}
