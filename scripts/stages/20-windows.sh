#!/usr/bin/env bash
# marlit_platform.dll and marlit.exe for 64-bit (win64) and 32-bit (win32)
# Windows, built with mingw-w64; the unit suites, the export and resource
# checks, the Win32 host tests and the tool's tests run under Wine, against
# one persistent wineserver.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/common.sh

need_arch i386
need_packages mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64
[ -f /usr/src/googletest/CMakeLists.txt ] || need_packages googletest

# The 32-bit suite needs the 32-bit Wine; where it cannot be installed that
# suite is skipped, and the output says so.
have_wine32=1
if ! need_packages wine32:i386 || [ ! -x /usr/lib/wine/wine ]; then
    have_wine32=0
fi

export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
log="$PWD/build/wine.log"
# Wine's helper processes inherit the standard streams of whatever starts
# them; pointed at the log, they cannot hold CTest's output open.
wineserver -k >/dev/null 2>&1 || true
wineserver -p </dev/null >>"$log" 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i </dev/null >>"$log" 2>&1
# A program that crashes on purpose (the trace tests) ends at once with its
# exception's code, as after Windows' error report, instead of first
# spending seconds in Wine's debugger printing a backtrace.
for view in 32 64; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
        /t REG_SZ /d '' /f "/reg:$view" </dev/null >>"$log" 2>&1
done
# Wine's desktop process ends a minute after its last window closes, and the
# next program that needs it starts it again, holding that program's
# standard streams and files: every test program that runs the tool then
# ended seconds late. A window open for the whole stage keeps the desktop
# the one wineboot started.
wine explorer </dev/null >>"$log" 2>&1 &

# marlit.exe in a terminal: the tool gives getenv's text in the console's
# code page, and Wine's console shows it in the terminal's UTF-8. (The suite
# runs the tool without a console, as in a pipeline.)
console_check() {
    local preset=$1 view=$2 key='HKLM\SOFTWARE\Quorlane\Environment' shown
    LC_ALL=C.UTF-8 wine reg add "$key" /v MARLIT_STAGE_CITY /t REG_SZ /d 'Zürich' /f "/reg:$view" </dev/null >>"$log" 2>&1
    shown=$(LC_ALL=C.UTF-8 script -qec "wine build/$preset/marlit.exe getenv MARLIT_STAGE_CITY" /dev/null </dev/null |
        sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\r//g')
    wine reg delete "$key" /v MARLIT_STAGE_CITY /f "/reg:$view" </dev/null >>"$log" 2>&1
    if [ "$shown" != "Zürich" ]; then
        echo "error: $preset: marlit.exe getenv showed '$shown' in a UTF-8 terminal, not 'Zürich'" >&2
        exit 1
    fi
    echo "$preset: marlit.exe getenv shows Zürich in a UTF-8 terminal"
}

run_preset win64
console_check win64 64
if [ "$have_wine32" -eq 1 ]; then
    run_preset win32
    console_check win32 32
else
    echo "SKIPPED: win32 suite under Wine: 32-bit Wine (wine32:i386) is not installable here;"
    echo "         the 32-bit DLL is built and only its export directory is checked."
    cmake --preset win32
    cmake --build --preset win32 -j "$(jobs)"
    ctest --preset win32 -R '^dll\.export_directory'
fi
