// A one-page document the shared worker opens and draws once while the window
// is idle. The PDF library builds large tables (glyph names, standard font
// metrics and substitutions) and compiles its parser and drawing code on the
// first document it sees; doing that on this small document ahead of time
// keeps it out of the first document the user opens.

/** The document's objects, numbered from 1: catalog, page tree, page, font, contents. */
function warmUpObjects(): string[] {
  const contents = "BT /F1 12 Tf 10 20 Td (Aa 1) Tj ET";
  return [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 40] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    `<< /Length ${contents.length} >>\nstream\n${contents}\nendstream`,
  ];
}

/** The document's bytes, with a cross-reference table that points at every object. */
export function warmUpPdfBytes(): Uint8Array<ArrayBuffer> {
  const objects = warmUpObjects();
  let text = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, index) => {
    offsets.push(text.length);
    text += `${index + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) text += `${String(offset).padStart(10, "0")} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  // Every character is ASCII, so one byte each.
  return new TextEncoder().encode(text) as Uint8Array<ArrayBuffer>;
}
