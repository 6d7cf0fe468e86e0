#!/usr/bin/env bash
# Makes the realistic benchmark set: desktops shown by real applications on a
# virtual X screen (terminal text, the GTK widget factory, a calculator, a
# clock, icons), in a light and a dark theme, at 1920 x 1080 and 3840 x 2160,
# captured as PNG, with patterns cut from each that occur once, several
# times and never. Needs Debian's xvfb, twm, xterm, x11-apps, x11-utils,
# x11-xserver-utils, xfonts-base, gtk-3-examples, adwaita-icon-theme and
# imagemagick.
#
#   examples/make_screenshots.sh [OUTPUT_FOLDER]   (default: examples/screens)
#
# The applications show fixed content, but a clock's hands and a cursor's
# blink are caught where they are: runs of the script differ in a few
# pixels, so the patterns are cut from each capture itself.
set -euo pipefail
# Debian's ImageMagick, before any other convert on PATH.
export PATH=/usr/bin:/bin:$PATH
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${1:-$here/screens}
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# Shows one desktop on display $1 of size $2 in theme $3 (light or dark) and
# captures it as $4.
capture() {
  local display=$1 size=$2 theme=$3 file=$4
  local width=${size%x*} height=${size#*x}
  # Sizes and places scale with the screen, so the 4K desktop shows the same
  # applications at twice the size.
  local s=$((width / 1920))
  Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp 2>/dev/null &
  local xvfb=$!
  for _ in $(seq 100); do DISPLAY=$display xsetroot -solid black 2>/dev/null && break; sleep 0.1; done
  export DISPLAY=$display
  local background=#5d8fc9 terminalBg=#fdf6e3 terminalFg=#073642 gtkTheme=Adwaita
  if [ "$theme" = dark ]; then
    background=#3a3d45 terminalBg=#1e1e1e terminalFg=#d4d4d4 gtkTheme=Adwaita:dark
  fi
  twm -f /dev/null 2>/dev/null &
  sleep 0.5
  # A gradient wallpaper, as desktops have, set once the window manager
  # runs (display exits with 1 even when it worked).
  convert -size "$size" gradient:"$background"-black "$work/wallpaper.png"
  display -window root "$work/wallpaper.png" || true
  local text=$work/listing.txt
  {
    echo '$ ls -l /srv/screens'
    for n in 1 2 3 4 5 6 7 8 9 10 11 12; do
      printf -- '-rw-r--r-- 1 dev dev %7d Dec 21 09:%02d capture_%02d.png\n' $((n * 48271 % 900000)) "$n" "$n"
    done
    echo '$ grep -c match results.txt'
    echo '1204'
    echo '$ '
  } > "$text"
  local font=$((10 * s))
  xterm -geometry 82x18+$((30 * s))+$((640 * s)) -fa 'DejaVu Sans Mono' -fs "$font" \
    -bg "$terminalBg" -fg "$terminalFg" -T Terminal -e sh -c "cat '$text'; sleep 600" &
  xterm -geometry 60x10+$((1100 * s))+$((760 * s)) -fa 'DejaVu Sans Mono' -fs "$font" \
    -bg "$terminalBg" -fg "$terminalFg" -T Log -e sh -c "tail -n 6 '$text'; sleep 600" &
  GDK_SCALE=$s GTK_THEME=$gtkTheme gtk3-widget-factory 2>/dev/null &
  xcalc -geometry $((240 * s))x$((320 * s))+$((1640 * s))+$((40 * s)) &
  xclock -geometry $((150 * s))x$((150 * s))+$((1700 * s))+$((420 * s)) &
  xlogo -geometry $((100 * s))x$((100 * s))+$((800 * s))+$((640 * s)) &
  xlogo -geometry $((100 * s))x$((100 * s))+$((940 * s))+$((640 * s)) &
  xlogo -geometry $((100 * s))x$((100 * s))+$((1400 * s))+$((600 * s)) &
  sleep 5
  import -window root "$file"
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  # Patterns, at the same places of each desktop (4K: twice the numbers):
  # a piece of the terminal's listing that occurs once, a line that both
  # terminals show (several), the first mirrored (never), and a toggle
  # button of the widget factory with a margin of the window's background
  # (button), whose top-left colour covers a fifth of the desktop, as
  # icons and buttons of a theme start on its common colours.
  local name=${file%.png}
  convert "$file" -crop $((120 * s))x$((16 * s))+$((200 * s))+$((770 * s)) +repage \
    PNG24:"${name}_once.png"
  convert "$file" -crop $((150 * s))x$((14 * s))+$((300 * s))+$((854 * s)) +repage \
    PNG24:"${name}_several.png"
  convert "${name}_once.png" -flop PNG24:"${name}_never.png"
  convert "$file" -crop $((152 * s))x$((42 * s))+$((388 * s))+$((57 * s)) +repage \
    PNG24:"${name}_button.png"
}

for theme in light dark; do
  capture :91 1920x1080 "$theme" "$out/${theme}_1080p.png"
  capture :92 3840x2160 "$theme" "$out/${theme}_4k.png"
done
echo "captured into $out"
