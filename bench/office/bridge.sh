#!/usr/bin/env bash
# Delivery of a Markdown preview holding about 24 MiB of pictures through the
# desktop bridge: a DOCX with four photograph-like PNGs (just under the
# preview's 24 MiB picture total) opened by the page of the real window with
# "open_office_file", request to parsed reply, beside the backend's own time
# for the same file in the same run. Prints the medians, the reply's size and
# the load average.
# Usage: bench/office/bridge.sh [RUNS]   (builds build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target brackwen-office-bridge-bench -j "${JOBS:-3}" >/dev/null
driver=$build/bin/bench/brackwen-office-bridge-bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/pictures.docx" <<'PY'
import os, struct, sys, zipfile, zlib
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
def png(w, h):
    # Noise does not compress: each picture keeps its size in the reply.
    raw = b''.join(b'\0' + os.urandom(w * 3) for y in range(h))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 1)) + chunk(b'IEND', b'')
images = [png(1440, 1440) for _ in range(4)]  # about 5.9 MiB each
assert sum(map(len, images)) <= 25165824, sum(map(len, images))
body = ''.join(f'<w:p><w:r><w:t>Figure {i}</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing">'
               f'<wp:docPr id="{i}" name="Figure {i}" descr="Figure {i}"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData>'
               f'<pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip r:embed="rId{i}"/></pic:blipFill></pic:pic>'
               '</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>' for i in range(1, 5))
rels = ''.join(f'<Relationship Id="rId{i}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image{i}.png"/>' for i in range(1, 5))
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr('_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr('word/_rels/document.xml.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' + rels + '</Relationships>')
    z.writestr('word/document.xml', f'<?xml version="1.0" encoding="UTF-8"?><w:document {W}><w:body>{body}</w:body></w:document>')
    for i, data in enumerate(images, 1):
        z.writestr(f'word/media/image{i}.png', data, compress_type=zipfile.ZIP_STORED)
PY
echo "DOCX size: $(stat -c %s "$work/pictures.docx") bytes"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache BRACKWEN_HOME=$work/home/bw
mkdir -p "$HOME"
"$here/tests/app/run-gui.sh" "$driver" "$work/pictures.docx" "${1:-9}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
