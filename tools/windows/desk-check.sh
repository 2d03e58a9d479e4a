#!/bin/sh
# The installed Windows program on a desk, tried as its operator would, under
# wine: run by tools/build-windows.sh after it has made the installer.
#   1. the installer, silent (/S), into a fresh wine prefix: the program's
#      files, the Start-menu entry, the entry of "Programs and Features";
#   2. the installed torvane.exe started from its settings in the registry, in
#      a real window (Xvfb), driven by keyboard and mouse (xdotool) as an
#      operator would: a new shipment, three scans, a duplicate refused with its
#      message box, the window closed; the shipment file checked byte for byte;
#   3. a Linux desk and a Windows desk (lock_probe, built for both) on one
#      folder exclude each other, both ways;
#   4. the uninstaller, silent: nothing of the program left.
# Pictures of each step go to build/windows/desk-check/*.png.
#   sh tools/windows/desk-check.sh <installer> <lock_probe.exe> <Linux lock_probe>
set -eu
setup=$(realpath "$1")
probe_win=$(realpath "$2")
probe_linux=$(realpath "$3")
cd "$(dirname "$0")/../.."
out=$(pwd)/build/windows/desk-check
rm -rf "$out"
mkdir -p "$out"

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" LC_ALL=C.UTF-8

fail() {
    echo "desk check FAILED: $*" >&2
    exit 1
}
step() { printf -- '-- %s\n' "$*"; }
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# A display of our own, and a window manager-less X: wine draws its own frames.
display_number=$(( 90 + $$ % 100 ))
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
    display_number=$(( display_number + 1 ))
done
export DISPLAY=":$display_number"
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"

shot() { import -window root "$out/$1.png"; }
# Waits for a visible window whose title matches, other than the one given;
# prints its id.
wait_window() {
    for _ in $(seq 600); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "${2:-none}" | tail -n 1) || true
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    shot "timeout"
    fail "no window \"$1\" (picture: $out/timeout.png)"
}
wait_gone() {
    for _ in $(seq 300); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "window \"$1\" still open"
}
# Clicks at a point given in hundredths of the window's width and height.
click_at() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove --window "$1" $(( WIDTH * $2 / 100 )) $(( HEIGHT * $3 / 100 )) click 1
    sleep 0.3
}
# Lets a window that just showed draw itself and take the keyboard.
settle() { sleep 1; }
wait_gone_id() {
    for _ in $(seq 300); do
        xdotool getwindowname "$1" >/dev/null 2>&1 && xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1" || return 0
        sleep 0.1
    done
    shot "timeout"
    fail "window $1 still open (picture: $out/timeout.png)"
}

step "prefix"
"$wine" wineboot --init >"$out/wineboot.log" 2>&1
"$wineserver" -w

step "silent install"
"$wine" "$setup" /S
"$wineserver" -w
prog="$WINEPREFIX/drive_c/Program Files/Torvane"
for f in torvane.exe qt.conf Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
         styles/qwindowsvistastyle.dll translations/qtbase_it.qm uninstall.exe; do
    [ -f "$prog/$f" ] || [ -f "$prog/plugins/$f" ] || fail "not installed: $f"
