#!/usr/bin/env bash
# The two calls a spreadsheet tab makes, on a workbook of 200,000 rows x 4
# columns (numbers, dates and shared strings; the sheet part about 31 MB,
# within the 32 MiB entry limit): open_office_file, then
# read_xlsx_preview_data for the same file. Before the Markdown preview kept
# which parts it had parsed within the depth bound, the data call parsed the
# whole package again for its nesting check; the driver's first call (the
# data call with nothing kept) times that path, and the data call after the
# open times the path a tab now takes. Medians of RUNS processes, with the
# parts the nesting check scanned.
# Usage: RUNS=5 bench/office/xlsx_pair.sh [BUILD_DIR]   (default build/release,
# configured Release with the benches when it is not yet; only the driver is
# built)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/release}
if [ ! -f "$build/build.ninja" ] || ! grep -q 'BRACKWEN_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_TESTS=OFF -DBRACKWEN_BENCH=ON >/dev/null
fi
cmake --build "$build" --target brackwen-office-bench -j "${JOBS:-4}" >/dev/null
driver=$build/bin/bench/brackwen-office-bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/rows.xlsx" <<'PY'
import sys, zipfile
rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships"
doc = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
words = [f"item {i}" for i in range(1000)]
rows = []
for r in range(1, 200001):
    rows.append(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="s"><v>{r % 1000}</v></c>'
                f'<c r="C{r}" s="1"><v>{40000 + r % 3000}</v></c><c r="D{r}"><v>{r * 0.25}</v></c></row>')
sheet = f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{main}"><sheetData>' + "".join(rows) + "</sheetData></worksheet>"
strings = f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{main}" count="{len(words)}">' + "".join(f"<si><t>{w}</t></si>" for w in words) + "</sst>"
styles = (f'<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="{main}"><cellXfs count="2">'
          '<xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/></cellXfs></styleSheet>')
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
               '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
               '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
    z.writestr("_rels/.rels", f'<?xml version="1.0"?><Relationships xmlns="{rels_ns}"><Relationship Id="rId1" Type="{doc}officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook xmlns="{main}" xmlns:r="{doc[:-1]}"><sheets><sheet name="Rows" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0"?><Relationships xmlns="{rels_ns}">'
               f'<Relationship Id="rId1" Type="{doc}worksheet" Target="worksheets/sheet1.xml"/>'
               f'<Relationship Id="rId2" Type="{doc}sharedStrings" Target="sharedStrings.xml"/>'
               f'<Relationship Id="rId3" Type="{doc}styles" Target="styles.xml"/></Relationships>')
    z.writestr("xl/worksheets/sheet1.xml", sheet)
    z.writestr("xl/sharedStrings.xml", strings)
    z.writestr("xl/styles.xml", styles)
PY
echo "XLSX size: $(stat -c %s "$work/rows.xlsx") bytes; load: $(uptime | sed 's/.*load/load/')"
/usr/bin/python3 - "$driver" "$work/rows.xlsx" "${RUNS:-5}" <<'PY'
import statistics, subprocess, sys
driver, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
samples = []
for _ in range(runs):
    out = subprocess.run([driver, "pair", path], check=True, capture_output=True, text=True).stdout.split()
    samples.append([float(x) for x in out])
med = [statistics.median(column) for column in zip(*samples)]
print(f"data call with nothing kept (the path before): {med[0]:.1f} ms, {med[3]:.0f} parts scanned")
print(f"open_office_file: {med[1]:.1f} ms")
print(f"data call after the open (kept): {med[2]:.1f} ms, {med[4]:.0f} parts scanned")
PY
