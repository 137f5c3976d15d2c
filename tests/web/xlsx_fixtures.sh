#!/usr/bin/env bash
# Makes the spreadsheet engine's real-window fixtures in OUT:
#   formats.xlsx  xlsx_formats.py's workbook saved again by LibreOffice, so that
#                 its formulas carry their results
#   formats.csv   LibreOffice's CSV export of it, each cell as LibreOffice shows it
#   bench-5mb.xlsx (--bench) make-xlsx.py's 450,000-cell workbook
# usage: xlsx_fixtures.sh OUT [--bench]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/source"
/usr/bin/python3 "$here/xlsx_formats.py" "$work/source/formats.xlsx"
# A private profile, so that no LibreOffice the user has open is met.
office() {
  soffice "-env:UserInstallation=file://$work/profile" --headless --norestore "$@" >"$work/office.log" 2>&1 ||
    { cat "$work/office.log" >&2; return 1; }
}
office --convert-to xlsx --outdir "$out" "$work/source/formats.xlsx"
# Comma, double quote, UTF-8, from line 1, standard columns, then: text in
# quotes only when needed, cells as shown (not as stored).
office --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true' --outdir "$out" "$out/formats.xlsx"
[[ -s "$out/formats.xlsx" && -s "$out/formats.csv" ]] || { echo "xlsx_fixtures.sh: LibreOffice wrote nothing" >&2; exit 1; }
if [[ "${2:-}" == "--bench" ]]; then
  /usr/bin/python3 "$here/../fixtures/office/make-xlsx.py" "$out" --bench
fi
