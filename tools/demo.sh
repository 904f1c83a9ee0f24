#!/usr/bin/env bash
# Installs the dependencies, builds, and brings the shipped sample working
# database up to date with its template, first by naming both files, then as
# an installed product found through setup.ini and a registry file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)" --target structupdate
exe="$PWD/build/app/structupdate"

demo="$PWD/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
sqlite3 "$demo/SMP_KRX.MDB" < tools/sample/smp_krx.sql
sqlite3 "$demo/KRX.MDB" < tools/sample/krx.sql

echo "== 1. Both names on the command line"
"$exe" --describe "$demo/KRX.MDB" > "$demo/before.txt"
status=0
"$exe" --console --work "$demo/KRX.MDB" --template "$demo/SMP_KRX.MDB" --auto < /dev/null || status=$?
echo
echo "== exit status $status; what changed in the working database:"
"$exe" --describe "$demo/KRX.MDB" > "$demo/after.txt"
diff "$demo/before.txt" "$demo/after.txt" || true

echo
echo "== 2. An installed product: no names, found from setup.ini and the registry"
# A Wine-style drive C: holding the product's working database, the product's
# registry key in user.reg, and setup.ini with the template beside the program.
prefix="$demo/wine"
mkdir -p "$prefix/dosdevices" "$prefix/drive_c/KRX/DATA" "$demo/program"
ln -s ../drive_c "$prefix/dosdevices/c:"
sqlite3 "$prefix/drive_c/KRX/DATA/KRX.MDB" < tools/sample/krx.sql
cp "$demo/SMP_KRX.MDB" "$demo/program/SMP_KRX.MDB"
printf '[Products]\r\nProduct1=KRX\r\n' > "$demo/program/setup.ini"
printf 'WINE REGISTRY Version 2\n\n[Software\\\\Velgor\\\\KRX\\\\MAIN\\\\DIR] 1700000000\n"Base"="C:\\\\KRX\\\\DATA"\n' \
    > "$prefix/user.reg"
status=0
WINEPREFIX="$prefix" SU_PROGRAM_DIR="$demo/program" "$exe" --console /AUTO < /dev/null || status=$?
echo
echo "== exit status $status; the product's database now has the template's tables:"
sqlite3 "$prefix/drive_c/KRX/DATA/KRX.MDB" \
    "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'MSys%' ORDER BY name;"
