#!/usr/bin/env bash
# Times the Office previews against the tools a user would otherwise run, on
# files made here, each peer in the same run, the two sides alternating run
# by run so that a change in the shared machine's load falls on both (medians
# of the wall time and of the user+sys CPU time):
#   the Markdown preview of a 5 MB DOCX     vs pandoc -t gfm                 (target <= 0.5x)
#   the Markdown preview of a long .doc      vs antiword -m UTF-8.txt          (target <= 1x)
#   one EMF to PNG                          vs emf2svg-conv + rsvg-convert   (target <= 1x)
# A peer that is not installed is skipped with a note.
# Usage: RUNS=30 bench/office/run.sh   (builds build/bench in Release first;
# hyperfine times ours alone when pandoc is missing)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
for tool in python3; do
  command -v "$tool" >/dev/null || { echo "office bench: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target brackwen-office-bench -j "${JOBS:-3}" >/dev/null
driver=$build/bin/bench/brackwen-office-bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import os, struct, sys, zipfile, zlib
work = sys.argv[1]
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
# A report of about 5 MB: headings, paragraphs with emphasis, tables and
# a few pictures, the shape of a long real document.
body = []
for section in range(400):
    body.append(f'<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Section {section}</w:t></w:r></w:p>')
    for para in range(12):
        body.append('<w:p><w:r><w:t xml:space="preserve">Paragraph %d of section %d with ordinary prose that runs on. </w:t></w:r>'
                    '<w:r><w:rPr><w:b/></w:rPr><w:t>bold words</w:t></w:r><w:r><w:t xml:space="preserve"> and more text.</w:t></w:r></w:p>' % (para, section))
    body.append('<w:tbl>' + ''.join('<w:tr>' + ''.join(f'<w:tc><w:p><w:r><w:t>r{r}c{c}</w:t></w:r></w:p></w:tc>' for c in range(4)) + '</w:tr>' for r in range(6)) + '</w:tbl>')
document = f'<?xml version="1.0" encoding="UTF-8"?><w:document {W}><w:body>' + ''.join(body) + '</w:body></w:document>'
def png(w, h):
    # Photograph-like noise: it does not compress, so the pictures give the file its size.
    raw = b''.join(b'\0' + os.urandom(w * 3) for y in range(h))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
rels = ''.join(f'<Relationship Id="rId{i}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image{i}.png"/>' for i in range(1, 6))
with zipfile.ZipFile(f'{work}/report.docx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr('_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr('word/_rels/document.xml.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' + rels + '</Relationships>')
    z.writestr('word/document.xml', document)
    for i in range(1, 6):
        z.writestr(f'word/media/image{i}.png', png(640, 520), compress_type=zipfile.ZIP_STORED)
# An EMF of 400 x 300 px with a rectangle, an ellipse and a line.
def rec(kind, payload):
    return struct.pack('<II', kind, 8 + len(payload)) + payload
frame = (0, 0, round(400 * 2540 / 96), round(300 * 2540 / 96))
records = [rec(43, struct.pack('<4i', 10, 10, 390, 290)), rec(42, struct.pack('<4i', 50, 50, 350, 250)),
           rec(27, struct.pack('<2i', 0, 0)), rec(54, struct.pack('<2i', 400, 300)), rec(14, struct.pack('<3I', 0, 16, 20))]
size = 88 + sum(len(r) for r in records)
header = struct.pack('<II4i4i4sIIIHHIII2i2i', 1, 88, 0, 0, 400, 300, *frame, b' EMF', 0x10000, size, len(records) + 1, 1, 0, 0, 0, 0, 1920, 1080, 508, 286)
open(f'{work}/drawing.emf', 'wb').write(header + b''.join(records))
PY
echo "DOCX size: $(stat -c %s "$work/report.docx") bytes"
echo "load: $(uptime)"
run() {
  python3 - "$1" "${RUNS:-10}" "$2" "$3" <<'PY'
import os, shlex, statistics, sys, time
label, runs, commands = sys.argv[1], int(sys.argv[2]), [shlex.split(c) for c in sys.argv[3:5]]
null = os.open(os.devnull, os.O_WRONLY)
def once(argv):
    # Output to /dev/null, as hyperfine -N does; the time includes the spawn.
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"{label}: {argv[0]} failed")
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime
for _ in range(2):
    for argv in commands:
        once(argv)
wall, cpu = [[], []], [[], []]
for i in range(runs):
    for side in ((0, 1) if i % 2 == 0 else (1, 0)):
        w, c = once(commands[side])
        wall[side].append(w)
        cpu[side].append(c)
ours, peer = statistics.median(wall[0]), statistics.median(wall[1])
print(f"{label}: ours {ours * 1000:.1f} ms (user+sys {statistics.median(cpu[0]) * 1000:.1f} ms), "
      f"peer {peer * 1000:.1f} ms (user+sys {statistics.median(cpu[1]) * 1000:.1f} ms), ratio {ours / peer:.2f}x")
PY
}
if command -v pandoc >/dev/null; then
  run docx "$driver open $work/report.docx" "pandoc -t gfm -o /dev/null $work/report.docx"
else
  echo "docx: pandoc is not installed; ours alone:"
  if command -v hyperfine >/dev/null; then
    hyperfine -N --warmup 2 --runs "${RUNS:-10}" "$driver open $work/report.docx" | grep -E "Time|User"
  fi
fi
if command -v soffice >/dev/null && command -v antiword >/dev/null; then
  # A legacy Word file of about 4,000 paragraphs, written by LibreOffice.
  python3 - "$work/long.fodt" <<'PY'
import sys
paras = "".join(f"<text:p>Paragraph {i}: ordinary prose that runs on, 中文文字 included, to make a long text stream.</text:p>"
                + (f'<text:h text:outline-level="1">Chapter {i // 200}</text:h>' if i % 200 == 0 else "") for i in range(4000))
open(sys.argv[1], "w").write('<?xml version="1.0" encoding="UTF-8"?><office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">'
    f"<office:body><office:text>{paras}</office:text></office:body></office:document>")
PY
  soffice "-env:UserInstallation=file://$work/profile" --headless --norestore --convert-to 'doc:MS Word 97' \
    --outdir "$work" "$work/long.fodt" >/dev/null 2>&1
  echo "DOC size: $(stat -c %s "$work/long.doc") bytes"
  run doc "$driver open $work/long.doc" "antiword -m UTF-8.txt $work/long.doc"
else
  echo "doc: soffice or antiword is not installed; skipped"
fi
if command -v emf2svg-conv >/dev/null && command -v rsvg-convert >/dev/null; then
  run emf "$driver convert $work/drawing.emf" \
    "sh -c 'emf2svg-conv -i $work/drawing.emf -o $work/peer.svg && rsvg-convert -o $work/peer.png $work/peer.svg'"
fi
