#!/usr/bin/env bash
# Makes the Office fixtures that only a real office suite writes: headless
# LibreOffice converts the flat sources beside this script into OUT.
#   document.docx / document.doc   headings, list, link, table, two pictures
#   long.docx / long.doc           45 paragraphs of mixed text, two pictures
#   workbook.xlsx / workbook.xls   two sheets, shared strings, a date
#   slides.pptx / slides.ppt       two slides
#   drawing.emf / drawing.wmf      one drawing as both metafile kinds
#   metafiles.docx                 a document holding that EMF and WMF
#   linked.docx                    an HTML page whose picture stays a file link
# Each conversion gets its own profile so they can run side by side.
set -euo pipefail

here=$(cd "$(dirname "$0")/libreoffice" && pwd)
out=${1:?usage: make_libreoffice_fixtures.sh OUT}
rm -rf "$out"
mkdir -p "$out/work"
work=$(cd "$out/work" && pwd)

convert() {  # convert NAME FORMAT [soffice options...] FILES...
  local name=$1 format=$2
  shift 2
  local log="$work/$name.log"
  if ! HOME="$work/home-$name" timeout 300 soffice "-env:UserInstallation=file://$work/profile-$name" --headless \
      --norestore --convert-to "$format" --outdir "$out" "$@" >"$log" 2>&1; then
    echo "soffice failed for $name:" >&2
    cat "$log" >&2
    return 1
  fi
}

pids=()
convert docx docx "$here/document.fodt" "$here/long.fodt" & pids+=($!)
convert doc 'doc:MS Word 97' "$here/document.fodt" "$here/long.fodt" & pids+=($!)
convert xlsx xlsx "$here/workbook.fods" & pids+=($!)
convert xls 'xls:MS Excel 97' "$here/workbook.fods" & pids+=($!)
convert pptx pptx "$here/slides.fodp" & pids+=($!)
convert ppt 'ppt:MS PowerPoint 97' "$here/slides.fodp" & pids+=($!)
convert emf emf "$here/drawing.svg" & pids+=($!)
convert wmf wmf "$here/drawing.svg" & pids+=($!)
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$status" -eq 0 ] || exit 1

# The two metafiles as pictures of one text document, and an HTML page whose
# picture is a link to a local file.
python3 - "$out" <<'PY'
import base64, pathlib, sys
out = pathlib.Path(sys.argv[1])
def frame(name, path, w, h):
    data = base64.b64encode((out / path).read_bytes()).decode()
    return (f'<draw:frame draw:name="{name}" text:anchor-type="as-char" svg:width="{w}cm" svg:height="{h}cm">'
            f'<draw:image><office:binary-data>{data}</office:binary-data></draw:image></draw:frame>')
(out / "work" / "metafiles.fodt").write_text(f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body><office:text>
  <text:p>Enhanced: {frame("Enhanced", "drawing.emf", 3.2, 2.1)}</text:p>
  <text:p>Windows: {frame("Windows", "drawing.wmf", 3.2, 2.1)}</text:p>
 </office:text></office:body>
</office:document>
''')
png = (pathlib.Path(sys.argv[1]) / "work" / "linked.png")
png.write_bytes(base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg=="))
(out / "work" / "linked.html").write_text(
    f'<html><body><h1>Linked</h1><p>Picture: <img src="file://{png}" alt="linked picture"></p></body></html>\n')
PY
pids=()
convert metafiles docx "$work/metafiles.fodt" & pids+=($!)
convert linked 'docx:MS Word 2007 XML' --infilter="HTML (StarWriter)" "$work/linked.html" & pids+=($!)
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$status" -eq 0 ] || exit 1

for f in document.docx document.doc long.docx long.doc workbook.xlsx workbook.xls slides.pptx slides.ppt \
         drawing.emf drawing.wmf metafiles.docx linked.docx; do
  [ -s "$out/$f" ] || { echo "LibreOffice wrote no $f" >&2; exit 1; }
done
rm -rf "$work"/profile-* "$work"/home-*