done
[ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Torvane.lnk" ] ||
    fail "no Start-menu entry"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Torvane'
"$wine" reg query "$uninstall_key" >"$out/uninstall-entry.txt" 2>&1 || fail "no uninstall entry"
version=$(sed -n 's/^project(Torvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
grep -q "DisplayVersion.*$version" "$out/uninstall-entry.txt" || fail "uninstall entry without version $version"

step "a desk: work folder, product archive, destinations"
work="$out/lavoro"
refs="$out/riferimenti"
mkdir -p "$work" "$refs"
printf 'Codice;Descrizione\r\nA100;Valvola\r\nB200;Pompa\r\n' >"$refs/prodotti.csv"
printf 'ROMA\r\nMILANO\r\n' >"$refs/destinazioni.csv"
key='HKCU\Software\Belvik\Torvane\Impostazioni'
"$wine" reg add "$key" /v "Cartella lavoro" /t REG_SZ /d "$(winpath "$work")" /f >/dev/null
"$wine" reg add "$key" /v "Nome archivio prodotti" /t REG_SZ /d "$(winpath "$refs/prodotti.csv")" /f >/dev/null
"$wine" reg add "$key" /v "File destinazioni" /t REG_SZ /d "$(winpath "$refs/destinazioni.csv")" /f >/dev/null
"$wine" reg add "$key" /v "Nome postazione" /t REG_SZ /d "BANCO1" /f >/dev/null
destination="FORLì"
# wine draws the windows' frames itself (there is no window manager here).
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null
"$wineserver" -w

step "the operator's path in a real window"
"$wine" "C:\\Program Files\\Torvane\\torvane.exe" >"$out/torvane.log" 2>&1 &
program=$!
launcher=$(wait_window '^Torvane$')
settle
shot launcher
# Points are fractions of the window's size, taken from the Windows build's
# windows under wine (whose own fonts lay them out the same on every machine
# of ours; wine draws the title bar inside the window).
click_at "$launcher" 50 37                       # "Nuova spedizione"
dialog=$(wait_window '^Nuova spedizione$')
settle
# The dialog's fields take no Tab or Enter: each is clicked, as an operator does.
xdotool type --delay 30 "$destination"           # the destination has the focus
# The method's list opens on the click; typing picks "Air", Enter takes it.
click_at "$dialog" 65 29; xdotool type --delay 30 Air; xdotool key Return; sleep 0.3
click_at "$dialog" 65 50; xdotool type --delay 30 A100
click_at "$dialog" 65 60; xdotool type --delay 30 B200
click_at "$dialog" 46 70; xdotool key ctrl+a; xdotool type --delay 30 3
settle
shot new-shipment
click_at "$dialog" 29 89                         # "Conferma"
shipment=$(wait_window 'A100 B200$')
settle
# Three scans at a wedge scanner's pace, then the first again.
for serial in WQ00000001 WQ00000002 WQ00000003 WQ00000001; do
    xdotool type --delay 8 "$serial"
    xdotool key Return
done
box=$(wait_window '^Torvane$' "$launcher")
settle
shot duplicate
xdotool key --window "$box" Return
wait_gone_id "$box"
shot shipment
file=$(find "$work" -name '*_A100_B200_3.spd' | head -n 1)
[ -n "$file" ] || fail "no shipment file under $work"
printf 'WQ00000001\r\nWQ00000002\r\nWQ00000003\r\n' | cmp -s - "$file" ||
    fail "the shipment file is not the three serials, CR LF: $(od -c "$file" | head -n 5)"
# The folder of the destination is named as typed, in wine's UTF-8 for Windows'
# UTF-16 name.
case "$file" in "$work/$destination/Air/"*) ;; *) fail "shipment not under $work/$destination/Air: $file" ;; esac
xdotool key --window "$shipment" alt+F4
# "Conferma uscita ?": "Sì" (its mnemonic) closes the window.
question=$(wait_window '^Torvane$' "$launcher")
settle
shot close-question
xdotool key --window "$question" alt+s
wait_gone_id "$shipment"
xdotool key --window "$launcher" Escape
wait "$program" || fail "torvane.exe ended with an error (log: $out/torvane.log)"
"$wineserver" -w
# ---- a Linux desk and a Windows desk on one folder ------------------------
step "locks between a Linux desk and a Windows desk"
shared="$out/condivisa"
stem=ROMA/Air/2612/261218100000_A100_B200_3.spd
mkdir -p "$shared/$(dirname "$stem")"
: >"$shared/$stem"
# One desk holds the shipment until its stdin closes; the other tries at once.
hold_and_try() {
    holder=$1
    tryer=$2
    fifo="$out/hold.fifo"
    rm -f "$fifo" "$out/hold.out"
    mkfifo "$fifo"
    $holder hold <"$fifo" >"$out/hold.out" 2>&1 &
    holder_pid=$!
    exec 9>"$fifo"
    for _ in $(seq 600); do grep -q '^held' "$out/hold.out" 2>/dev/null && break; sleep 0.1; done
    grep -q '^held' "$out/hold.out" || fail "the holding desk did not take the shipment: $(cat "$out/hold.out")"
    answer=$($tryer try || true)
    exec 9>&-
    wait "$holder_pid" || true
    echo "$answer" | grep -q '^busy probe-hold' || fail "a desk did not see the other's lock: $answer"
    answer=$($tryer try || true)
    echo "$answer" | grep -q '^held' || fail "the lock stayed after its desk ended: $answer"
}
linux_desk() { "$probe_linux" "$shared" "$shared/$stem" "$1"; }
# The probe loads the compiler's run time the installed program brought.
windows_desk() {
    WINEPATH='C:\Program Files\Torvane' "$wine" "$probe_win" "$(winpath "$shared")" "$(winpath "$shared/$stem")" "$1"
}
hold_and_try linux_desk windows_desk
hold_and_try windows_desk linux_desk
echo "a Linux desk and a Windows desk exclude each other, both ways"

step "silent uninstall"
"$wine" "C:\\Program Files\\Torvane\\uninstall.exe" /S
"$wineserver" -w
[ ! -e "$prog" ] || fail "the uninstaller left $prog"
[ ! -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Torvane.lnk" ] ||
    fail "the uninstaller left the Start-menu entry"
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstaller left its entry"
echo "desk check passed (pictures in $out)"
