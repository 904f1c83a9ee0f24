#!/usr/bin/env bash
# Installs the dependencies, builds, makes the sample product (a template and
# three working databases of older releases) and brings release 2.0 up to date
# in the console, unattended; then shows the result with --describe. A second
# run finds the product as an installed one, through setup.ini and a registry
# file, and updates release 1.0.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)" --target structupdate
exe="$PWD/build/app/structupdate"

demo="$PWD/build/demo"
rm -rf "$demo"
"$exe" --make-sample "$demo"
export SU_INI_DIR="$demo"   # the sample's TARVIS.INI

echo
echo "== 1. Release 2.0 brought to the template, both names on the command line"
"$exe" --describe "$demo/V2/KRX.MDB" > "$demo/before.txt"
status=0
"$exe" --console --work "$demo/V2/KRX.MDB" --template "$demo/SMP_KRX.MDB" --auto < /dev/null || status=$?
"$exe" --describe "$demo/V2/KRX.MDB" > "$demo/after.txt"
"$exe" --describe "$demo/SMP_KRX.MDB" > "$demo/template.txt"
echo
echo "== exit status $status; the structure now ($demo/after.txt):"
cat "$demo/after.txt"
echo
echo "== what differs from the template (a query only the working database had stays):"
diff "$demo/template.txt" "$demo/after.txt" || true
echo
echo "== what changed in the working database:"
diff "$demo/before.txt" "$demo/after.txt" | head -40 || true

echo
echo "== 2. An installed product: no names, found from setup.ini and the registry"
# A Wine-style drive C: holding the product's working database (release 1.0),
# the product's registry key in user.reg, and setup.ini with the template and
# TARVIS.INI beside the program.
prefix="$demo/wine"
mkdir -p "$prefix/dosdevices" "$prefix/drive_c/KRX/DATA" "$demo/program"
ln -s ../drive_c "$prefix/dosdevices/c:"
cp "$demo/V1/KRX.MDB" "$prefix/drive_c/KRX/DATA/KRX.MDB"
cp "$demo/SMP_KRX.MDB" "$demo/TARVIS.INI" "$demo/program/"
printf '[Products]\r\nProduct1=KRX\r\n' > "$demo/program/setup.ini"
printf 'WINE REGISTRY Version 2\n\n[Software\\\\Velgor\\\\KRX\\\\MAIN\\\\DIR] 1700000000\n"Base"="C:\\\\KRX\\\\DATA"\n' \
    > "$prefix/user.reg"
status=0
env -u SU_INI_DIR WINEPREFIX="$prefix" SU_PROGRAM_DIR="$demo/program" "$exe" --console /AUTO < /dev/null || status=$?
echo
echo "== exit status $status; the product's database now has the template's tables:"
sqlite3 "$prefix/drive_c/KRX/DATA/KRX.MDB" \
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'MSys%' ORDER BY name;" | paste -sd' '
