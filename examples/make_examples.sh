#!/usr/bin/env bash
# Makes the example images: a 1920 x 1080 desktop shown by real X programs on
# a virtual screen, captured as PNG and BMP, and patterns cut from it.
# Needs Debian's xvfb, twm, x11-apps, x11-xserver-utils, xterm, xfonts-base
# and imagemagick. The programs show fixed content, so runs agree.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
display=:${TARVEX_EXAMPLES_DISPLAY:-97}
export DISPLAY=$display

Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null &
xvfb=$!
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
for _ in $(seq 50); do xsetroot -solid black 2>/dev/null && break; sleep 0.1; done

# A window manager draws title bars with the same buttons on every window.
twm -f /dev/null 2>/dev/null &
sleep 0.5
# A gradient wallpaper, as desktops have.
work=/tmp/tarvex-examples
rm -rf "$work" && mkdir -p "$work"
convert -size 1920x1080 gradient:'#1d4e89'-'#78aee0' "$work/wallpaper.png"
# display sets the root window and exits with 1 even when it worked.
display -window root "$work/wallpaper.png" || true
text=$work/listing.txt
{
  echo '$ ls -l /opt/tarvex'
  for n in 1 2 3 4 5 6 7 8; do
    printf -- '-rw-r--r-- 1 dev dev %6d Dec 20 10:0%d screen_%d.png\n' $((n * 73421)) "$n" "$n"
  done
  echo '$ make -j8 benchmark'
  for target in driver imaging search tests; do echo "[100%] Built target tarvex_$target"; done
  echo '$ '
} > "$text"
xterm -geometry 90x20+40+40 -fa '' -fn fixed -bg '#fdf6e3' -fg '#073642' \
  -T "Terminal" -e sh -c "cat '$text'; sleep 600" &
xterm -geometry 70x12+1000+600 -fn fixed -bg '#202020' -fg '#c0c0c0' \
  -T "Build log" -e sh -c "sed -n '10,14p' '$text'; sleep 600" &
xcalc -geometry 240x320+1500+60 -bg '#d8dce8' -fg '#1a1a40' &
xlogo -geometry 160x160+760+140 &
xeyes -geometry 150x100+1200+120 -outline '#803000' -center '#fff8e0' &
xlogo -geometry 100x100+60+700 -bg '#ffffcc' &
xedit -geometry 600x300+300+650 "$text" &
sleep 3
import -window root "$here/desktop.png"
convert "$here/desktop.png" -type TrueColor BMP3:"$here/desktop.bmp"
# Patterns: a piece of the terminal's listing (occurs once at accuracy 90
# and above), the iconify button
# of the title bars (once per window) and the listing piece mirrored
# (nowhere).
convert "$here/desktop.png" -crop 40x40+200+160 +repage PNG24:"$here/pattern_once.png"
convert "$here/desktop.png" -crop 19x19+45+45 +repage PNG24:"$here/pattern_several.png"
convert "$here/pattern_once.png" -flop PNG24:"$here/pattern_none.png"
kill $xvfb
wait 2>/dev/null || true
rm -rf "$work"
